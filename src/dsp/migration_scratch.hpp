// Kirchhoff migration's scratch memory: each thread's slab, a sample-major copy of the
// traces that one block of output traces reads, filled from the profile strip by strip,
// and the tiles of results written from it to the output, with the transposes of each
// instruction set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/isa.hpp"
#include "dsp/profile_view.hpp"

namespace orvek::dsp::migration {

// One thread's slab: its storage, freed when the thread's work ends, and its first
// row, 64-byte aligned.
struct Slab {
    std::vector<double> storage;
    double* rows = nullptr;
    std::vector<double> trace;  // one converted trace, for elements other than native float64
    explicit Slab(std::size_t size) : storage(size) {
        const auto misalignment = reinterpret_cast<std::uintptr_t>(storage.data()) / sizeof(double) % 8;
        rows = storage.data() + (8 - misalignment) % 8;
    }
};

// Copies samples i0 … i0 + 7 (those inside the profile) of traces j_begin … j_end − 1 into
// rows i0 … of the slab, `rows` pointing at trace j_begin in row i0, for traces whose
// samples are contiguous. The kernels' own instruction sets transpose them in tiles.
using CopyStrip = void (*)(const ProfileView& input, std::size_t i0, std::size_t j_begin, std::size_t j_end,
                           double* rows, std::size_t row_length);

void copy_strip_portable(const ProfileView& input, std::size_t i0, std::size_t j_begin, std::size_t j_end,
                         double* rows, std::size_t row_length);

// Writes a tile of `width` traces × 8 samples to output traces k0 … at samples l0 … (those
// inside the profile). The kernels' own instruction sets transpose whole tiles faster.
using WriteTile = void (*)(const double* tile, std::size_t width, std::size_t k0, std::size_t l0,
                           std::size_t n_traces, std::size_t n_samples, double* output);

void write_tile_portable(const double* tile, std::size_t width, std::size_t k0, std::size_t l0,
                         std::size_t n_traces, std::size_t n_samples, double* output);

#ifdef ORVEK_X86_PATHS
// The same with the transposes of AVX2 (4 × 4 doubles) and AVX-512 (8 × 8); they fall
// back to the portable copies where a whole tile does not fit.
ORVEK_TARGET_AVX2 void copy_strip_avx2(const ProfileView& input, std::size_t i0, std::size_t j_begin,
                                       std::size_t j_end, double* rows, std::size_t row_length);
ORVEK_TARGET_AVX2 void write_tile_avx2(const double* tile, std::size_t width, std::size_t k0, std::size_t l0,
                                       std::size_t n_traces, std::size_t n_samples, double* output);
ORVEK_TARGET_AVX512 void copy_strip_avx512(const ProfileView& input, std::size_t i0, std::size_t j_begin,
                                           std::size_t j_end, double* rows, std::size_t row_length);
ORVEK_TARGET_AVX512 void write_tile_avx512(const double* tile, std::size_t width, std::size_t k0,
                                           std::size_t l0, std::size_t n_traces, std::size_t n_samples,
                                           double* output);
#endif

// The traces that a block of output traces k0 … k0 + width − 1 reads: k0 − behind …
// k0 + width − 1 + ahead, for the offsets up to `behind` and `ahead` whose trace lies in
// the profile for some trace of the block.
struct Reach {
    std::size_t behind, ahead;
    Reach(std::size_t k0, std::size_t width, std::size_t n_traces, std::size_t max_offset)
        : behind(std::min(max_offset, k0 + width - 1)), ahead(std::min(max_offset, n_traces - 1 - k0)) {}
};

// Fills the slab with the traces block k0 … k0 + width − 1 reads: slab column c holds
// trace k0 − behind + c.
void fill_slab(const ProfileView& input, CopyStrip copy_strip, std::size_t k0, std::size_t width, Reach reach,
               std::size_t row_length, Slab& slab);

}  // namespace orvek::dsp::migration
