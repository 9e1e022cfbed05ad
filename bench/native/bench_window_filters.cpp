// Whole-profile dewow and AGC on the Python benchmark's profile sizes, per instruction
// set and thread count, in nanoseconds per output sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/isa.hpp"
#include "dsp/profile.hpp"

namespace {

using orvek::dsp::ElementType;
using orvek::dsp::ProfileView;
using orvek::isa::InstructionSet;

// range(0) × range(1) float32 samples, window range(2), range(3) threads.
template <InstructionSet kSet, bool kAgc>
void window_filter(benchmark::State& state) {
    // Builds that lack the instruction set report an error instead of timing a fallback.
    if (!orvek::isa::supported(kSet)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const auto n_traces = static_cast<std::size_t>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    const auto window = static_cast<std::uint64_t>(state.range(2));
    std::mt19937 engine(3);
    std::normal_distribution<float> normal;
    std::vector<float> input(n_traces * n), output(n_traces * n);
    for (auto& x : input) x = normal(engine);
    const auto e = static_cast<std::ptrdiff_t>(sizeof(float));
    // The layout is row-major: each trace is n contiguous float32 samples, so the trace stride is
    // n elements.
    const ProfileView view{reinterpret_cast<const unsigned char*>(input.data()),
                           n_traces,
                           n,
                           static_cast<std::ptrdiff_t>(n) * e,
                           e,
                           ElementType::float32};
    orvek::dsp::Threading threading;
    threading.threads = static_cast<std::size_t>(state.range(3));
    // Unlike the migration benchmark, the kernel is forced once for the whole run, outside the
    // timed loop.
    const orvek::isa::Forced forced(kSet);
    for (auto _ : state) {
        // kAgc is a template constant, so each registration times only one of the two filters.
        if (kAgc)
            orvek::dsp::profile_agc(view, window, output.data(), threading);
        else
            orvek::dsp::profile_dewow(view, window, output.data(), threading);
        benchmark::DoNotOptimize(output.data());
    }
    // The per-iteration count of n_traces × n samples, scaled by 1e-9 and inverted, reads as
    // nanoseconds per output sample.
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(n_traces * n) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
    // This yields 8 runs: 2 thread counts × 2 windows × 2 profile sizes.
    for (std::int64_t threads : {1, 2})
        for (std::int64_t window : {10, 64}) {
            b->Args({2000, 512, window, threads});
            b->Args({10000, 1024, window, threads});
        }
    // Wall-clock time is used because with 2 threads the main thread's CPU time would understate
    // the elapsed time.
    b->ArgNames({"traces", "samples", "w", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(window_filter<InstructionSet::avx512, false>)->Name("dewow/avx512")->Apply(sizes);
BENCHMARK(window_filter<InstructionSet::avx2, false>)->Name("dewow/avx2")->Apply(sizes);
BENCHMARK(window_filter<InstructionSet::baseline, false>)->Name("dewow/portable")->Apply(sizes);
BENCHMARK(window_filter<InstructionSet::avx512, true>)->Name("agc/avx512")->Apply(sizes);
BENCHMARK(window_filter<InstructionSet::avx2, true>)->Name("agc/avx2")->Apply(sizes);
BENCHMARK(window_filter<InstructionSet::baseline, true>)->Name("agc/portable")->Apply(sizes);

}  // namespace
