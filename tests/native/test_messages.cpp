// The message catalogue: how a wording is completed, whatever its values hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/messages.hpp"

namespace orvek {
namespace {

TEST(Messages, FillsPlaceholdersInOrderWithIntegersOfEveryWidth) {
    EXPECT_EQ(fill(message::kDatTooSmall, std::uint64_t{18446744073709551615u}, std::size_t{0}),
              "File too small: 18446744073709551615 bytes, expected at least 0");
    EXPECT_EQ(fill(message::kSegyFormatCode, std::int16_t{-32768}), "Unsupported SEG-Y format code: -32768");
    // A byte is a number, never a character.
    EXPECT_EQ(fill(message::kDztEarlyEnd, "tag", std::uint16_t{0}, std::uint8_t{2}, ""),
              "input ended before the tag at byte 0 was complete (needs 2 bytes); remaining bytes: []");
}

TEST(Messages, ValuesAreTakenAsTheyAre) {
    // A value that itself holds "{}" (a system message, a nested wording) is not filled again.
    EXPECT_EQ(fill(message::kDztHeader, "{} and {}"), "Failed to parse DZT header: {} and {}");
    EXPECT_EQ(fill(message::kOsError, "odd {}", 5), "odd {} (os error 5)");
}

TEST(Messages, ListsBytesInDecimal) {
    EXPECT_EQ(decimal_list({}), "");
    const std::uint8_t bytes[] = {0, 7, 255};
    EXPECT_EQ(decimal_list(bytes), "0, 7, 255");
}

}  // namespace
}  // namespace orvek
