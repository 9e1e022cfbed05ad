// DZT reader: decodes the fixed little-endian header fields in file order and derives
// the data offset and the trace count from them and the file's length.
#include "parser/dzt.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "core/failure.hpp"
#include "core/field.hpp"
#include "core/messages.hpp"

namespace orvek {

namespace {

// The little-endian header fields, in file order. The block at 30 is not interpreted,
// but a header must hold it whole.
namespace dzt_header {
inline constexpr Field tag{0, 2, FieldType::unsigned_integer, "tag"};
inline constexpr Field data{2, 2, FieldType::signed_integer, "data field"};
inline constexpr Field samples{4, 2, FieldType::signed_integer, "sample count"};
inline constexpr Field bits{6, 2, FieldType::signed_integer, "bit depth"};
inline constexpr Field zero{8, 2, FieldType::unsigned_integer, "zero field"};
inline constexpr Field scans_per_second{10, 4, FieldType::float32, "scans per second"};
inline constexpr Field scans_per_meter{14, 4, FieldType::float32, "scans per metre"};
inline constexpr Field marks{18, 4, FieldType::unsigned_integer, "marks field"};
inline constexpr Field position_ns{22, 4, FieldType::float32, "position"};
inline constexpr Field range_ns{26, 4, FieldType::float32, "range"};
inline constexpr Field block{30, 22, FieldType::reserved, "reserved block"};
inline constexpr Field channels{52, 2, FieldType::signed_integer, "channel count"};
}  // namespace dzt_header

constexpr Field kDztHeader[] = {
    dzt_header::tag,
    dzt_header::data,
    dzt_header::samples,
    dzt_header::bits,
    dzt_header::zero,
    dzt_header::scans_per_second,
    dzt_header::scans_per_meter,
    dzt_header::marks,
    dzt_header::position_ns,
    dzt_header::range_ns,
    dzt_header::block,
    dzt_header::channels,
};
// Back to back from byte 0 to the end of the header: a header that holds the last
// field holds them all.
static_assert([] {
    std::size_t end = 0;
    for (const Field& field : kDztHeader) {
        if (field.offset != end) return false;
        end = field.end();
    }
    return end == kDztHeaderBytes;
}());

// The data field counts 1024-byte blocks when it is below 1024; from 1024 on it is the
// byte offset itself. Samples never start before byte 1024.
constexpr std::int64_t kDztBlock = 1024;

[[noreturn, gnu::cold]] void fail_early_end(const Field& field, std::span<const std::uint8_t> header) {
    const std::span<const std::uint8_t> remaining =
        field.offset < header.size() ? header.subspan(field.offset) : std::span<const std::uint8_t>();
    const std::string details =
        fill(message::kDztEarlyEnd, field.name, field.offset, field.width, decimal_list(remaining));
    throw Failure(fill(message::kDztHeader, details));
}

// The fields are checked in file order, so the first one the header cannot hold is the
// one the message names.
void check_header(std::span<const std::uint8_t> header) {
    for (const Field& field : kDztHeader) {
        if (!field.fits(header.size())) fail_early_end(field, header);
    }
}

}  // namespace

Survey read_dzt(std::string_view path, ByteSource& source) {
    // The header and the length are all that is read, whatever the file's size.
    const std::uint64_t file_size = source.size();
    std::uint8_t bytes[kDztHeaderBytes];
    const std::size_t wanted =
        file_size < kDztHeaderBytes ? static_cast<std::size_t>(file_size) : kDztHeaderBytes;
    const std::size_t got = source.read_at(0, std::span(bytes, wanted));
    check_header(std::span<const std::uint8_t>(bytes, got));
    constexpr FieldReader header(ByteOrder::little);
    const std::int16_t bits = header.read16(bytes, dzt_header::bits);
    const std::int16_t samples = header.read16(bytes, dzt_header::samples);
    const std::int16_t channels = header.read16(bytes, dzt_header::channels);
    const float range_ns = header.read_f32(bytes, dzt_header::range_ns);
    const std::int64_t data = header.read16(bytes, dzt_header::data);

    // A negative data field gives a negative E, which as unsigned lies far beyond any
    // file: such a record has no traces.
    const std::int64_t e = data < kDztBlock ? data * kDztBlock : data;
    const std::uint64_t data_offset =
        std::max(static_cast<std::uint64_t>(e), static_cast<std::uint64_t>(kDztBlock));

    // Bytes per sample truncate toward zero (12 bits give 1, -8 bits give -1); the
    // product of three 16-bit values cannot overflow 64 bits.
    const std::int64_t bytes_per_sample = bits / 8;
    const std::int64_t trace_size = std::int64_t{samples} * channels * bytes_per_sample;
    std::uint64_t num_traces = 0;
    if (trace_size > 0 && file_size > data_offset) {
        num_traces = (file_size - data_offset) / static_cast<std::uint64_t>(trace_size);
    }

    Survey survey;
    survey.path = std::string(path);
    survey.format = "dzt";
    survey.num_traces = num_traces;
    survey.samples_per_trace = static_cast<std::uint64_t>(samples);
    survey.bits_per_sample = static_cast<std::uint8_t>(bits & 0xFF);
    survey.format_code = 0;
    survey.measurement_system = 0;
    survey.sample_interval_ns = range_ns / static_cast<float>(samples);
    survey.traces_per_second = header.read_f32(bytes, dzt_header::scans_per_second);
    survey.traces_per_meter = header.read_f32(bytes, dzt_header::scans_per_meter);
    survey.time_zero_ns = header.read_f32(bytes, dzt_header::position_ns);
    survey.time_window_ns = range_ns;
    survey.channels = static_cast<std::uint16_t>(channels);
    survey.header_offset = data_offset;
    return survey;
}

Survey read_dzt_file(std::string_view path) {
    FileSource file(path);
    return read_dzt(path, file);
}

}  // namespace orvek
