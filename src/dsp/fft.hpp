// Fast Fourier transforms of any length on 32-bit values: complex, and real-input.
//
// A ComplexFft is the plan for one length n; both directions are the plain discrete
// Fourier transforms of length n, computed in place in 32-bit complex arithmetic and
// left unscaled:
//   forward  X[k] = sum_j x[j] e^(-2 pi i jk / n)
//   inverse  x[j] = sum_k X[k] e^(+2 pi i jk / n)    (no division by n)
// Every length works, primes included (long prime lengths go through Bluestein's
// algorithm); a length of 0 makes both directions do nothing. Callers make a plan for
// the call at hand and drop it with the call: nothing outlives a call. A failure inside
// the FFT library (it can only run out of memory) surfaces as std::bad_alloc or
// InternalFault, never as any other exception.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

#include "core/isa.hpp"

namespace orvek::dsp {

class ComplexFft {
public:
    explicit ComplexFft(std::size_t length);
    ~ComplexFft();
    ComplexFft(const ComplexFft&) = delete;
    ComplexFft& operator=(const ComplexFft&) = delete;

    std::size_t length() const noexcept { return length_; }

    // data.size() must equal length(); anything else is an InternalFault.
    void forward(std::span<std::complex<float>> data) const;
    void inverse(std::span<std::complex<float>> data) const;

private:
    struct Plan;
    void run(std::span<std::complex<float>> data, bool forward) const;

    std::size_t length_;
    std::unique_ptr<Plan> plan_;  // empty for length 0
};

// Real-input transform of length n on 32-bit values, in place, unscaled, the same
// directions as above. The spectrum of n real values is stored in n floats, "half-complex":
// element 0 is the real part of bin 0, then for k = 1 … (n − 1) / 2 the real and the
// imaginary part of bin k side by side (2k − 1, 2k), and for even n the real part of
// bin n / 2 last. Bins above n / 2 are the complex conjugates of those below. inverse()
// takes that layout back to n real values (n times the input of forward()).
// Four floats side by side (16 bytes, the alignment malloc gives).
using Float4 = isa::f32x4;

class RealFft {
public:
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t length() const noexcept { return length_; }

    // data.size() must equal length(); anything else is an InternalFault. Both may run on
    // several threads at once over one plan.
    void forward(std::span<float> data) const;
    void inverse(std::span<float> data) const;
    // Four transforms at once, one per lane: lane q of data[j] is value j of transform q.
    // Each lane goes through exactly the operations of the one-transform call, so its
    // result has the same bits.
    void forward(std::span<Float4> data) const;
    void inverse(std::span<Float4> data) const;

private:
    struct Plan;
    template <class T>
    void run(std::span<T> data, bool forward) const;

    std::size_t length_;
    std::unique_ptr<Plan> plan_;  // empty for length 0
};

}  // namespace orvek::dsp
