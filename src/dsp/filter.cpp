// Trace filters: dewow and AGC over sliding windows, SEC gain, and the FFT bandpass.
#include "dsp/filter.hpp"

#include <math.h>

#include <algorithm>
#include <complex>
#include <cstring>

#include "core/isa.hpp"
#include "dsp/fft.hpp"

namespace orvek::dsp {
namespace {

// ---- window sums -------------------------------------------------------------
//
// A window sum is fixed as sum = 0.0f; sum += term(x[k]) for k = start ... end - 1. The
// kernels below compute many sums at once but never reorder one: each vector lane is
// one output and adds its own terms in index order.
//
// The terms are laid out with h zeros before and after them. Every window, clipped or
// not, is then 2h consecutive padded terms: the clipped part adds +0.0, which changes no
// sum (a sum that starts at +0.0 never becomes -0.0, and x + 0.0 is x for every other x,
// infinities and NaN included). So the edge windows run in the same vector loops as the
// others.

using isa::f32x16;
using isa::f32x8;
using isa::InstructionSet;

// One step of a window sum, sum += terms[k], for one output (T = float) or for a vector
// of neighbouring outputs at once (one per lane). The terms are the samples themselves
// or, for AGC, their squares, each rounded to 32 bits before it is added (computed once
// per trace: the same bits as squaring inside every window).
template <typename T>
[[gnu::always_inline]] inline void accumulate(T& sum, const float* term) {
    T value;
    std::memcpy(&value, term, sizeof value);
    sum += value;
}

// The start of output j's window and its count of samples.
struct Window {
    std::size_t start;
    std::size_t count;
};
inline Window window_of(std::size_t j, std::size_t n, std::size_t h) {
    const std::size_t start = j >= h ? j - h : 0;
    const std::size_t end = h >= n - j ? n : j + h;  // min(n, j + h) without overflow
    return {start, end - start};
}

// An output from its window sum and count: dewow subtracts the window's mean, AGC divides
// by its root-mean-square, raised to at least 1e-10f (also an empty window's NaN).
template <bool Squared>
[[gnu::always_inline]] inline float finished(float sample, float sum, float count) {
    if constexpr (Squared) {
        constexpr float rms_floor = 1e-10f;
        float rms = sqrtf(sum / count);
        if (!(rms >= rms_floor)) rms = rms_floor;
        return sample / rms;
    } else {
        return sample - sum / count;
    }
}

// kChains vectors of V (lanes outputs each) side by side: outputs j … j + kChains × lanes − 1,
// output j's window being padded[j … j + width). Independent chains of additions keep
// the adders busy; each lane still adds its own window's terms in index order.
template <typename V, std::size_t kChains>
[[gnu::always_inline]] inline void block_sums(const float* padded, std::size_t j, std::size_t width,
                                              float* sums) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
    const float* p = padded + j;
    V a[kChains] = {};
    for (std::size_t k = 0; k < width; ++k) {
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChains; ++c) accumulate(a[c], p + k + c * kLanes);
    }
#pragma GCC unroll 8
    for (std::size_t c = 0; c < kChains; ++c) std::memcpy(sums + j + c * kLanes, &a[c], sizeof a[c]);
}

// Every output of a trace of n samples (0 < h < n) from its padded terms into output:
// the sums first, then each finished with its count, one count 2h for the outputs whose
// window the trace does not clip. Lane l of a vector covers output j + l.
template <bool Squared, typename V>
[[gnu::always_inline]] inline void padded_filter(const float* x, const float* padded, std::size_t n,
                                                 std::size_t h, float* output) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
    const std::size_t width = 2 * h;
    std::size_t j = 0;
    for (; n - j >= 8 * kLanes; j += 8 * kLanes) block_sums<V, 8>(padded, j, width, output);
    for (; n - j >= 4 * kLanes; j += 4 * kLanes) block_sums<V, 4>(padded, j, width, output);
    for (; n - j >= kLanes; j += kLanes) block_sums<V, 1>(padded, j, width, output);
    for (; j < n; ++j) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < width; ++k) accumulate(sum, padded + j + k);
        output[j] = sum;
    }
    const std::size_t whole_begin = h,
                      whole_end = std::min(n, std::max(h, n - h + 1));  // windows of 2h samples
    for (j = 0; j < whole_begin; ++j)
        output[j] = finished<Squared>(x[j], output[j], static_cast<float>(window_of(j, n, h).count));
    const float count = static_cast<float>(width);
    for (j = whole_begin; j < whole_end; ++j) output[j] = finished<Squared>(x[j], output[j], count);
    for (j = whole_end; j < n; ++j)
        output[j] = finished<Squared>(x[j], output[j], static_cast<float>(window_of(j, n, h).count));
}

