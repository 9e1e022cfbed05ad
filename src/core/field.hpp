// Fields of fixed-layout binary header blocks: where each lies, how wide it is and how
// its bytes read. A format describes its header blocks once as tables of fields; its
// reader, and its writer where it has one, take every position from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace orvek {

// How the bytes of a field read.
enum class FieldType : std::uint8_t {
    signed_integer,    // two's complement, 2 or 4 bytes
    unsigned_integer,  // 2 or 4 bytes
    float32,           // IEEE-754 binary32, taken bit for bit (NaN and infinities pass through)
    reserved,          // a block the header must hold but nothing interprets
};

// One field of a header block.
struct Field {
    std::uint16_t offset;  // bytes from the start of the block
    std::uint8_t width;    // bytes
    FieldType type;
    std::string_view name = {};  // how a message names the field, where one does

    constexpr std::size_t end() const noexcept { return std::size_t{offset} + width; }
    // Whether a block of `size` bytes holds the whole field.
    constexpr bool fits(std::size_t size) const noexcept { return size >= end(); }
};

// The byte order of a block's fields.
enum class ByteOrder { big, little };

// Reads fields of header blocks in one byte order. `block` points at the start of a
// header block that holds the whole field (Field::fits).
class FieldReader {
public:
    explicit constexpr FieldReader(ByteOrder order) noexcept : order_(order) {}

    // An integer field, sign-extended when it is signed; an unsigned 4-byte field keeps
    // its bit pattern.
    std::int32_t read(const std::uint8_t* block, Field field) const noexcept {
        const std::uint8_t* p = block + field.offset;
        if (field.width == 2) {
            const std::uint16_t raw = order_ == ByteOrder::big ? load_be16(p) : load_le16(p);
            return field.type == FieldType::unsigned_integer ? std::int32_t{raw}
                                                             : std::int32_t{static_cast<std::int16_t>(raw)};
        }
        const std::uint32_t raw = order_ == ByteOrder::big ? load_be32(p) : load_le32(p);
        return static_cast<std::int32_t>(raw);
    }
    // A signed 2-byte field.
    std::int16_t read16(const std::uint8_t* block, Field field) const noexcept {
        return static_cast<std::int16_t>(read(block, field));
    }
    // A float32 field.
    float read_f32(const std::uint8_t* block, Field field) const noexcept {
        const std::uint8_t* p = block + field.offset;
        return order_ == ByteOrder::big ? load_be_f32(p) : load_le_f32(p);
    }

private:
    ByteOrder order_;
};

// Stores the low `field.width` bytes of `value` big-endian (two's complement).
inline void write_field_be(std::uint8_t* block, Field field, std::int32_t value) noexcept {
    std::uint8_t* p = block + field.offset;
    if (field.width == 2) {
        store_be16(p, static_cast<std::uint16_t>(value));
    } else {
        store_be32(p, static_cast<std::uint32_t>(value));
    }
}

}  // namespace orvek
