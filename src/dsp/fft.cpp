// The FFT wrapper over pocketfft: the one place that includes the library and the one
// place its exceptions are caught. Its configuration (no plan cache, no threads) is set
// where the build pulls the header in.
#include "dsp/fft.hpp"

#include <exception>
#include <new>
// GCC cannot see that a Bluestein plan always has a length of at least 1, so it takes
// the first scratch element as possibly unset; it is always written before it is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <pocketfft_hdronly.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "core/failure.hpp"
#include "core/messages.hpp"

namespace orvek::dsp {
namespace {

using pocketfft::detail::cmplx;

static_assert(sizeof(cmplx<float>) == sizeof(std::complex<float>) &&
                  alignof(cmplx<float>) == alignof(std::complex<float>),
              "pocketfft's complex type must share the layout of std::complex<float>");

// Runs a call into the library; lets running out of memory through as it is and turns
// anything else it might throw (third-party code) into an InternalFault.
template <typename Body>
void guarded(std::size_t length, Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw InternalFault(fill(message::kFftFailedWith, length, error.what()));
    } catch (...) {
        throw InternalFault(fill(message::kFftFailed, length));
    }
}

}  // namespace

struct ComplexFft::Plan {
    explicit Plan(std::size_t length) : fft(length) {}
    pocketfft::detail::pocketfft_c<float> fft;
};

ComplexFft::ComplexFft(std::size_t length) : length_(length) {
    if (length == 0) return;  // pocketfft refuses a zero-length plan; there is nothing to do
    guarded(length, [&] { plan_ = std::make_unique<Plan>(length); });
}

ComplexFft::~ComplexFft() = default;

void ComplexFft::forward(std::span<std::complex<float>> data) const {
    run(data, true);
}
void ComplexFft::inverse(std::span<std::complex<float>> data) const {
    run(data, false);
}

void ComplexFft::run(std::span<std::complex<float>> data, bool forward) const {
    if (data.size() != length_) {
        throw InternalFault(fill(message::kFftLength, length_, data.size()));
    }
    if (length_ == 0) return;
    // A factor of exactly 1 leaves the result unscaled: pocketfft skips its scaling pass.
    guarded(length_, [&] { plan_->fft.exec(reinterpret_cast<cmplx<float>*>(data.data()), 1.0f, forward); });
}

struct RealFft::Plan {
    explicit Plan(std::size_t length) : fft(length) {}
    pocketfft::detail::pocketfft_r<float> fft;
};

RealFft::RealFft(std::size_t length) : length_(length) {
    if (length == 0) return;
    guarded(length, [&] { plan_ = std::make_unique<Plan>(length); });
}

RealFft::~RealFft() = default;

void RealFft::forward(std::span<float> data) const {
    run(data, true);
}
void RealFft::inverse(std::span<float> data) const {
    run(data, false);
}

void RealFft::forward(std::span<Float4> data) const {
    run(data, true);
}
void RealFft::inverse(std::span<Float4> data) const {
    run(data, false);
}

template <class T>
void RealFft::run(std::span<T> data, bool forward) const {
    if (data.size() != length_) {
        throw InternalFault(fill(message::kFftLength, length_, data.size()));
    }
    if (length_ == 0) return;
    guarded(length_, [&] { plan_->fft.exec(data.data(), 1.0f, forward); });
}

}  // namespace orvek::dsp
