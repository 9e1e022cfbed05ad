// Trace filters: dewow and AGC over sliding windows, SEC gain, and the FFT bandpass.
#include "dsp/filter.hpp"

#include <math.h>

#include <algorithm>
#include <cmath>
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

// ---- lanes across traces ------------------------------------------------------
//
// A group of as many traces as a vector has lanes, filtered together: lane q of every
// vector belongs to trace q. The terms of the group are interleaved into one padded
// buffer whose row r (one aligned vector) holds term r − h of every trace, with h zero
// rows before and after, the padding of a single trace. Output j of every trace is then
// rows j … j + 2h − 1 added in order: one aligned load and one vector add per step, each
// lane its own trace's window sum in index order. Clipped windows need nothing else, and
// their count depends on j alone, the same for every lane.

template <typename V>
inline constexpr std::size_t kLanesOf = sizeof(V) / sizeof(float);

template <typename V>
[[gnu::always_inline]] inline V load(const float* p) {
    V value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename V>
[[gnu::always_inline]] inline void store(float* p, const V& value) {
    std::memcpy(p, &value, sizeof value);
}

// rows[r][c] becomes rows[c][r]: unpacks and shuffles within 128-bit blocks, then moves
// of whole blocks (single instructions on every path).
[[gnu::always_inline]] inline void transpose(f32x8 (&rows)[8]) {
    f32x8 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    // s[4a + b]: columns b and b + 4 of rows 4a … 4a + 3
    for (int a = 0; a < 8; a += 4) {
        s[a] = __builtin_shufflevector(t[a], t[a + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        s[a + 1] = __builtin_shufflevector(t[a], t[a + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        s[a + 2] = __builtin_shufflevector(t[a + 1], t[a + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        s[a + 3] = __builtin_shufflevector(t[a + 1], t[a + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int b = 0; b < 4; ++b) {
        rows[b] = __builtin_shufflevector(s[b], s[b + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[b + 4] = __builtin_shufflevector(s[b], s[b + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

[[gnu::always_inline]] inline void transpose(f32x16 (&rows)[16]) {
    f32x16 t[16], u[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28,
                                       13, 29);
        t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27,
                                           14, 30, 15, 31);
    }
    // u[4a + b]: in 128-bit block q, column 4q + b of rows 4a … 4a + 3
    for (int a = 0; a < 16; a += 4) {
        u[a] =
            __builtin_shufflevector(t[a], t[a + 2], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
        u[a + 1] = __builtin_shufflevector(t[a], t[a + 2], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15,
                                           30, 31);
        u[a + 2] = __builtin_shufflevector(t[a + 1], t[a + 3], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12,
                                           13, 28, 29);
        u[a + 3] = __builtin_shufflevector(t[a + 1], t[a + 3], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14,
                                           15, 30, 31);
    }
    // Blocks 0 and 2 (p) or 1 and 3 (q) of u[b] and u[b + 4], then of u[b + 8] and u[b + 12].
    for (int b = 0; b < 4; ++b) {
        const f32x16 p0 =
            __builtin_shufflevector(u[b], u[b + 4], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
        const f32x16 q0 = __builtin_shufflevector(u[b], u[b + 4], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23,
                                                  28, 29, 30, 31);
        const f32x16 p1 = __builtin_shufflevector(u[b + 8], u[b + 12], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18,
                                                  19, 24, 25, 26, 27);
        const f32x16 q1 = __builtin_shufflevector(u[b + 8], u[b + 12], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22,
                                                  23, 28, 29, 30, 31);
        rows[b] = __builtin_shufflevector(p0, p1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
        rows[b + 8] =
            __builtin_shufflevector(p0, p1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
        rows[b + 4] =
            __builtin_shufflevector(q0, q1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
        rows[b + 12] =
            __builtin_shufflevector(q0, q1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    }
}

// The square root of every lane, correctly rounded as sqrtf is. The vector extension has
// no square root and the intrinsics cannot be inlined outside their target function, so
// the vector paths name the instruction itself.
template <InstructionSet set, typename V>
[[gnu::always_inline]] inline V lane_sqrt(V value) {
#ifdef ORVEK_X86_PATHS
    if constexpr (set != InstructionSet::baseline) {
        V root;
        asm("vsqrtps %1, %0" : "=v"(root) : "v"(value));
        return root;
    }
#endif
    for (std::size_t q = 0; q < kLanesOf<V>; ++q) value[q] = sqrtf(value[q]);
    return value;
}

// finished() for a vector of outputs, lane by lane the same operations.
template <InstructionSet set, bool Squared, typename V>
[[gnu::always_inline]] inline V finished_lanes(V sample, V sum, V count) {
    if constexpr (Squared) {
        const V rms_floor = V{} + 1e-10f;
        V rms = lane_sqrt<set>(sum / count);
        rms = rms >= rms_floor ? rms : rms_floor;  // NaN compares false
        return sample / rms;
    } else {
        return sample - sum / count;
    }
}

// Dewow (Squared = false) or AGC of kLanesOf<V> traces of n samples, traces[q] into
// outputs[q], through `scratch` (window_group_scratch_size floats).
template <typename V, InstructionSet set, bool Squared>
[[gnu::always_inline]] inline void group_filter(const float* const* traces, std::size_t n,
                                                std::uint64_t window_size, float* const* outputs,
                                                float* scratch) {
    constexpr std::size_t kLanes = kLanesOf<V>;
    const std::uint64_t half = window_size / 2;
    auto trace_by_trace = [&] {
        for (std::size_t q = 0; q < kLanes; ++q) {
            const std::span<const float> trace(traces[q], n);
            if constexpr (Squared)
                agc_into(trace, window_size, outputs[q], scratch);
            else
                dewow_into(trace, window_size, outputs[q], scratch);
        }
    };
    if (half >= n) return trace_by_trace();         // every window is the whole trace: no padded rows
    const auto h = static_cast<std::size_t>(half);  // h < n: at most 3n − 2 padded rows
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(scratch) / sizeof(float) % kLanes;
    float* const rows = scratch + (kLanes - misaligned) % kLanes;
    std::fill_n(rows, h * kLanes, 0.0f);
    std::fill_n(rows + (h + n) * kLanes, h * kLanes, 0.0f);

    // The terms, kLanes samples of every trace at a time turned into kLanes rows, each
    // just before the sums need it (so that the rows are still in the first-level cache
    // when they are added); AGC keeps the samples' rows too, after the padded terms.
    // Whether any sample is infinite or NaN is noted on the way: x − x is then NaN, which
    // stays in a sum of them, else +0.
    float* const terms = rows + h * kLanes;
    float* const samples = Squared ? rows + (n + 2 * h) * kLanes : terms;
    V nonfinite = {};
    bool nonfinite_tail = false;
    std::size_t s = 0;  // samples turned so far
    auto turn_until = [&](std::size_t end) {
        for (; s < end && n - s >= kLanes; s += kLanes) {
            V block[kLanes];
            for (std::size_t q = 0; q < kLanes; ++q) block[q] = load<V>(traces[q] + s);
            transpose(block);
            for (std::size_t r = 0; r < kLanes; ++r) {
                nonfinite += block[r] - block[r];
                store(samples + (s + r) * kLanes, block[r]);
                if constexpr (Squared) store(terms + (s + r) * kLanes, block[r] * block[r]);
            }
        }
        for (; s < end; ++s) {  // the last samples, fewer than kLanes
            for (std::size_t q = 0; q < kLanes; ++q) {
                const float x = traces[q][s];
                nonfinite_tail |= !std::isfinite(x);
                samples[s * kLanes + q] = x;
                terms[s * kLanes + q] = Squared ? x * x : x;
            }
        }
    };

    // Output j of every trace: the window's rows added in order, then finished with the
    // window's count, all in one vector.
    const std::size_t width = 2 * h;
    const std::size_t whole_begin = h, whole_end = std::min(n, std::max(h, n - h + 1));  // windows of 2h
    auto finish = [&](std::size_t j, const V& sum) {
        const auto count =
            static_cast<float>(j >= whole_begin && j < whole_end ? width : window_of(j, n, h).count);
        return finished_lanes<set, Squared>(load<V>(samples + j * kLanes), sum, V{} + count);
    };
    // kLanes outputs at a time in independent chains of additions, turned into kLanes
    // outputs of each trace to store; the rows turned a chunk of outputs ahead.
    constexpr std::size_t kChunk = 8 * kLanes;
    std::size_t j = 0;
    while (n - j >= kLanes) {
        const std::size_t chunk_end = j + std::min(kChunk, (n - j) / kLanes * kLanes);
        turn_until(std::min(n, chunk_end + h));  // the chunk's last window and samples
        for (; j < chunk_end; j += kLanes) {
            V sums[kLanes] = {};
            const float* p = rows + j * kLanes;
            for (std::size_t k = 0; k < width; ++k, p += kLanes) {
                // On the AVX paths every step loads its rows afresh (the empty asm hides
                // that step k + 1 reads the rows of step k shifted by one): carrying them in
                // registers spills sums on the AVX2 path. The portable path, whose vectors
                // are pairs of SSE registers, gains from carrying them.
                if constexpr (set != InstructionSet::baseline) asm("" : "+r"(p));
#pragma GCC unroll 16
                for (std::size_t c = 0; c < kLanes; ++c) accumulate(sums[c], p + c * kLanes);
            }
#pragma GCC unroll 16
            for (std::size_t c = 0; c < kLanes; ++c) sums[c] = finish(j + c, sums[c]);
            transpose(sums);  // sums[q]: outputs j … j + kLanes − 1 of trace q
#pragma GCC unroll 16
            for (std::size_t q = 0; q < kLanes; ++q) store(outputs[q] + j, sums[q]);
        }
    }
    turn_until(n);
    for (; j < n; ++j) {
        V sum = {};
        for (std::size_t k = 0; k < width; ++k) accumulate(sum, rows + (j + k) * kLanes);
        const V output = finish(j, sum);
        for (std::size_t q = 0; q < kLanes; ++q) outputs[q][j] = output[q];
    }

    // Finite samples never make a NaN meet another NaN, so no sum depends on which operand
    // of an addition the compiler puts first. Infinities and NaN can: two NaNs added give
    // the first one's payload, and the per-trace kernel's order of operands is its own.
    // Such groups are done again by the per-trace kernel.
    for (std::size_t q = 0; q < kLanes; ++q) nonfinite_tail |= nonfinite[q] != 0.0f;
    if (nonfinite_tail) trace_by_trace();
}

template <bool Squared>
WindowGroupFilter group_filter_of_active() noexcept {
    using isa::Compiled;
    switch (isa::active()) {
#ifdef ORVEK_X86_PATHS
        case InstructionSet::avx512:
            return {16, &Compiled<InstructionSet::avx512,
                                  &group_filter<f32x16, InstructionSet::avx512, Squared>>::run};
        case InstructionSet::avx2:
            return {
                8, &Compiled<InstructionSet::avx2, &group_filter<f32x8, InstructionSet::avx2, Squared>>::run};
#endif
        default:
            return {8, &Compiled<InstructionSet::baseline,
                                 &group_filter<f32x8, InstructionSet::baseline, Squared>>::run};
    }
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

std::size_t window_group_scratch_size(std::size_t lanes, std::size_t n) noexcept {
    return 4 * n * lanes + lanes;  // the padded rows, AGC's samples, and room to align them
}

WindowGroupFilter dewow_group_filter() noexcept {
    return group_filter_of_active<false>();
}

WindowGroupFilter agc_group_filter() noexcept {
    return group_filter_of_active<true>();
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
