// DZT reader: the geometry of a DZT radar file from its 54-byte header and its length.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/byte_source.hpp"
#include "types/survey.hpp"

namespace orvek {

// Bytes of the header that the reader decodes; nothing after them is read.
inline constexpr std::size_t kDztHeaderBytes = 54;

// Decodes the header (the first kDztHeaderBytes of `source`, nothing after them) and
// the length of `source` into a record with format "dzt", `path` stored as given and
// no samples: the caller maps them from `header_offset`. A header shorter than 54
// bytes throws Failure message::kDztHeader, whose details (message::kDztEarlyEnd) list
// the bytes that remained for the field that did not fit. No header value is validated.
Survey read_dzt(std::string_view path, ByteSource& source);

// The same from the file at `path`.
Survey read_dzt_file(std::string_view path);

}  // namespace orvek
