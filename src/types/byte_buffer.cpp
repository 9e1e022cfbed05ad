// Allocation of owned byte blocks.
#include "types/byte_buffer.hpp"

#include "core/failure.hpp"
#include "core/messages.hpp"

namespace orvek {

namespace {
[[noreturn, gnu::cold]] void fail_allocation(std::size_t size) {
    throw Failure(fill(message::kCannotAllocate, size));
}
}  // namespace

ByteBuffer ByteBuffer::uninitialized(std::size_t size) {
    // A zero size returns the default buffer, which holds a null pointer and makes no allocation,
    // so a null from malloc below always means the allocation failed.
    if (size == 0) return {};
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (p == nullptr) fail_allocation(size);
    return {p, size};
}

ByteBuffer ByteBuffer::zeroed(std::size_t size) {
    if (size == 0) return {};
    // calloc with an element size of 1 gives `size` zero bytes without writing every page, as a
    // malloc followed by memset would.
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (p == nullptr) fail_allocation(size);
    return {p, size};
}

}  // namespace orvek
