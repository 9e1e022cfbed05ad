// Magnetometry grid reader: GRD header text and the zigzag-corrected DAT grid.
#include "parser/magnetometry.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "core/checked.hpp"
#include "core/failure.hpp"
#include "core/messages.hpp"
#include "parser/key_value.hpp"

namespace orvek {

namespace {

// A line splits at its first " ", ":" or "=", whichever stands first (a tab does not
// split, and in "ROWS = 3" the value is "= 3"); "#" and "//" start comments; a line
// with an empty key or value is skipped; a value that does not convert fails the text.
constexpr std::string_view kGrdComments[] = {"#", "//"};
constexpr text::SeparatorRank kGrdSeparators[] = {{" :="}};
constexpr text::KeyValueRules kGrdRules{kGrdComments, kGrdSeparators, true, text::BadValue::fail};

// Grid software of different makers names the same setting differently.
constexpr text::SettingRow<GrdHeader> kGrdRows[] = {
    {"NR", &GrdHeader::rows},
    {"ROWS", &GrdHeader::rows},
    {"GRID_ROWS", &GrdHeader::rows},
    {"NC", &GrdHeader::columns},
    {"COLS", &GrdHeader::columns},
    {"GRID_COLS", &GrdHeader::columns},
    {"DX", &GrdHeader::cell_size_m},
    {"DY", &GrdHeader::cell_size_m},
    {"CELL_SIZE", &GrdHeader::cell_size_m},
    {"XE", &GrdHeader::origin_easting},
    {"ORIGIN_EASTING", &GrdHeader::origin_easting},
    {"YN", &GrdHeader::origin_northing},
    {"ORIGIN_NORTHING", &GrdHeader::origin_northing},
    {"ANGLE", &GrdHeader::rotation_deg},
    {"ROTATION", &GrdHeader::rotation_deg},
    {"ZIGZAG", &GrdHeader::zigzag},
};

// Reverses the 16-bit values of one row in place, swapping from both ends: blocks of
// eight values at a time (the compiler turns the fixed permutation into shuffles), then
// the middle one by one. Values keep their two bytes; only their order changes.
void reverse_row(std::uint8_t* row, std::uint64_t columns) {
    constexpr std::size_t kBlock = 8;
    std::size_t left = 0;
    std::size_t right = static_cast<std::size_t>(columns);  // one past the last value
    while (right - left >= 2 * kBlock) {
        std::uint16_t head[kBlock];
        std::uint16_t tail[kBlock];
        std::memcpy(head, row + 2 * left, sizeof head);
        std::memcpy(tail, row + 2 * (right - kBlock), sizeof tail);
        std::uint16_t new_head[kBlock];
        std::uint16_t new_tail[kBlock];
        for (std::size_t k = 0; k < kBlock; ++k) {
            new_head[k] = tail[kBlock - 1 - k];
            new_tail[k] = head[kBlock - 1 - k];
        }
        std::memcpy(row + 2 * left, new_head, sizeof new_head);
        std::memcpy(row + 2 * (right - kBlock), new_tail, sizeof new_tail);
        left += kBlock;
        right -= kBlock;
    }
    while (right - left >= 2) {
        --right;
        std::uint16_t a;
        std::uint16_t b;
        std::memcpy(&a, row + 2 * left, 2);
        std::memcpy(&b, row + 2 * right, 2);
        std::memcpy(row + 2 * left, &b, 2);
        std::memcpy(row + 2 * right, &a, 2);
        ++left;
    }
}

// 2 × rows × columns, refused when it does not fit 64 bits (or the address space).
std::size_t grid_bytes(const GrdHeader& header) {
    std::optional<std::uint64_t> size = checked_mul(header.rows, header.columns);
    if (size) size = checked_mul(*size, 2);
    if (!size || *size > SIZE_MAX) throw Failure(fill(message::kGrdTooLarge, header.rows, header.columns));
    return static_cast<std::size_t>(*size);
}

}  // namespace

GrdHeader read_grd_header(std::string_view grd_text) {
    GrdHeader header;
    text::read_key_values(grd_text, kGrdRules, kGrdRows, header);
    if (header.rows == 0 || header.columns == 0) throw Failure(message::kGrdMissingSize);
    // Settled here, before the DAT file is opened: no DAT file can hold such a grid.
    grid_bytes(header);
    return header;
}

GrdHeader read_grd(ByteSource& source) {
    return read_grd_header(read_text(source));
}

Survey read_magnetometry(std::string path, const GrdHeader& header, ByteSource& source) {
    const std::size_t size = grid_bytes(header);
    if (source.size() < size) throw Failure(fill(message::kDatTooSmall, source.size(), size));
    // Only the grid is read; a file that shrank meanwhile is as short as what was read.
    ByteBuffer dat = ByteBuffer::uninitialized(size);
    const std::size_t got = source.read_at(0, dat.span());
    if (got < size) throw Failure(fill(message::kDatTooSmall, got, size));

    const std::size_t row_bytes = static_cast<std::size_t>(header.columns) * 2;
    if (header.zigzag && header.columns > 1) {
        for (std::uint64_t row = 1; row < header.rows; row += 2) {
            reverse_row(dat.data() + row * row_bytes, header.columns);
        }
    }

    Survey survey;
    survey.path = std::move(path);
    survey.format = "magnetometry";
    survey.num_traces = header.rows;
    survey.samples_per_trace = header.columns;
    survey.bits_per_sample = 16;
    survey.channels = 1;
    survey.trace_data = std::move(dat);
    survey.cell_size = header.cell_size_m;
    survey.origin_easting = header.origin_easting;
    survey.origin_northing = header.origin_northing;
    survey.rotation_deg = header.rotation_deg;
    survey.zigzag = header.zigzag;
    return survey;
}

Survey read_magnetometry_files(std::string_view dat_path, std::string_view grd_path) {
    const GrdHeader header = [&] {
        FileSource grd(grd_path);
        return read_grd(grd);
    }();
    FileSource dat(dat_path);
    return read_magnetometry(std::string(dat_path), header, dat);
}

}  // namespace orvek
