// Kirchhoff migration: a sample-major copy of the profile, travel-time tables per output
// sample and trace offset, and sums held in vector registers over blocks of output traces.
//
// The travel time, and with it the sample index and the interpolation weights, depends
// only on the offset d = |j − k| and the output sample l, so it is computed once per
// (l, d) with exactly the operations of the definition and reused: the values are the
// same bits as when recomputed for every (k, l, j).
//
// The profile is first copied sample-major: row i of the copy holds sample i of every
// trace side by side, between zero columns. At output sample l, offset d reads rows i0
// and i0 + 1 at column k ± d for every output trace k alike, so neighbouring output
// traces read neighbouring columns: two plain vector loads serve a whole vector of them.
// Each output sum stays in its vector lane while its window passes in increasing j, as
// the definition orders the contributions; SIMD only handles several independent output
// traces at once. A lane whose j lies outside the profile reads the zero columns and
// adds +0.0, which leaves its sum as it was (a sum that starts at +0.0 never becomes
// −0.0, and x + 0.0 is x for every other x).
//
// Neighbouring output samples are migrated together, a group at a time: at one offset
// their i0 mostly stay or grow by one from sample to sample, so the group reads a few
// neighbouring rows and loads each of them once for all its samples.
//
// This file holds the kernel and picks the instruction set; the plan with its
// travel-time tables is in migration_plan.cpp, the slab and the transposes in and out of
// it in migration_scratch.cpp.
#include "dsp/migration.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/isa.hpp"
#include "dsp/migration_plan.hpp"
#include "dsp/migration_scratch.hpp"
#include "dsp/parallel.hpp"

namespace orvek::dsp {
namespace {

using namespace migration;  // the plan and the scratch memory the kernel works on

// ---- the kernel ------------------------------------------------------------------------

// Keeps a loaded vector in a register: the compiler would otherwise fold the load into
// each arithmetic instruction that uses it, loading it again every time.
template <class V>
[[gnu::always_inline]] inline void load(V& value, const double* at) {
    std::memcpy(&value, at, sizeof value);
#ifdef ORVEK_X86_PATHS
    __asm__("" : "+v"(value));
#endif
}

// Adds one sample's contribution, read at rows i0 and i0 + 1 from `at` on, to its sums.
template <class V, std::size_t kVectors>
[[gnu::always_inline]] inline void add_sample(V (&sums)[kVectors], double next, const double* at,
                                              std::size_t row_length) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    const V here = (V{} + 1.0) - next;  // 1 − f, computed once for all vectors
#pragma GCC unroll 16
    for (std::size_t r = 0; r < kVectors; ++r) {
        V after, before;
        load(after, at + row_length + r * kLanes);
        load(before, at + r * kLanes);
        sums[r] = sums[r] + (next * after + here * before);
    }
}

// i0 of sample t minus that of sample 0 in an entry of shape kShape.
template <unsigned kShape>
constexpr std::size_t step(std::size_t t) {
    std::size_t rows = 0;
    for (std::size_t u = 1; u <= t; ++u) rows += kShape >> (u - 1) & 1;
    return rows;
}

// Adds an entry of shape kShape to the sums of every sample of the group: each row that
// the samples read is loaded once.
template <class V, std::size_t kSamples, std::size_t kVectors, unsigned kShape>
[[gnu::always_inline]] inline void add_shape(V (&sums)[kSamples][kVectors], const Entry<kSamples>& e,
                                             const double* column, std::size_t row_length) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    constexpr std::size_t kRows = step<kShape>(kSamples - 1) + 2;
    const double* at = column + e.row[0];
    V here[kSamples];  // 1 − f of each sample, computed once for all vectors
#pragma GCC unroll 16
    for (std::size_t t = 0; t < kSamples; ++t) here[t] = (V{} + 1.0) - e.next[t];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < kVectors; ++r) {
        V rows[kRows];
#pragma GCC unroll 16
        for (std::size_t q = 0; q < kRows; ++q) load(rows[q], at + q * row_length + r * kLanes);
#pragma GCC unroll 16
        for (std::size_t t = 0; t < kSamples; ++t)
            sums[t][r] =
                sums[t][r] + (e.next[t] * rows[step<kShape>(t) + 1] + here[t] * rows[step<kShape>(t)]);
    }
}

template <class V, std::size_t kSamples, std::size_t kVectors, unsigned... kShapes>
[[gnu::always_inline]] inline void add_entry(V (&sums)[kSamples][kVectors], const Entry<kSamples>& e,
                                             const double* column, std::size_t row_length,
                                             std::integer_sequence<unsigned, kShapes...>) {
    const bool regular =
        ((e.shape == kShapes ? (add_shape<V, kSamples, kVectors, kShapes>(sums, e, column, row_length), true)
                             : false) ||
         ...);
    if (regular) return;
#pragma GCC unroll 16
    for (std::size_t t = 0; t < kSamples; ++t)
        if (e.used >> t & 1) add_sample(sums[t], e.next[t], column + e.row[t], row_length);
}

