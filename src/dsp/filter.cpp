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

// kChains vectors of V (lanes outputs each) side by side: outputs j … j + kChains × lanes − 1.
// Independent chains of additions keep the adders busy; each lane still adds its own
// window's terms in index order.
template <typename V, std::size_t kChains>
[[gnu::always_inline]] inline void block_sums(const float* terms, std::size_t j, std::size_t h, float* sums) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
    const std::size_t width = 2 * h;
    const float* p = terms + (j - h);
    V a[kChains] = {};
    for (std::size_t k = 0; k < width; ++k) {
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChains; ++c) accumulate(a[c], p + k + c * kLanes);
    }
#pragma GCC unroll 8
    for (std::size_t c = 0; c < kChains; ++c) std::memcpy(sums + j + c * kLanes, &a[c], sizeof a[c]);
}

// output[j] for the interior outputs j in [first, last), whose windows [j - h, j + h) lie
// wholly inside the trace: the sums first, into output, then each finished with the one
// count 2h. Lane l of a vector covers output j + l; at step k every lane adds the term
// of its own window's k-th sample, x[j + l - h + k].
template <bool Squared, typename V>
[[gnu::always_inline]] inline void interior_sums(const float* x, const float* terms, std::size_t first,
                                                 std::size_t last, std::size_t h, float* sums) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
    std::size_t j = first;
    for (; last - j >= 8 * kLanes; j += 8 * kLanes) block_sums<V, 8>(terms, j, h, sums);
    for (; last - j >= 4 * kLanes; j += 4 * kLanes) block_sums<V, 4>(terms, j, h, sums);
    for (; last - j >= kLanes; j += kLanes) block_sums<V, 1>(terms, j, h, sums);
    for (; j < last; ++j) {
        float sum = 0.0f;
        for (std::size_t k = j - h; k < j + h; ++k) accumulate(sum, terms + k);
        sums[j] = sum;
    }
    const float count = static_cast<float>(2 * h);
    for (j = first; j < last; ++j) sums[j] = finished<Squared>(x[j], sums[j], count);
}

// Instantiated once per instruction set; the processor picks at run time.
template <bool Squared>
void interior_sums_baseline(const float* x, const float* terms, std::size_t first, std::size_t last, std::size_t h,
                            float* sums) {
    interior_sums<Squared, f32x8>(x, terms, first, last, h, sums);
}

#ifdef ORVEK_X86_PATHS
template <bool Squared>
ORVEK_TARGET_AVX2 void interior_sums_avx2(const float* x, const float* terms, std::size_t first,
                                                std::size_t last, std::size_t h, float* sums) {
    interior_sums<Squared, f32x8>(x, terms, first, last, h, sums);
}
template <bool Squared>
ORVEK_TARGET_AVX512 void interior_sums_avx512(const float* x, const float* terms, std::size_t first,
                                                     std::size_t last, std::size_t h, float* sums) {
    interior_sums<Squared, f32x16>(x, terms, first, last, h, sums);
}
#endif

template <bool Squared>
void run_interior_sums(const float* x, const float* terms, std::size_t first, std::size_t last,
                       std::size_t h, float* sums) {
#ifdef ORVEK_X86_PATHS
    switch (isa::active()) {
        case InstructionSet::avx512: return interior_sums_avx512<Squared>(x, terms, first, last, h, sums);
        case InstructionSet::avx2: return interior_sums_avx2<Squared>(x, terms, first, last, h, sums);
        default: break;
    }
#endif
    interior_sums_baseline<Squared>(x, terms, first, last, h, sums);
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

// Dewow (Squared = false) or AGC (true) of a trace of n samples into output.
template <bool Squared>
void window_filter(std::span<const float> trace, std::uint64_t window_size, float* output,
                   float* squares) {
    const float* x = trace.data();
    const std::size_t n = trace.size();
    const std::size_t h = window_size / 2;
    const float* terms = x;
    if constexpr (Squared) {
        for (std::size_t k = 0; k < n; ++k) squares[k] = x[k] * x[k];
        terms = squares;
    }
    auto finish = [&](std::size_t j, float sum) {
        output[j] = finished<Squared>(x[j], sum, static_cast<float>(window_of(j, n, h).count));
    };

    // Left edge, j < h: the windows [0, end) only grow, so each one's sum in index order
    // is the previous one's continued: a prefix, bit for bit what a fresh sum would give.
    const std::size_t left_end = std::min<std::size_t>(h, n);
    float prefix = 0.0f;
    std::size_t summed = 0;
    for (std::size_t j = 0; j < left_end; ++j) {
        const std::size_t end = h >= n - j ? n : j + h;
        for (; summed < end; ++summed) accumulate(prefix, terms + summed);
        finish(j, prefix);
    }

    // Interior, h <= j and j + h <= n: full windows of 2h samples.
    std::size_t right_begin = left_end;
    if (h < n) {
        const std::size_t last = std::min(n, n - h + 1);
        if (h < last) {
            run_interior_sums<Squared>(x, terms, h, last, h, output);
            right_begin = last;
        }
    }

    // Right edge, j + h > n: windows [j - h, n), each summed afresh.
    for (std::size_t j = right_begin; j < n; ++j) {
        float sum = 0.0f;
        for (std::size_t k = j - h; k < n; ++k) accumulate(sum, terms + k);
        finish(j, sum);
    }
}

}  // namespace

void dewow_into(std::span<const float> trace, std::uint64_t window_size, float* output) {
    window_filter<false>(trace, window_size, output, nullptr);
}

void agc_into(std::span<const float> trace, std::uint64_t window_size, float* output, float* squares) {
    window_filter<true>(trace, window_size, output, squares);
}

std::vector<float> apply_dewow(std::span<const float> trace, std::uint64_t window_size) {
    std::vector<float> output(trace.size());
    dewow_into(trace, window_size, output.data());
    return output;
}

std::vector<float> apply_agc(std::span<const float> trace, std::uint64_t window_size) {
    std::vector<float> output(trace.size()), squares(trace.size());
    agc_into(trace, window_size, output.data(), squares.data());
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

void BandpassPlan::apply(std::span<const float> trace, float* output) const {
    const std::size_t n = trace.size();
    if (n == 0) return;
    std::copy(trace.begin(), trace.end(), output);
    const std::span<float> spectrum(output, n);
    fft_.forward(spectrum);
    // Half-complex order: bin 0, then (real, imaginary) of bins 1 … (n - 1) / 2, then the
    // Nyquist bin of an even n. Each bin stands for itself and its conjugate n - k.
    for (std::size_t k = 0; k < weights_.size(); ++k) {
        const float weight = weights_[k];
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
    fft_.inverse(spectrum);
    const float n_f = static_cast<float>(n);
    for (std::size_t j = 0; j < n; ++j) output[j] = output[j] / n_f;
}

void BandpassPlan::apply4(const float* const traces[4], float* const outputs[4], std::span<Float4> spectrum) const {
    const std::size_t n = spectrum.size();
    if (n == 0) return;
    for (std::size_t j = 0; j < n; ++j) spectrum[j] = Float4{traces[0][j], traces[1][j], traces[2][j], traces[3][j]};
    fft_.forward(spectrum);
    for (std::size_t k = 0; k < weights_.size(); ++k) {  // as in apply(), every lane alike
        const float weight = weights_[k];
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
    fft_.inverse(spectrum);
    const float n_f = static_cast<float>(n);
    for (std::size_t j = 0; j < n; ++j) {
        const Float4 value = spectrum[j] / n_f;
        for (std::size_t q = 0; q < 4; ++q) outputs[q][j] = value[q];
    }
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