// Instantiated once per instruction set; the processor picks at run time.
template <bool Squared>
void padded_filter_baseline(const float* x, const float* padded, std::size_t n, std::size_t h,
                            float* output) {
    padded_filter<Squared, f32x8>(x, padded, n, h, output);
}

#ifdef ORVEK_X86_PATHS
template <bool Squared>
ORVEK_TARGET_AVX2 void padded_filter_avx2(const float* x, const float* padded, std::size_t n, std::size_t h,
                                          float* output) {
    padded_filter<Squared, f32x8>(x, padded, n, h, output);
}
template <bool Squared>
ORVEK_TARGET_AVX512 void padded_filter_avx512(const float* x, const float* padded, std::size_t n,
                                              std::size_t h, float* output) {
    padded_filter<Squared, f32x16>(x, padded, n, h, output);
}
#endif

template <bool Squared>
void run_padded_filter(const float* x, const float* padded, std::size_t n, std::size_t h, float* output) {
#ifdef ORVEK_X86_PATHS
    switch (isa::active()) {
        case InstructionSet::avx512:
            return padded_filter_avx512<Squared>(x, padded, n, h, output);
        case InstructionSet::avx2:
            return padded_filter_avx2<Squared>(x, padded, n, h, output);
        default:
            break;
    }
#endif
    padded_filter_baseline<Squared>(x, padded, n, h, output);
}

// Dewow (Squared = false) or AGC (true) of a trace of n samples into output, through
// `scratch` (window_scratch_size(n) floats).
template <bool Squared>
void window_filter(std::span<const float> trace, std::uint64_t window_size, float* output, float* scratch) {
    const float* x = trace.data();
    const std::size_t n = trace.size();
    const std::uint64_t half = window_size / 2;
    auto term = [&](std::size_t k) { return Squared ? x[k] * x[k] : x[k]; };

    if (half >= n) {  // every window is the whole trace (and h = 0 with n = 0 does nothing)
        float sum = 0.0f;
        for (std::size_t k = 0; k < n; ++k) sum += term(k);
        for (std::size_t j = 0; j < n; ++j) output[j] = finished<Squared>(x[j], sum, static_cast<float>(n));
        return;
    }
    const auto h = static_cast<std::size_t>(half);  // h < n: the padding is at most 2n
    float* padded = scratch;
    std::fill_n(padded, h, 0.0f);
    for (std::size_t k = 0; k < n; ++k) padded[h + k] = term(k);
    std::fill_n(padded + h + n, h, 0.0f);
    run_padded_filter<Squared>(x, padded, n, h, output);
}

}  // namespace

std::size_t window_scratch_size(std::size_t n) noexcept {
    return 3 * n;
}

void dewow_into(std::span<const float> trace, std::uint64_t window_size, float* output, float* scratch) {
    window_filter<false>(trace, window_size, output, scratch);
}

void agc_into(std::span<const float> trace, std::uint64_t window_size, float* output, float* scratch) {
    window_filter<true>(trace, window_size, output, scratch);
}

std::vector<float> apply_dewow(std::span<const float> trace, std::uint64_t window_size) {
    std::vector<float> output(trace.size()), scratch(window_scratch_size(trace.size()));
    dewow_into(trace, window_size, output.data(), scratch.data());
    return output;
}

std::vector<float> apply_agc(std::span<const float> trace, std::uint64_t window_size) {
    std::vector<float> output(trace.size()), scratch(window_scratch_size(trace.size()));
    agc_into(trace, window_size, output.data(), scratch.data());
    return output;
}

std::vector<float> apply_sec_gain(std::span<const float> trace, float sample_rate, float alpha) {
    const std::size_t n = trace.size();
    std::vector<float> output(n);
    // The interval is a reciprocal taken once; times are multiples of it.
    const float dt = 1.0f / sample_rate;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) * dt;
        const float gain = expf(alpha * t) * t;
        output[i] = gain * trace[i];
    }
    return output;
}