// Output samples of a tile, written to the output together.
inline constexpr std::size_t kTileSamples = 8;

// Output traces k0 … k0 + kVectors × lanes − 1 at samples l0 … l0 + 7 (those inside the
// profile), into tile[t × kWidth + q] for sample l0 + t, trace k0 + q.
template <class V, std::size_t kSamples, std::size_t kVectors>
[[gnu::always_inline]] inline void migrate_tile(const Plan<kSamples>& p, const double* rows, std::size_t k0,
                                                std::size_t l0, double* tile) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    constexpr std::size_t kWidth = kVectors * kLanes;
    static_assert(kTileSamples % kSamples == 0);
    const std::size_t n = p.n_traces, m = p.n_samples, a = p.max_offset;
    const Reach reach(k0, kWidth, n, a);
    // every trace of the block has its whole window of 2A + 1 traces in the profile
    const bool whole_windows = k0 >= a && k0 + kWidth - 1 + a <= n - 1;
    const double* const origin = rows + reach.behind;  // trace k0 in row 0 of the slab
    const auto shapes = std::make_integer_sequence<unsigned, Entry<kSamples>::kIrregular>();

    alignas(64) double divisors[kWidth];
    for (std::size_t g0 = l0; g0 < std::min(m, l0 + kTileSamples); g0 += kSamples) {
        const std::size_t group = g0 / kSamples;
        const Entry<kSamples>* e = p.entries.data() + p.first[group];
        const std::size_t total = p.first[group + 1] - p.first[group];
        const std::size_t zero = total > 0 && e[0].offset == 0 ? 1 : 0;
        std::size_t behind = total, ahead = total;
        while (behind > zero && e[behind - 1].offset > reach.behind) --behind;
        while (ahead > zero && e[ahead - 1].offset > reach.ahead) --ahead;

        V sums[kSamples][kVectors] = {};
        for (std::size_t i = behind; i-- > zero;)
            add_entry(sums, e[i], origin - e[i].offset, p.row_length, shapes);
        if (zero) add_entry(sums, e[0], origin, p.row_length, shapes);
        for (std::size_t i = zero; i < ahead; ++i)
            add_entry(sums, e[i], origin + e[i].offset, p.row_length, shapes);

#pragma GCC unroll 16
        for (std::size_t t = 0; t < kSamples; ++t) {
            if (g0 + t >= m) break;
            double* out = tile + (g0 + t - l0) * kWidth;
            if (whole_windows) {
                const double divisor = p.whole_window_divisor[g0 + t];
#pragma GCC unroll 16
                for (std::size_t r = 0; r < kVectors; ++r) {
                    const V result = sums[t][r] / divisor;
                    std::memcpy(out + r * kLanes, &result, sizeof result);
                }
            } else {
                for (std::size_t q = 0; q < kWidth; ++q)
                    divisors[q] = k0 + q < n ? p.clipped_window_divisor(k0 + q, g0 + t) : 1.0;
#pragma GCC unroll 16
                for (std::size_t r = 0; r < kVectors; ++r) {
                    V divisor;
                    std::memcpy(&divisor, &divisors[r * kLanes], sizeof divisor);
                    const V result = sums[t][r] / divisor;
                    std::memcpy(out + r * kLanes, &result, sizeof result);
                }
            }
        }
    }
}

// What an instruction set brings: its vector type and shape of work, its transposes.
template <class Vector, std::size_t kGroupSamples, std::size_t kBlockVectors>
struct Isa {
    using V = Vector;
    static constexpr std::size_t kSamples = kGroupSamples, kVectors = kBlockVectors;
    CopyStrip copy_strip;
    WriteTile write_tile;
};

template <class V, std::size_t kSamples, std::size_t kVectors, class I>
[[gnu::always_inline]] inline void migrate_block(const I& isa, const ProfileView& input,
                                                 const Plan<kSamples>& p, Slab& slab, std::size_t k0,
                                                 double* output) {
    constexpr std::size_t kWidth = kVectors * sizeof(V) / sizeof(double);
    fill_slab(input, isa.copy_strip, k0, kWidth, Reach(k0, kWidth, p.n_traces, p.max_offset), p.row_length,
              slab);
    const WriteTile write_tile = isa.write_tile;
    alignas(64) double tile[kTileSamples * kWidth];
    for (std::size_t l0 = 0; l0 < p.n_samples; l0 += kTileSamples) {
        migrate_tile<V, kSamples, kVectors>(p, slab.rows, k0, l0, tile);
        write_tile(tile, kWidth, k0, l0, p.n_traces, p.n_samples, output);
    }
}

