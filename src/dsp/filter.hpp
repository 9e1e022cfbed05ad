// Trace filters: dewow, automatic gain control, SEC gain and the bandpass filter.
//
// Each takes the samples of one trace (sample 0 earliest), computes in 32-bit floating
// point exactly as documented below and returns a new trace of the same length. None
// validates its parameters: zero, negative, infinite or NaN values give the numeric
// result the formulas define (NaN, infinity, zeros or the unchanged input), never a
// failure. Only running out of memory can fail a call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dsp/fft.hpp"

namespace orvek::dsp {

// The window kernels (dewow, AGC) have a path per instruction set (core/isa.hpp), all
// bit-identical; the active one runs.

// The window of output j, for half-width h = window_size / 2 (rounded down), is the
// input range [start, end) with start = j - h (0 when j < h) and end = min(n, j + h):
// at most h samples before j, j itself and h - 1 after it, clipped (not mirrored) at
// both ends of the trace; count = end - start. Every window is summed afresh from 0.0f
// in index order.

// output[j] = input[j] - sum / count. An empty window (h = 0) gives NaN.
std::vector<float> apply_dewow(std::span<const float> trace, std::uint64_t window_size);

// output[j] = input[j] / rms with rms = sqrt(sum of input[k] * input[k] / count), raised
// to at least 1e-10f; an empty window's rms (NaN) is taken as 1e-10f.
std::vector<float> apply_agc(std::span<const float> trace, std::uint64_t window_size);

// The same two filters writing into `output` (trace.size() values, not overlapping the
// trace) instead of a new vector, through `scratch`: window_scratch_size(trace.size())
// floats. The per-trace kernels of whole profiles.
std::size_t window_scratch_size(std::size_t n) noexcept;
void dewow_into(std::span<const float> trace, std::uint64_t window_size, float* output, float* scratch);
void agc_into(std::span<const float> trace, std::uint64_t window_size, float* output, float* scratch);

// The same two filters over a group of `lanes` traces of n samples at once, with vector
// lanes across the traces: outputs[q] gets the bits dewow_into / agc_into give for
// traces[q]. The scratch is window_group_scratch_size(lanes, n) floats. Picked once for the
// active instruction set, so that a call that runs it many times takes one path.
struct WindowGroupFilter {
    std::size_t lanes;
    void (*run)(const float* const* traces, std::size_t n, std::uint64_t window_size, float* const* outputs,
                float* scratch);
};
WindowGroupFilter dewow_group_filter() noexcept;
WindowGroupFilter agc_group_filter() noexcept;
std::size_t window_group_scratch_size(std::size_t lanes, std::size_t n) noexcept;

// output[i] = (expf(alpha * t) * t) * input[i] with t = float(i) * (1.0f / sample_rate).
// sample_rate 0 makes t infinite: output[0] is then NaN.
std::vector<float> apply_sec_gain(std::span<const float> trace, float sample_rate, float alpha);

// The SEC gain of samples 0 … n − 1, expf(alpha * t) * t with t as above, into `gain`:
// output[i] = gain[i] * input[i] gives apply_sec_gain's bits.
void sec_gain_curve(float sample_rate, float alpha, std::span<float> gain);

// The trace's spectrum, bin m weighted by a raised-cosine band, transformed back:
// output[j] = (inverse transform)[j] / float(n). Bin m has the folded index k = min(m,
// n - m) and the frequency f = (float(k) / float(n)) * sample_rate. Bins with low_cut <=
// f <= high_cut pass unchanged; elsewhere d = (low_cut - f) / wl below the band (f <
// low_cut), else d = (f - high_cut) / wh, with wl = max(0.1f * low_cut, 1.0f), wh =
// max(0.1f * high_cut, 1.0f), and the weight is (cosf(d * 3.1415927f) + 1) * 0.5f for d <
// 1, else 0. The transforms are real-input ones (bins m and n - m are conjugates and get
// the same weight, so the result is the real part of the complex-transform filter); they
// differ from complex transforms of (input[j], 0) only in rounding, by at most 32 · 2^-24
// · (log2 n + 1) · ||input||2 in the 2-norm.
std::vector<float> apply_bandpass(std::span<const float> trace, float sample_rate, float low_cut,
                                  float high_cut);

// The bandpass of one trace length, planned once: the transform and the weights of the
// folded bins. apply() may run on many threads at once, each with its own scratch;
// apply_bandpass is this plan applied once.
class BandpassPlan {
public:
    BandpassPlan(std::size_t length, float sample_rate, float low_cut, float high_cut);

    std::size_t length() const noexcept { return fft_.length(); }
    // Filters `trace` (length() samples) into `output` (length() values, which may be
    // the trace itself); exactly apply_bandpass's result.
    void apply(std::span<const float> trace, float* output) const;
    // Four traces at once (traces[q] and outputs[q], length() values each) through
    // `scratch` (length() vectors): each output the bits apply() gives for its trace.
    void apply4(const float* const traces[4], float* const outputs[4], std::span<Float4> scratch) const;

private:
    RealFft fft_;
    // The weight of folded bin k = 0 … n / 2, or a negative value inside the band,
    // where the bin is left as it is.
    std::vector<float> weights_;
};

}  // namespace orvek::dsp
