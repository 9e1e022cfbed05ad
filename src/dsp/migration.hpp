// Kirchhoff migration of a radar profile under a constant velocity, in 64-bit arithmetic.
//
// For every output point (trace k, sample l) with two-way time t0 = l × dt > 0, the
// traces j = k − A … k + A of the profile (clipped to it) are visited in increasing j.
// Trace j contributes its amplitude at the diffraction travel time
//     h = 2 × (|j − k| × trace_spacing_m) / v,   τ = sqrt(h² + t0²) / dt   (in samples)
// linearly interpolated, f × D[j][i0 + 1] + (1 − f) × D[j][i0] with i0 = ⌊τ⌋, f = τ − i0,
// when 0 ≤ τ < n_samples − 1 (a τ that is not a number is not used). The output is the
// sum of the used contributions divided by their number (by 1 when there is none).
// v = velocity_m_ns × 1e9 m/s, dt = sample_interval_ns × 1e-9 s. No value is checked:
// zero or negative parameters give zeros or the results of these formulas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/parallel.hpp"
#include "dsp/profile_view.hpp"

namespace orvek::dsp {

struct MigrationParameters {
    double velocity_m_ns = 0.1;
    double sample_interval_ns = 0.1;
    double trace_spacing_m = 0.05;
    std::uint64_t aperture_traces = 30;
};

// Migrates `input` into `output`: n_traces × n_samples doubles, C-ordered, which the
// caller has zero-filled. Reads the input in place and never writes it; elements other
// than native float64 are taken as float64 by the rule of profile_view.hpp. Its scratch
// memory is the travel-time tables, shared by the threads, and for each thread a
// sample-major copy of the traces that one block of output traces reads (n_samples ×
// (block + 2 × aperture) doubles), all freed when the call ends. Output traces are split
// across `threading`'s threads in blocks; the result does not depend on their number.
// Runs on the active instruction set (core/isa.hpp); every one gives the same bits.
// Throws std::bad_alloc when that memory cannot be had and Stopped when
// `threading.keep_going` says so.
void kirchhoff_migration(const ProfileView& input, const MigrationParameters& parameters, double* output,
                         const Threading& threading);
// The same on the calling thread alone.
void kirchhoff_migration(const ProfileView& input, const MigrationParameters& parameters, double* output);

}  // namespace orvek::dsp
