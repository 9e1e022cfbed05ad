// Kirchhoff migration's plan: the blocking of output traces and, per group of output
// samples, the offsets that contribute with their travel-time rows and interpolation
// weights, and the divisors of every output sample. Made once per call, before any
// thread starts, and shared by all of them read-only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "dsp/migration.hpp"
#include "dsp/profile_view.hpp"

namespace orvek::dsp::migration {

// Output traces are migrated in blocks of `lanes × vectors` neighbours; the last block
// takes the fewest vectors (1, 2, 4 …) that hold the traces left.
struct Blocking {
    std::size_t lanes, vectors;
    std::size_t width() const { return lanes * vectors; }
    std::size_t vectors_at(std::size_t k0, std::size_t n_traces) const {
        const std::size_t needed = (n_traces - k0 + lanes - 1) / lanes;
        std::size_t count = 1;
        while (count < needed && count < vectors) count *= 2;
        return count;
    }
};

// What offset d adds to a group of kSamples neighbouring output samples l0 … l0 + kSamples − 1.
template <std::size_t kSamples>
struct Entry {
    static constexpr unsigned kIrregular = 1u << (kSamples - 1);
    double next[kSamples];      // f of each sample, the weight of D[j][i0 + 1] (1 − f is that of D[j][i0])
    std::size_t row[kSamples];  // where row i0 of each sample starts in the copy
    std::size_t offset;         // d
    unsigned used;              // the samples that offset d contributes to, one bit each
    // When offset d contributes to every sample and i0 grows by 0 or 1 from one sample
    // to the next: those steps, one bit each (bit t − 1: sample t over sample t − 1).
    // Otherwise kIrregular, and each used sample is added on its own.
    unsigned shape;
};

template <std::size_t kSamples>
struct Plan {
    std::size_t n_traces = 0, n_samples = 0;
    std::size_t max_offset = 0;  // the aperture, clipped to the profile: A
    // A sample-major copy of the traces that one block of output traces reads, the slab:
    // row i holds sample i of those traces side by side (row_length apart, rows 64-byte
    // aligned), zeros where a trace lies outside the profile. It stays in cache while
    // the block is migrated.
    // Each thread has a slab of its own (see Slab, migration_scratch.hpp); the plan gives
    // its shape.
    std::size_t row_length = 0;
    std::size_t slab_size = 0;  // doubles, with room to align the first row
    // The offsets that contribute to group g, in increasing d: entries[first[g] … first[g + 1]).
    std::vector<Entry<kSamples>> entries;
    std::vector<std::size_t> first;
    // For each output sample, the number of contributions to a window that the profile
    // does not clip, or 1 when that is 0: the divisor of most output traces.
    std::vector<double> whole_window_divisor;
    // For the output traces whose window the profile clips: at sample l, own[l] (1 when
    // offset 0 contributes) and beside[l × (A + 1) + c], how many of the offsets 1 … c do.
    std::vector<double> own;
    std::vector<double> beside;

    // The divisor of output trace k at sample l: the contributions of offset 0 and of
    // offsets 1 … min(A, k) behind and 1 … min(A, n − 1 − k) ahead, at least 1.
    double clipped_window_divisor(std::size_t k, std::size_t l) const {
        const double* counts = beside.data() + l * (max_offset + 1);
        const double count =
            own[l] + counts[std::min(max_offset, k)] + counts[std::min(max_offset, n_traces - 1 - k)];
        return count > 1.0 ? count : 1.0;
    }
};

// Fills `plan` for the profile and the parameters, with the travel times computed by
// exactly the operations of the definition. Throws std::bad_alloc when the tables or the
// slabs they call for cannot be sized. Instantiated for groups of 2 and 4 samples.
template <std::size_t kSamples>
void make_plan(const ProfileView& input, const MigrationParameters& p, Blocking blocking,
               Plan<kSamples>& plan);

extern template void make_plan<2>(const ProfileView&, const MigrationParameters&, Blocking, Plan<2>&);
extern template void make_plan<4>(const ProfileView&, const MigrationParameters&, Blocking, Plan<4>&);

}  // namespace orvek::dsp::migration
