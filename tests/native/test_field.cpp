// Header fields: where a block holds a field whole, and how each type reads in either
// byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/field.hpp"

namespace orvek {
namespace {

TEST(Field, FitsOnlyAWholeField) {
    constexpr Field field{4, 2, FieldType::signed_integer};
    EXPECT_EQ(field.end(), 6u);
    EXPECT_FALSE(field.fits(0));
    EXPECT_FALSE(field.fits(5));  // one byte of the field missing
    EXPECT_TRUE(field.fits(6));
    EXPECT_TRUE((Field{0, 0, FieldType::reserved}.fits(0)));
}

TEST(Field, ReadsEachTypeInEitherOrder) {
    const std::uint8_t block[] = {0xFF, 0xFE, 0x80, 0x00, 0x00, 0x01, 0x7F, 0xC0, 0x00, 0x00};
    constexpr Field i16{0, 2, FieldType::signed_integer};
    constexpr Field u16{0, 2, FieldType::unsigned_integer};
    constexpr Field i32{2, 4, FieldType::signed_integer};
    constexpr Field f32{6, 4, FieldType::float32};
    constexpr FieldReader big(ByteOrder::big);
    constexpr FieldReader little(ByteOrder::little);

    EXPECT_EQ(big.read(block, i16), -2);
    EXPECT_EQ(big.read(block, u16), 0xFFFE);
    EXPECT_EQ(little.read(block, i16), -257);
    EXPECT_EQ(little.read(block, u16), 0xFEFF);
    EXPECT_EQ(big.read(block, i32), INT32_MIN + 1);
    EXPECT_EQ(little.read(block, i32), 0x01000080);
    // Bit for bit: a quiet NaN in one order, a tiny subnormal's pattern in the other.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(big.read_f32(block, f32)), 0x7FC00000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(little.read_f32(block, f32)), 0x0000C07Fu);
}

TEST(Field, WritesBigEndianTwosComplement) {
    std::uint8_t block[6] = {};
    write_field_be(block, Field{0, 2, FieldType::signed_integer}, -2);
    write_field_be(block, Field{2, 4, FieldType::signed_integer}, 0x01020304);
    const std::uint8_t expected[] = {0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(std::equal(block, block + 6, expected));
}

}  // namespace
}  // namespace orvek
