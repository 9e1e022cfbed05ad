// Kirchhoff migration's scratch memory (see migration_scratch.hpp): filling a slab from
// the profile and writing tiles of results to the output.
#include "dsp/migration_scratch.hpp"

#include <algorithm>
#include <cstring>

#ifdef ORVEK_X86_PATHS
#include <immintrin.h>
#endif

namespace orvek::dsp::migration {

void copy_strip_portable(const ProfileView& input, std::size_t i0, std::size_t j_begin, std::size_t j_end,
                         double* rows, std::size_t row_length) {
    // The last strip may be short. For example, with 20 samples and i0 = 16, only 4 rows are
    // copied.
    const std::size_t count = std::min<std::size_t>(8, input.n_samples - i0);
    const unsigned char* sample = input.data + static_cast<std::ptrdiff_t>(i0) * input.sample_stride;
    for (std::size_t j = j_begin; j < j_end; ++j) {
        const unsigned char* at = sample + static_cast<std::ptrdiff_t>(j) * input.trace_stride;
        for (std::size_t q = 0; q < count; ++q)
            std::memcpy(rows + q * row_length + (j - j_begin),
                        at + static_cast<std::ptrdiff_t>(q) * input.sample_stride, sizeof(double));
    }
}

// The tile is sample-major: tile[t × width + q] is sample l0 + t of trace k0 + q. The output is
// trace-major.
void write_tile_portable(const double* tile, std::size_t width, std::size_t k0, std::size_t l0,
                         std::size_t n_traces, std::size_t n_samples, double* output) {
    // Traces beyond n_traces and samples beyond n_samples are not written.
    const std::size_t traces = std::min(width, n_traces - k0),
                      samples = std::min<std::size_t>(8, n_samples - l0);
    for (std::size_t q = 0; q < traces; ++q)
        for (std::size_t t = 0; t < samples; ++t) output[(k0 + q) * n_samples + l0 + t] = tile[t * width + q];
}

void fill_slab(const ProfileView& input, CopyStrip copy_strip, std::size_t k0, std::size_t width, Reach reach,
               std::size_t row_length, Slab& slab) {
    const std::size_t n = input.n_traces, m = input.n_samples;
    // `first` is k0 − behind clipped at trace 0, and `end` is one past the last trace inside the
    // profile. For example, with k0 = 0 and behind = 7, first = 0 and zeros_before = 7.
    const std::size_t first = k0 - std::min(k0, reach.behind);  // the first trace inside the profile
    const std::size_t end = std::min(n, k0 + width + reach.ahead);
    const std::size_t zeros_before = first - (k0 - reach.behind),
                      columns = width + reach.behind + reach.ahead;
    const std::size_t zeros_after = columns - zeros_before - (end - first);
    double* const column = slab.rows + zeros_before;  // trace `first` in row 0
    // Only clipped columns are zeroed. Columns inside the profile are all overwritten below.
    if (zeros_before + zeros_after > 0)
        for (std::size_t i = 0; i < m; ++i) {
            std::fill_n(slab.rows + i * row_length, zeros_before, 0.0);
            std::fill_n(column + i * row_length + (end - first), zeros_after, 0.0);
        }
    // load_trace converts one trace into slab.trace, and it is then written down its column with
    // stride row_length.
    if (!input.native_float64()) {  // other elements: each trace converted, then spread down its column
        slab.trace.resize(m);
        for (std::size_t j = first; j < end; ++j) {
            load_trace(input, j, slab.trace.data());
            for (std::size_t i = 0; i < m; ++i) column[i * row_length + (j - first)] = slab.trace[i];
        }
    } else if (input.trace_stride ==
               sizeof(double)) {  // a sample of consecutive traces is contiguous: whole rows
        // With trace_stride equal to one double, sample i of consecutive traces is contiguous, so
        // each slab row takes a single memcpy.
        const unsigned char* trace = input.data + static_cast<std::ptrdiff_t>(first) * input.trace_stride;
        for (std::size_t i = 0; i < m; ++i)
            std::memcpy(column + i * row_length, trace + static_cast<std::ptrdiff_t>(i) * input.sample_stride,
                        (end - first) * sizeof(double));
    } else {
        // The vector strip copies load consecutive samples of a trace, so they need a sample
        // stride of one double. Any other stride takes the portable copy.
        if (input.sample_stride != sizeof(double)) copy_strip = copy_strip_portable;
        for (std::size_t i0 = 0; i0 < m; i0 += 8)
            copy_strip(input, i0, first, end, column + i0 * row_length, row_length);
    }
}

#ifdef ORVEK_X86_PATHS
namespace {

// Transposes of 4 × 4 and 8 × 8 doubles: row r of `in` becomes column r of `out`.
__attribute__((target("avx2"), always_inline)) inline void transpose(const __m256d (&in)[4],
                                                                     __m256d (&out)[4]) {
    // unpacklo and unpackhi pair elements of rows 0 and 1, giving t0 = (a0, b0, a2, b2) and t1 =
    // (a1, b1, a3, b3); rows 2 and 3 are paired the same way.
    const __m256d t0 = _mm256_unpacklo_pd(in[0], in[1]), t1 = _mm256_unpackhi_pd(in[0], in[1]);
    const __m256d t2 = _mm256_unpacklo_pd(in[2], in[3]), t3 = _mm256_unpackhi_pd(in[2], in[3]);
    // Selector 0x20 joins the low 128-bit halves, giving out[0] = (a0, b0, c0, d0). Selector 0x31
    // joins the high halves, giving out[2] = (a2, b2, c2, d2).
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

__attribute__((target("avx512f"), always_inline)) inline void transpose(const __m512d (&in)[8],
                                                                        __m512d (&out)[8]) {
    __m512d t[8], u[8];
    // Three rounds interleave pairs of rows at growing grain: single elements, then pairs, then
    // halves. Indices of 8 and above take from the second operand.
    const __m512i even = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
    const __m512i odd = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
    for (int r = 0; r < 8; r += 2) {
        // t[r] gets (a0, b0, a2, b2, a4, b4, a6, b6), and t[r + 1] gets the odd elements.
        t[r] = _mm512_permutex2var_pd(in[r], even, in[r + 1]);
        t[r + 1] = _mm512_permutex2var_pd(in[r], odd, in[r + 1]);
    }
    const __m512i low_pairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i high_pairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    for (int r = 0; r < 8; r += 4) {
        // u[r] gets (a0, b0, c0, d0, a4, b4, c4, d4).
        u[r] = _mm512_permutex2var_pd(t[r], low_pairs, t[r + 2]);
        u[r + 1] = _mm512_permutex2var_pd(t[r + 1], low_pairs, t[r + 3]);
        u[r + 2] = _mm512_permutex2var_pd(t[r], high_pairs, t[r + 2]);
        u[r + 3] = _mm512_permutex2var_pd(t[r + 1], high_pairs, t[r + 3]);
    }
    const __m512i low_halves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i high_halves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    for (int r = 0; r < 4; ++r) {
        // out[r] joins the low halves of u[r] and u[r + 4] into the whole column r.
        out[r] = _mm512_permutex2var_pd(u[r], low_halves, u[r + 4]);
        out[r + 4] = _mm512_permutex2var_pd(u[r], high_halves, u[r + 4]);
    }
}

}  // namespace

ORVEK_TARGET_AVX2 void copy_strip_avx2(const ProfileView& input, std::size_t i0, std::size_t j_begin,
                                       std::size_t j_end, double* rows, std::size_t row_length) {
    // A strip shorter than 8 samples goes whole to the portable copy.
    if (input.n_samples - i0 < 8) return copy_strip_portable(input, i0, j_begin, j_end, rows, row_length);
    const unsigned char* sample = input.data + static_cast<std::ptrdiff_t>(i0) * input.sample_stride;
    std::size_t j0 = j_begin;
    for (; j0 + 4 <= j_end; j0 += 4)
        for (std::size_t q0 = 0; q0 < 8; q0 += 4) {
            __m256d in[4], out[4];
            for (std::size_t j = 0; j < 4; ++j)
                in[j] = _mm256_loadu_pd(reinterpret_cast<const double*>(
                    sample + static_cast<std::ptrdiff_t>(j0 + j) * input.trace_stride + q0 * sizeof(double)));
            transpose(in, out);
            for (std::size_t q = 0; q < 4; ++q)
                _mm256_storeu_pd(rows + (q0 + q) * row_length + (j0 - j_begin), out[q]);
        }
    // The last traces, fewer than 4, are copied one by one starting at column j0 − j_begin.
    copy_strip_portable(input, i0, j0, j_end, rows + (j0 - j_begin), row_length);
}

ORVEK_TARGET_AVX2 void write_tile_avx2(const double* tile, std::size_t width, std::size_t k0, std::size_t l0,
                                       std::size_t n_traces, std::size_t n_samples, double* output) {
    // Only a tile that lies wholly inside the profile is transposed.
    if (n_samples - l0 < 8 || n_traces - k0 < width)
        return write_tile_portable(tile, width, k0, l0, n_traces, n_samples, output);
    for (std::size_t q0 = 0; q0 < width; q0 += 4)
        for (std::size_t t0 = 0; t0 < 8; t0 += 4) {
            __m256d in[4], out[4];
            // The aligned load needs each tile row 32-byte aligned and width a multiple of 4.
            for (std::size_t t = 0; t < 4; ++t) in[t] = _mm256_load_pd(tile + (t0 + t) * width + q0);
            transpose(in, out);
            for (std::size_t q = 0; q < 4; ++q)
                _mm256_storeu_pd(output + (k0 + q0 + q) * n_samples + l0 + t0, out[q]);
        }
}

ORVEK_TARGET_AVX512 void copy_strip_avx512(const ProfileView& input, std::size_t i0, std::size_t j_begin,
                                           std::size_t j_end, double* rows, std::size_t row_length) {
    if (input.n_samples - i0 < 8) return copy_strip_portable(input, i0, j_begin, j_end, rows, row_length);
    const unsigned char* sample = input.data + static_cast<std::ptrdiff_t>(i0) * input.sample_stride;
    std::size_t j0 = j_begin;
    // One 8 × 8 transpose covers 8 traces of the whole strip.
    for (; j0 + 8 <= j_end; j0 += 8) {
        __m512d in[8], out[8];
        for (std::size_t j = 0; j < 8; ++j)
            in[j] = _mm512_loadu_pd(sample + static_cast<std::ptrdiff_t>(j0 + j) * input.trace_stride);
        transpose(in, out);
        for (std::size_t q = 0; q < 8; ++q) _mm512_storeu_pd(rows + q * row_length + (j0 - j_begin), out[q]);
    }
    // The last traces, fewer than 8, are copied one by one starting at column j0 − j_begin.
    copy_strip_portable(input, i0, j0, j_end, rows + (j0 - j_begin), row_length);
}

ORVEK_TARGET_AVX512 void write_tile_avx512(const double* tile, std::size_t width, std::size_t k0,
                                           std::size_t l0, std::size_t n_traces, std::size_t n_samples,
                                           double* output) {
    if (n_samples - l0 < 8 || n_traces - k0 < width)
        return write_tile_portable(tile, width, k0, l0, n_traces, n_samples, output);
    for (std::size_t q0 = 0; q0 < width; q0 += 8) {
        __m512d in[8], out[8];
        // The aligned load needs each tile row 64-byte aligned and width a multiple of 8.
        for (std::size_t t = 0; t < 8; ++t) in[t] = _mm512_load_pd(tile + t * width + q0);
        transpose(in, out);
        for (std::size_t q = 0; q < 8; ++q) _mm512_storeu_pd(output + (k0 + q0 + q) * n_samples + l0, out[q]);
    }
}
#endif

}  // namespace orvek::dsp::migration
