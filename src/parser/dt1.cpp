// DT1 reader: HD settings, the trace layout they give, and the walk over the traces.
#include "parser/dt1.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core/checked.hpp"
#include "core/failure.hpp"
#include "core/field.hpp"
#include "core/messages.hpp"
#include "parser/key_value.hpp"

namespace orvek {

namespace {

// ---- HD text ---------------------------------------------------------------------

// "KEY = VALUE" lines, "#" and ";" start comments, and a value that does not convert
// leaves its setting as it was: a later line that converts wins.
constexpr std::string_view kHdComments[] = {"#", ";"};
constexpr text::SeparatorRank kHdSeparators[] = {{"="}};
constexpr text::KeyValueRules kHdRules{kHdComments, kHdSeparators, false, text::BadValue::keep};

// Real HD files spell their settings in words with spaces ("NUMBER OF PTS/TRC",
// "TOTAL TIME WINDOW"); older writers run the words together. Both are read; any
// other spaced spelling matches nothing. Keys without a setting are recognised but
// change nothing: the trace count always comes from the file length.
constexpr text::SettingRow<Dt1Settings> kHdRows[] = {
    {"NUMBEROFPTS", &Dt1Settings::samples_per_trace},
    {"NUMBEROFPOINTS", &Dt1Settings::samples_per_trace},
    {"NUMBER OF PTS/TRC", &Dt1Settings::samples_per_trace},
    {"BITSPERSAMPLE", &Dt1Settings::bits_per_sample},
    {"BITS_PER_SAMPLE", &Dt1Settings::bits_per_sample},
    {"NUMBEROFCHANNELS", &Dt1Settings::channels},
    {"TIMEWINDOW", &Dt1Settings::time_window_ns},
    {"TOTAL TIME WINDOW", &Dt1Settings::time_window_ns},
    {"PULLDELAY", &Dt1Settings::time_zero_ns},
    {"NUMBEROFTRACES", text::kNoSetting},
    {"NUMBER OF TRACES", text::kNoSetting},
    {"SURVEYNAME", text::kNoSetting},
    {"TRANSMITRATE", text::kNoSetting},
};

constexpr std::uint64_t kDefaultSamplesPerTrace = 512;
constexpr std::uint8_t kDefaultBitsPerSample = 16;

// ---- trace layout ----------------------------------------------------------------

// The words of the 128-byte little-endian trace header that the record keeps: DT1
// trace headers carry the position in their second word, the topography in the fourth
// and the time-zero adjustment in the twenty-first, all taken bit for bit.
namespace dt1_trace_header {
inline constexpr Field position_m{4, 4, FieldType::float32};
inline constexpr Field elevation_m{12, 4, FieldType::float32};
inline constexpr Field time_zero_ns{80, 4, FieldType::float32};
}  // namespace dt1_trace_header
static_assert(dt1_trace_header::time_zero_ns.fits(kDt1TraceHeaderBytes));

constexpr std::uint64_t kMinimumFileBytes = 144;

struct Dt1Layout {
    std::uint64_t sample_bytes = 0;  // D: sample bytes per trace
    std::uint64_t stride = 0;        // 128 + D
    std::uint64_t num_traces = 0;
};

// A trace size that does not fit 64 bits cannot fit in any file either.
Dt1Layout layout_for(const Dt1Settings& settings, std::uint64_t file_size) {
    Dt1Layout layout;
    const auto sample_bytes = checked_mul(settings.bits_per_sample / 8u, settings.samples_per_trace);
    if (!sample_bytes) throw Failure(message::kDt1NoTraces);
    const auto stride = checked_add(kDt1TraceHeaderBytes, *sample_bytes);
    if (!stride || *stride > file_size) throw Failure(message::kDt1NoTraces);
    layout.sample_bytes = *sample_bytes;
    layout.stride = *stride;
    layout.num_traces = file_size / *stride;
    return layout;
}

// The record with everything but the per-trace data.
Survey record_for(std::string_view path, const Dt1Settings& settings) {
    Survey survey;
    survey.path = std::string(path);
    survey.format = "dt1";
    survey.samples_per_trace = settings.samples_per_trace;
    survey.bits_per_sample = settings.bits_per_sample;
    survey.channels = settings.channels;
    survey.time_window_ns = settings.time_window_ns;
    survey.time_zero_ns = settings.time_zero_ns;
    survey.sample_interval_ns =
        settings.samples_per_trace == 0
            ? 0.0f
            : settings.time_window_ns / static_cast<float>(settings.samples_per_trace);
    survey.header_offset = 0;
    return survey;
}

// Sizes the per-trace storage of the record for `num_traces` traces. The sample bytes
// of all traces never exceed the file's length, so the product cannot wrap.
void allocate_traces(Survey& survey, const Dt1Layout& layout, std::uint64_t num_traces) {
    survey.num_traces = num_traces;
    survey.trace_data = ByteBuffer::uninitialized(static_cast<std::size_t>(num_traces * layout.sample_bytes));
    try {
        survey.trace_positions.resize(num_traces);
        survey.trace_elevations.resize(num_traces);
        survey.trace_time_zeros.resize(num_traces);
    } catch (const std::bad_alloc&) {
        throw Failure(fill(message::kDt1TraceHeaders, num_traces));
    } catch (const std::length_error&) {
        throw Failure(fill(message::kDt1TraceHeaders, num_traces));
    }
}

void take_trace_header(Survey& survey, std::uint64_t k, const std::uint8_t* header) {
    constexpr FieldReader reader(ByteOrder::little);
    survey.trace_positions[k] = reader.read_f32(header, dt1_trace_header::position_m);
    survey.trace_elevations[k] = reader.read_f32(header, dt1_trace_header::elevation_m);
    survey.trace_time_zeros[k] = reader.read_f32(header, dt1_trace_header::time_zero_ns);
}

}  // namespace

Dt1Settings read_hd_settings(std::optional<std::string_view> hd_content) {
    Dt1Settings settings;
    if (!hd_content) return settings;
    text::read_key_values(*hd_content, kHdRules, kHdRows, settings);
    if (settings.samples_per_trace == 0) settings.samples_per_trace = kDefaultSamplesPerTrace;
    if (settings.bits_per_sample == 0) settings.bits_per_sample = kDefaultBitsPerSample;
    if (settings.channels < 2) settings.channels = 1;
    return settings;
}

Survey read_dt1(std::string_view path, ByteSource& source, std::optional<std::string_view> hd_content) {
    const std::uint64_t file_size = source.size();
    if (file_size < kMinimumFileBytes) throw Failure(message::kDt1TooSmall);
    const Dt1Settings settings = read_hd_settings(hd_content);
    const Dt1Layout layout = layout_for(settings, file_size);

    Survey survey = record_for(path, settings);
    allocate_traces(survey, layout, layout.num_traces);
    const std::size_t stride = static_cast<std::size_t>(layout.stride);
    const std::size_t sample_bytes = static_cast<std::size_t>(layout.sample_bytes);
    std::uint8_t* const samples = survey.trace_data.data();

    // Where the source ends before the traces its length promised, the record keeps
    // what a read of the shorter file would have given.
    const auto keep_only = [&](std::uint64_t kept, std::uint64_t source_end) {
        if (source_end < kMinimumFileBytes) throw Failure(message::kDt1TooSmall);
        if (kept == 0) throw Failure(message::kDt1NoTraces);
        survey.num_traces = kept;
        survey.trace_data.shrink(static_cast<std::size_t>(kept * layout.sample_bytes));
        survey.trace_positions.resize(kept);
        survey.trace_elevations.resize(kept);
        survey.trace_time_zeros.resize(kept);
    };

    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    if (stride > kChunkBytes / 8) {
        // Long traces: the header to a small block, the samples straight to their place.
        std::uint8_t header[kDt1TraceHeaderBytes];
        for (std::uint64_t k = 0; k < layout.num_traces; ++k) {
            const std::uint64_t at = k * layout.stride;
            const std::size_t got_header = source.read_at(at, header);
            const std::size_t got_samples =
                got_header < kDt1TraceHeaderBytes
                    ? 0
                    : source.read_at(at + kDt1TraceHeaderBytes,
                                     std::span(samples + k * sample_bytes, sample_bytes));
            if (got_samples < sample_bytes || got_header < kDt1TraceHeaderBytes) {
                keep_only(k, at + got_header + got_samples);
                break;
            }
            take_trace_header(survey, k, header);
        }
        return survey;
    }

    // Short traces: whole traces a chunk at a time into a block that stays in cache,
    // then each header's words and each trace's samples out of it.
    const std::uint64_t traces_per_chunk = kChunkBytes / stride;
    ByteBuffer chunk = ByteBuffer::uninitialized(
        static_cast<std::size_t>(std::min(traces_per_chunk, layout.num_traces)) * stride);
    for (std::uint64_t first = 0; first < layout.num_traces; first += traces_per_chunk) {
        const std::uint64_t count = std::min(traces_per_chunk, layout.num_traces - first);
        const std::uint64_t at = first * layout.stride;
        const std::size_t got =
            source.read_at(at, chunk.span().first(static_cast<std::size_t>(count) * stride));
        const std::uint64_t whole = got / stride;  // traces of this chunk read whole
        for (std::uint64_t j = 0; j < whole; ++j) {
            const std::uint8_t* trace = chunk.data() + j * stride;
            take_trace_header(survey, first + j, trace);
            if (sample_bytes != 0)
                std::memcpy(samples + (first + j) * sample_bytes, trace + kDt1TraceHeaderBytes, sample_bytes);
        }
        if (whole < count) {
            keep_only(first + whole, at + got);
            break;
        }
    }
    return survey;
}

Survey read_dt1_file(std::string_view path, std::optional<std::string_view> hd_content) {
    FileSource file(path);
    return read_dt1(path, file, hd_content);
}

}  // namespace orvek