void sec_gain_curve(float sample_rate, float alpha, std::span<float> gain) {
    const float dt = 1.0f / sample_rate;
    for (std::size_t i = 0; i < gain.size(); ++i) {
        const float t = static_cast<float>(i) * dt;
        gain[i] = expf(alpha * t) * t;
    }
}

BandpassPlan::BandpassPlan(std::size_t length, float sample_rate, float low_cut, float high_cut)
    : fft_(length), weights_(length == 0 ? 0 : length / 2 + 1) {
    constexpr float pi = 3.1415927f;
    // Taper widths never fall below 1.0 in the caller's frequency unit. (A NaN cut-off
    // never reaches its width: no bin compares below or inside a NaN band edge.)
    const float low_width = std::max(0.1f * low_cut, 1.0f);
    const float high_width = std::max(0.1f * high_cut, 1.0f);
    const float n_f = static_cast<float>(length);
    for (std::size_t k = 0; k < weights_.size(); ++k) {
        const float f = (static_cast<float>(k) / n_f) * sample_rate;
        if (low_cut <= f && f <= high_cut) {  // inside the band: unchanged
            weights_[k] = -1.0f;
            continue;
        }
        const float d = f < low_cut ? (low_cut - f) / low_width : (f - high_cut) / high_width;
        weights_[k] = d < 1.0f ? (cosf(d * pi) + 1.0f) * 0.5f : 0.0f;  // NaN d gives 0
    }
}

namespace {

// The bandpass between the transforms, for one trace (T = float) or for four at once
// (T = Float4, one trace per lane): `spectrum` holds the n samples on entry, and
// store(j, value) receives output j, the inverse transform's value j divided by n, in
// sample order. Every lane takes exactly the operations of a single trace.
template <typename T, typename Store>
void filter_spectrum(const RealFft& fft, std::span<const float> weights, std::span<T> spectrum, Store store) {
    const std::size_t n = spectrum.size();
    fft.forward(spectrum);
    // Half-complex order: bin 0, then (real, imaginary) of bins 1 … (n - 1) / 2, then the
    // Nyquist bin of an even n. Each bin stands for itself and its conjugate n - k.
    for (std::size_t k = 0; k < weights.size(); ++k) {
        const float weight = weights[k];
        if (weight < 0.0f) continue;
        if (k == 0) {
            spectrum[0] *= weight;
        } else if (2 * k == n) {
            spectrum[n - 1] *= weight;
        } else {
            spectrum[2 * k - 1] *= weight;
            spectrum[2 * k] *= weight;
        }
    }
    fft.inverse(spectrum);
    const float n_f = static_cast<float>(n);
    for (std::size_t j = 0; j < n; ++j) store(j, spectrum[j] / n_f);
}

}  // namespace

void BandpassPlan::apply(std::span<const float> trace, float* output) const {
    const std::size_t n = trace.size();
    if (n == 0) return;
    std::copy(trace.begin(), trace.end(), output);
    filter_spectrum(fft_, weights_, std::span<float>(output, n),
                    [output](std::size_t j, float value) { output[j] = value; });
}

void BandpassPlan::apply4(const float* const traces[4], float* const outputs[4],
                          std::span<Float4> spectrum) const {
    const std::size_t n = spectrum.size();
    if (n == 0) return;
    for (std::size_t j = 0; j < n; ++j)
        spectrum[j] = Float4{traces[0][j], traces[1][j], traces[2][j], traces[3][j]};
    filter_spectrum(fft_, weights_, spectrum, [outputs](std::size_t j, Float4 value) {
        for (std::size_t q = 0; q < 4; ++q) outputs[q][j] = value[q];
    });
}

std::vector<float> apply_bandpass(std::span<const float> trace, float sample_rate, float low_cut,
                                  float high_cut) {
    const std::size_t n = trace.size();
    if (n == 0) return {};
    // The plan lives for this call only.
    const BandpassPlan plan(n, sample_rate, low_cut, high_cut);
    std::vector<float> output(n);
    plan.apply(trace, output.data());
    return output;
}

}  // namespace orvek::dsp