template <class I>
constexpr Blocking blocking_of() {
    return Blocking{sizeof(typename I::V) / sizeof(double), I::kVectors};
}

// One thread's share: blocks of output traces from `blocks` until none is left, through
// a slab of its own. Inlined into each instruction set's worker, whose target it takes.
template <class I>
[[gnu::always_inline]] inline void migrate_blocks(const I& isa, const ProfileView& input,
                                                  const Plan<I::kSamples>& plan, double* output,
                                                  Blocks& blocks) {
    using V = typename I::V;
    constexpr std::size_t kSamples = I::kSamples, kVectors = I::kVectors;
    const Blocking blocking = blocking_of<I>();
    Slab slab(plan.slab_size);
    std::size_t block;
    while (blocks.next(block)) {
        const std::size_t k0 = block * blocking.width();
        switch (blocking.vectors_at(k0, plan.n_traces)) {
            case 1:
                migrate_block<V, kSamples, 1>(isa, input, plan, slab, k0, output);
                break;
            case 2:
                migrate_block<V, kSamples, std::min<std::size_t>(2, kVectors)>(isa, input, plan, slab, k0,
                                                                               output);
                break;
            case 4:
                migrate_block<V, kSamples, std::min<std::size_t>(4, kVectors)>(isa, input, plan, slab, k0,
                                                                               output);
                break;
            default:
                migrate_block<V, kSamples, kVectors>(isa, input, plan, slab, k0, output);
                break;
        }
    }
}

template <std::size_t kSamples>
using Worker = void (*)(const ProfileView& input, const Plan<kSamples>& plan, double* output, Blocks& blocks);

// Plans once for the call, then hands the blocks to `worker` on every thread.
template <std::size_t kSamples>
void migrate_with(Worker<kSamples> worker, Blocking blocking, const ProfileView& input,
                  const MigrationParameters& parameters, double* output, const Threading& threading) {
    Plan<kSamples> plan;
    make_plan(input, parameters, blocking, plan);
    const std::size_t n_blocks = (plan.n_traces + blocking.width() - 1) / blocking.width();
    run_blocks(n_blocks, threading, [&](Blocks& blocks) { worker(input, plan, output, blocks); });
}

// ---- instruction sets --------------------------------------------------------------------

using PortableIsa = Isa<isa::f64x2, 2, 4>;
void blocks_portable(const ProfileView& input, const Plan<2>& plan, double* output, Blocks& blocks) {
    migrate_blocks(PortableIsa{copy_strip_portable, write_tile_portable}, input, plan, output, blocks);
}

#ifdef ORVEK_X86_PATHS
using Avx2Isa = Isa<isa::f64x4, 2, 4>;
ORVEK_TARGET_AVX2 void blocks_avx2(const ProfileView& input, const Plan<2>& plan, double* output,
                                   Blocks& blocks) {
    migrate_blocks(Avx2Isa{copy_strip_avx2, write_tile_avx2}, input, plan, output, blocks);
}

using Avx512Isa = Isa<isa::f64x8, 4, 4>;
ORVEK_TARGET_AVX512 void blocks_avx512(const ProfileView& input, const Plan<4>& plan, double* output,
                                       Blocks& blocks) {
    migrate_blocks(Avx512Isa{copy_strip_avx512, write_tile_avx512}, input, plan, output, blocks);
}
#endif

}  // namespace

void kirchhoff_migration(const ProfileView& input, const MigrationParameters& parameters, double* output) {
    kirchhoff_migration(input, parameters, output, Threading{});
}

void kirchhoff_migration(const ProfileView& input, const MigrationParameters& parameters, double* output,
                         const Threading& threading) {
    if (input.n_traces == 0 || input.n_samples < 2) return;  // no τ can satisfy 0 ≤ τ < n_samples − 1
    switch (isa::active()) {
#ifdef ORVEK_X86_PATHS
        case isa::InstructionSet::avx512:
            migrate_with<4>(blocks_avx512, blocking_of<Avx512Isa>(), input, parameters, output, threading);
            return;
        case isa::InstructionSet::avx2:
            migrate_with<2>(blocks_avx2, blocking_of<Avx2Isa>(), input, parameters, output, threading);
            return;
#endif
        default:
            migrate_with<2>(blocks_portable, blocking_of<PortableIsa>(), input, parameters, output,
                            threading);
            return;
    }
}

}  // namespace orvek::dsp
