// Whole-profile drivers of the trace filters and deconvolution: blocks of traces per
// thread, each trace through the per-trace kernel, or groups of traces through the
// kernels that compute several at once.
#include "dsp/profile.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "dsp/deconv.hpp"
#include "dsp/filter.hpp"

namespace orvek::dsp {
namespace {

// Traces per block: small enough that the threads share the work evenly and the
// calling thread checks often whether to go on, large enough to keep the queue quiet.
std::size_t traces_per_block(const ProfileView& input, const Threading& threading) {
    const std::size_t target =
        std::max<std::size_t>(1, input.n_traces / (8 * std::max<std::size_t>(1, threading.threads)));
    // about 256 KiB of samples per block at most
    const std::size_t cap =
        std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(1, input.n_samples));
    return std::min(target, cap);
}

// Runs trace_work(i, scratch) for every trace, `scratch` being one trace of float32
// samples per thread.
template <class TraceWork>
void for_each_trace(const ProfileView& input, const Threading& threading, TraceWork&& trace_work) {
    if (input.n_traces == 0 || input.n_samples == 0) return;
    const std::size_t per_block = traces_per_block(input, threading);
    const std::size_t n_blocks = (input.n_traces + per_block - 1) / per_block;
    run_blocks(n_blocks, threading, [&](Blocks& blocks) {
        std::vector<float> scratch(input.n_samples);
        std::size_t block;
        while (blocks.next(block)) {
            const std::size_t end = std::min(input.n_traces, (block + 1) * per_block);
            for (std::size_t i = block * per_block; i < end; ++i) trace_work(i, scratch.data());
        }
    });
}

// The narrowest half-width for which the group kernels pay: they add the same terms as
// the per-trace kernel without its unaligned loads, but turn every block of samples and
// of outputs between trace order and lane order. Below it (measured on 10,000 traces of
// 1,024 samples, which live in main memory) the turning costs more than it saves.
constexpr std::uint64_t kGroupMinHalfWidth = 16;

// Dewow (Squared = false) or AGC: groups of as many traces as the kernel has vector
// lanes (each thread's scratch: the group's converted traces, then the kernel's own), the
// traces left over one at a time through the per-trace kernel.
template <bool Squared>
void profile_window_filter(const ProfileView& input, std::uint64_t window_size, float* output,
                           const Threading& threading) {
    const std::size_t n = input.n_samples;
    if (input.n_traces == 0 || n == 0) return;
    const WindowGroupFilter group = Squared ? agc_group_filter() : dewow_group_filter();
    const std::uint64_t half = window_size / 2;
    // (Windows of the whole trace have no padded rows to share.)
    const bool grouped = half >= kGroupMinHalfWidth && half < n;
    const std::size_t lanes = grouped ? group.lanes : 1;
    const std::size_t per_block = (traces_per_block(input, threading) + lanes - 1) / lanes * lanes;
    const std::size_t n_blocks = (input.n_traces + per_block - 1) / per_block;
    run_blocks(n_blocks, threading, [&](Blocks& blocks) {
        std::vector<float> scratch(lanes * n +
                                   (grouped ? window_group_scratch_size(lanes, n) : window_scratch_size(n)));
        float* const kernel_scratch = scratch.data() + lanes * n;
        std::vector<const float*> traces(lanes);
        std::vector<float*> outputs(lanes);
        std::size_t block;
        while (blocks.next(block)) {
            const std::size_t end = std::min(input.n_traces, (block + 1) * per_block);
            std::size_t i = block * per_block;
            for (; grouped && end - i >= lanes; i += lanes) {
                for (std::size_t q = 0; q < lanes; ++q) {
                    traces[q] = trace_samples(input, i + q, scratch.data() + q * n);
                    outputs[q] = output + (i + q) * n;
                }
                group.run(traces.data(), n, window_size, outputs.data(), kernel_scratch);
            }
            for (; i < end; ++i) {
                const std::span<const float> trace(trace_samples(input, i, scratch.data()), n);
                if constexpr (Squared)
                    agc_into(trace, window_size, output + i * n, kernel_scratch);
                else
                    dewow_into(trace, window_size, output + i * n, kernel_scratch);
            }
        }
    });
}

}  // namespace

