// The memory source and the whole-source reads shared by the readers.
#include "io/byte_source.hpp"

#include <cstring>
#include <limits>

#include "core/failure.hpp"
#include "core/messages.hpp"
#include "core/utf8.hpp"

namespace orvek {

// An offset at or past the end yields 0. Otherwise it copies the smaller of the request and what
// remains: a 10-byte source read at offset 8 into 5 bytes copies 2.
std::size_t MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> destination) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t available = bytes_.size() - static_cast<std::size_t>(offset);
    const std::size_t count = destination.size() < available ? destination.size() : available;
    if (count != 0) std::memcpy(destination.data(), bytes_.data() + offset, count);
    return count;
}

ByteBuffer read_all(ByteSource& source) {
    const std::uint64_t size = source.size();
    // Sizes above half the largest size_t are refused before anything is allocated.
    if (size > std::numeric_limits<std::size_t>::max() / 2) throw Failure(message::kFileTooLarge);
    ByteBuffer buffer = ByteBuffer::uninitialized(static_cast<std::size_t>(size));
    // Shrinks to the count actually read, so a file truncated after its size was taken gives a
    // shorter buffer.
    buffer.shrink(source.read_at(0, buffer.span()));
    return buffer;
}

std::string read_text(ByteSource& source) {
    const ByteBuffer bytes = read_all(source);
    // The whole buffer is checked before the string is built; read_all's failures pass through.
    if (!is_valid_utf8(bytes.span())) throw Failure(message::kInvalidUtf8);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace orvek
