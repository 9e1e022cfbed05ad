// MALA RD3/RD7 reader: RAD header text and the raw sample copy.
#include "parser/mala.hpp"

#include <optional>
#include <utility>

#include "core/checked.hpp"
#include "core/failure.hpp"
#include "core/messages.hpp"
#include "parser/key_value.hpp"

namespace orvek {

namespace {

// Instruments write "KEY=VALUE", "KEY:VALUE" and "KEY VALUE"; an "=" anywhere wins
// over a ":", and both win over white space, so that a key with a blank in it ("LAST
// TRACE") is whole on "=" and ":" lines. Only "#" starts a comment (";" does not), and
// a value that does not convert clears its setting rather than keeping an earlier one.
constexpr std::string_view kRadComments[] = {"#"};
constexpr text::SeparatorRank kRadSeparators[] = {{"="}, {":"}, {"", true}};
constexpr text::KeyValueRules kRadRules{kRadComments, kRadSeparators, false, text::BadValue::zero};

// "UNITS", "STACKS", "FREQUENCY", "POSITION" and "INTERVAL" appear in every RAD file
// but nothing of the record comes from them, so they are left out like any other key.
constexpr text::SettingRow<RadHeader> kRadRows[] = {
    {"SAMPLES", &RadHeader::samples_per_trace},
    {"LAST TRACE", &RadHeader::num_traces},
    {"CHANNELS", &RadHeader::channels},
    {"TIMEWINDOW", &RadHeader::time_window_ns},
};

[[noreturn, gnu::cold]] void fail_data_size(const RadHeader& header, unsigned bytes_per_sample) {
    throw Failure(fill(message::kRadTooLarge, header.num_traces, header.samples_per_trace, bytes_per_sample));
}

}  // namespace

RadHeader read_rad_header(std::string_view rad_content) {
    RadHeader header;
    text::read_key_values(rad_content, kRadRules, kRadRows, header);
    if (header.channels < 2) header.channels = 1;
    if (header.samples_per_trace == 0 || header.num_traces == 0) throw Failure(message::kRadCountsZero);
    return header;
}

Survey read_mala(std::string path, const RadHeader& header, bool is_rd7, ByteSource& data) {
    const unsigned bytes_per_sample = is_rd7 ? 4 : 2;
    std::optional<std::uint64_t> size = checked_mul(header.num_traces, header.samples_per_trace);
    if (size) size = checked_mul(*size, bytes_per_sample);
    if (!size || *size > SIZE_MAX) fail_data_size(header, bytes_per_sample);

    Survey survey;
    survey.path = std::move(path);
    survey.format = is_rd7 ? "mala_rd7" : "mala_rd3";
    survey.num_traces = header.num_traces;
    survey.samples_per_trace = header.samples_per_trace;
    survey.bits_per_sample = static_cast<std::uint8_t>(8 * bytes_per_sample);
    survey.channels = header.channels;
    survey.time_window_ns = header.time_window_ns;
    survey.sample_interval_ns = header.time_window_ns / static_cast<float>(header.samples_per_trace);

    // A file shorter than the header says is padded with zeros: calloc'd pages that no
    // file byte lands on are never written, so a wild claimed size costs address space.
    survey.trace_data = ByteBuffer::zeroed(static_cast<std::size_t>(*size));
    // A file that shrinks meanwhile reads short: what is gone stays zero as well.
    const std::uint64_t available = data.size() < *size ? data.size() : *size;
    data.read_at(0, survey.trace_data.span().first(static_cast<std::size_t>(available)));
    return survey;
}

Survey read_mala_file(std::string_view path, std::string_view rad_content, bool is_rd7) {
    const RadHeader header = read_rad_header(rad_content);
    FileSource data(path);
    return read_mala(std::string(path), header, is_rd7, data);
}

}  // namespace orvek
