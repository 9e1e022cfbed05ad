// DT1 reader: traces of a DT1 radar file, laid out by the settings of its HD text.
//
// A DT1 file is a plain run of traces, each a 128-byte trace header followed by its
// samples; how many samples and how wide comes only from the HD text. The record
// keeps the sample bytes of all traces back to back, headers removed, and three words
// of every trace header in the per-trace arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "io/byte_source.hpp"
#include "types/survey.hpp"

namespace orvek {

inline constexpr std::size_t kDt1TraceHeaderBytes = 128;

// The settings an HD text gives (after its defaults), or all zero without a text.
struct Dt1Settings {
    std::uint64_t samples_per_trace = 0;
    std::uint8_t bits_per_sample = 0;
    std::uint16_t channels = 0;
    float time_window_ns = 0.0f;
    float time_zero_ns = 0.0f;
};

// Reads the HD text line by line: lines without "=", unknown keys and values that do
// not convert are ignored, a later line that converts wins. No text (nullopt) gives
// all zeros; a text, even an empty one, gets the defaults 512 samples, 16 bits and at
// least 1 channel.
Dt1Settings read_hd_settings(std::optional<std::string_view> hd_content);

// Reads the DT1 file in `source`: each trace's header words and samples go straight to
// the record, the file is walked once. Throws Failure message::kDt1TooSmall (fewer
// than 144 bytes, checked before the HD text is read) or message::kDt1NoTraces (not
// even one whole trace, or a trace size beyond 64 bits). A source
// that runs out early (a file truncated while it is read) gives the record of the
// bytes that were there.
Survey read_dt1(std::string_view path, ByteSource& source, std::optional<std::string_view> hd_content);

// The same from the file at `path`.
Survey read_dt1_file(std::string_view path, std::optional<std::string_view> hd_content);

}  // namespace orvek
