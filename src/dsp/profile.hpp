// Whole profiles at once: every routine of the trace filters and of deconvolution run
// over all traces of a profile, split across threads, each output trace bit for bit
// what the per-trace routine returns for that trace.
//
// The input is read in place through its view (any element type, strides and byte
// order; see profile_view.hpp) and never written. `output` is n_traces × n_samples
// values, C-ordered, not overlapping the input. Each thread keeps scratch of about one
// trace (a few times a group of 8 or 16 traces for dewow and AGC, a block of traces for
// deconvolution) and frees it when the call ends. Throws
// Stopped when `threading.keep_going` says so, std::bad_alloc when scratch cannot be had.
#pragma once

#include <cstdint>

#include "dsp/migration.hpp"
#include "dsp/parallel.hpp"
#include "dsp/profile_view.hpp"

namespace orvek::dsp {

// Row i: apply_dewow / apply_agc of trace i taken as float32.
void profile_dewow(const ProfileView& input, std::uint64_t window_size, float* output,
                   const Threading& threading);
void profile_agc(const ProfileView& input, std::uint64_t window_size, float* output,
                 const Threading& threading);
// Row i: apply_sec_gain of trace i; the gain curve is computed once for the call.
void profile_sec_gain(const ProfileView& input, float sample_rate, float alpha, float* output,
                      const Threading& threading);
// Row i: apply_bandpass of trace i; the transform is planned once for the call.
void profile_bandpass(const ProfileView& input, float sample_rate, float low_cut, float high_cut,
                      float* output, const Threading& threading);
// Row i: trace i of gapped_deconvolution (spiking for a gap of 0 or 1) over the profile
// taken as float64. An effective operator length of 0 on a non-empty profile is the
// InternalFault of the per-trace routine; callers check it first.
void profile_deconvolution(const ProfileView& input, std::size_t operator_length, std::size_t gap,
                           double pre_whitening, double* output, const Threading& threading);

}  // namespace orvek::dsp
