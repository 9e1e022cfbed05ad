// Kirchhoff migration core on profiles of the Python benchmark's sizes, aperture 30, in
// nanoseconds per contribution (one output sample and one input trace of its window).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/isa.hpp"
#include "dsp/migration.hpp"

namespace {

using orvek::dsp::MigrationParameters;
using orvek::dsp::ProfileView;

// Counts the input traces inside the aperture window of each output trace k, clamped to [0, n-1],
// and multiplies the sum by m samples. The ternary keeps k - aperture from wrapping below zero.
// For n = 200 and aperture 30, k = 0 gives 31 traces and k = 100 gives 130 - 70 + 1 = 61.
double contributions(std::size_t n, std::size_t m, std::size_t aperture) {
    double total = 0;
    for (std::size_t k = 0; k < n; ++k)
        total += static_cast<double>(std::min(n - 1, k + aperture) - (k > aperture ? k - aperture : 0) + 1);
    return total * static_cast<double>(m);
}

template <orvek::isa::InstructionSet kKernel, bool kFortran>
void migrate(benchmark::State& state) {
    if (!orvek::isa::supported(kKernel)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0)), m = static_cast<std::size_t>(state.range(1));
    // A fixed seed gives every kernel and layout the same input.
    std::mt19937_64 engine(7);
    std::normal_distribution<double> normal;
    std::vector<double> input(n * m), output(n * m);
    for (auto& x : input) x = normal(engine);
    const auto e = static_cast<std::ptrdiff_t>(sizeof(double));
    // Both layouts read the same buffer with different strides. The default has a trace stride of
    // m elements and a sample stride of 1. The Fortran view has a trace stride of 1 and a sample
    // stride of n.
    const ProfileView view{reinterpret_cast<const unsigned char*>(input.data()), n, m,
                           kFortran ? e : static_cast<std::ptrdiff_t>(m) * e,
                           kFortran ? static_cast<std::ptrdiff_t>(n) * e : e};
    // The counter below assumes an aperture of 30 traces, so it is only right while these
    // parameters keep that aperture.
    const MigrationParameters parameters{};
    for (auto _ : state) {
        // The output is zeroed before every timed call so each run starts from the same state, and
        // the fill is timed with it.
        std::fill(output.begin(), output.end(), 0.0);
        const orvek::isa::Forced forced(kKernel);
        orvek::dsp::kirchhoff_migration(view, parameters, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    // The iteration-invariant rate gives C·1e-9·iterations per second, and inverting it yields
    // nanoseconds per contribution.
    state.counters["ns/contr"] =
        benchmark::Counter(contributions(n, m, 30) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({200, 256})->Args({500, 512})->Args({1000, 1024})->Unit(benchmark::kMillisecond);
}

using orvek::isa::InstructionSet;
BENCHMARK(migrate<InstructionSet::avx512, false>)->Name("migration/avx512")->Apply(sizes);
BENCHMARK(migrate<InstructionSet::avx512, true>)->Name("migration/avx512_fortran")->Apply(sizes);
BENCHMARK(migrate<InstructionSet::avx2, false>)->Name("migration/avx2")->Apply(sizes);
BENCHMARK(migrate<InstructionSet::baseline, false>)->Name("migration/portable")->Apply(sizes);

}  // namespace
