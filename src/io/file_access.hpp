// Operating-system file access: the file byte source (io/byte_source.hpp) and the
// whole-file write. Every failure is a Failure: the system's refusals as SystemFailure
// (message::kOsError), a NUL in a path as message::kNulInPath. Nothing stays open after
// a call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvek {

// Creates or truncates the file and writes `bytes` to it whole.
void write_file(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace orvek