void profile_dewow(const ProfileView& input, std::uint64_t window_size, float* output,
                   const Threading& threading) {
    profile_window_filter<false>(input, window_size, output, threading);
}

void profile_agc(const ProfileView& input, std::uint64_t window_size, float* output,
                 const Threading& threading) {
    profile_window_filter<true>(input, window_size, output, threading);
}

void profile_sec_gain(const ProfileView& input, float sample_rate, float alpha, float* output,
                      const Threading& threading) {
    const std::size_t n = input.n_samples;
    std::vector<float> gain(input.n_traces == 0 ? 0 : n);
    sec_gain_curve(sample_rate, alpha, gain);
    for_each_trace(input, threading, [&](std::size_t i, float* scratch) {
        const float* x = trace_samples(input, i, scratch);
        float* out = output + i * n;
        for (std::size_t s = 0; s < n; ++s) out[s] = gain[s] * x[s];
    });
}

void profile_bandpass(const ProfileView& input, float sample_rate, float low_cut, float high_cut,
                      float* output, const Threading& threading) {
    const std::size_t n = input.n_samples;
    if (input.n_traces == 0 || n == 0) return;
    const BandpassPlan plan(n, sample_rate, low_cut, high_cut);
    // Blocks of whole groups of four traces, transformed together in vector lanes.
    const std::size_t per_block = (traces_per_block(input, threading) + 3) / 4 * 4;
    const std::size_t n_blocks = (input.n_traces + per_block - 1) / per_block;
    run_blocks(n_blocks, threading, [&](Blocks& blocks) {
        std::vector<float> scratch(4 * n);
        std::vector<Float4> spectrum(n);
        std::size_t block;
        while (blocks.next(block)) {
            const std::size_t end = std::min(input.n_traces, (block + 1) * per_block);
            std::size_t i = block * per_block;
            for (; end - i >= 4; i += 4) {
                const float* traces[4];
                float* outputs[4];
                for (std::size_t q = 0; q < 4; ++q) {
                    traces[q] = trace_samples(input, i + q, scratch.data() + q * n);
                    outputs[q] = output + (i + q) * n;
                }
                plan.apply4(traces, outputs, spectrum);
            }
            for (; i < end; ++i)
                plan.apply(std::span<const float>(trace_samples(input, i, scratch.data()), n),
                           output + i * n);
        }
    });
}

void profile_deconvolution(const ProfileView& input, std::size_t operator_length, std::size_t gap,
                           double pre_whitening, double* output, const Threading& threading) {
    const std::size_t n = input.n_samples;
    if (input.n_traces == 0 || n == 0) return;
    // Blocks of whole groups of four traces, as the solver takes them.
    const std::size_t per_block = (traces_per_block(input, threading) + 3) / 4 * 4;
    const std::size_t n_blocks = (input.n_traces + per_block - 1) / per_block;
    const bool contiguous = input.native_float64() && input.sample_stride == sizeof(double) &&
                            input.trace_stride == static_cast<std::ptrdiff_t>(n * sizeof(double)) &&
                            reinterpret_cast<std::uintptr_t>(input.data) % alignof(double) == 0;
    run_blocks(n_blocks, threading, [&](Blocks& blocks) {
        std::vector<double> traces(contiguous ? 0 : per_block * n);
        std::size_t block;
        while (blocks.next(block)) {
            const std::size_t first = block * per_block;
            const std::size_t count = std::min(input.n_traces, first + per_block) - first;
            std::span<const double> data;
            if (contiguous) {
                data = std::span<const double>(reinterpret_cast<const double*>(input.data) + first * n,
                                               count * n);
            } else {
                for (std::size_t q = 0; q < count; ++q) load_trace(input, first + q, traces.data() + q * n);
                data = std::span<const double>(traces.data(), count * n);
            }
            double* out = output + first * n;
            gapped_deconvolution(data, count, n, operator_length, gap, pre_whitening,
                                 [&](std::span<const double> trace) {
                                     std::copy(trace.begin(), trace.end(), out);
                                     out += n;
                                 });
        }
    });
}

}  // namespace orvek::dsp
