// The key-value reader under each of its rules: separator ranks, comment markers, empty
// keys and values, and the three ways a bad value can go.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/failure.hpp"
#include "parser/key_value.hpp"

namespace {

using namespace orvek::text;

struct Settings {
    std::uint64_t count = 7;
    std::uint8_t small = 7;
    float scale = 7.0f;
    bool flag = false;
};

constexpr SettingRow<Settings> kRows[] = {
    {"COUNT", &Settings::count}, {"LAST COUNT", &Settings::count}, {"SMALL", &Settings::small},
    {"SCALE", &Settings::scale}, {"FLAG", &Settings::flag},        {"KNOWN", kNoSetting},
};

constexpr std::string_view kHash[] = {"#"};
constexpr std::string_view kHashSlashes[] = {"#", "//"};
constexpr SeparatorRank kEqualsOnly[] = {{"="}};
constexpr SeparatorRank kRanked[] = {{"="}, {":"}, {"", true}};
constexpr SeparatorRank kFirstOf[] = {{" :="}};

Settings read(std::string_view text, const KeyValueRules& rules) {
    Settings settings;
    read_key_values(text, rules, kRows, settings);
    return settings;
}

TEST(KeyValue, SeparatorRanksDecideWhereALineSplits) {
    const KeyValueRules ranked{kHash, kRanked, false, BadValue::keep};
    EXPECT_EQ(read("last count: 3", ranked).count, 3u);              // ":" beats the blank before it
    EXPECT_EQ(read("COUNT: 9 = 4", ranked).count, 7u);               // "=" beats ":": key "COUNT: 9"
    EXPECT_EQ(read("COUNT\u30005", ranked).count, 5u);               // any Unicode white space splits
    EXPECT_EQ(read("\u00A0 COUNT\t=\t6 \u2028", ranked).count, 6u);  // both sides trimmed
    EXPECT_EQ(read("COUNT", ranked).count, 7u);                      // no separator: nothing

    const KeyValueRules first_of{kHash, kFirstOf, true, BadValue::keep};
    EXPECT_EQ(read("COUNT:4", first_of).count, 4u);
    EXPECT_EQ(read("COUNT = 4", first_of).count, 7u);  // the blank stands first: value "= 4"
    EXPECT_EQ(read("COUNT\t4", first_of).count, 7u);   // a tab is no separator here
}

TEST(KeyValue, CommentsEmptyLinesAndKeys) {
    const KeyValueRules rules{kHashSlashes, kEqualsOnly, true, BadValue::fail};
    EXPECT_EQ(read("#COUNT=1\n  //COUNT=2\n\n", rules).count, 7u);
    EXPECT_EQ(read(";COUNT=3", rules).count, 7u);                     // ";" is no marker here: key ";COUNT"
    EXPECT_EQ(read("COUNT=\n=4", rules).count, 7u);                   // empty value, empty key: skipped
    EXPECT_EQ(read("count=1\r\nſmall=2\nKNOWN=x", rules).small, 2u);  // upper-cased, "ſ" as "S"
    EXPECT_EQ(read("COUNT=1\nCOUNT=2", rules).count, 2u);             // the last line wins
}

TEST(KeyValue, BadValues) {
    const KeyValueRules keep{kHash, kEqualsOnly, false, BadValue::keep};
    const KeyValueRules zero{kHash, kEqualsOnly, false, BadValue::zero};
    const KeyValueRules fail{kHash, kEqualsOnly, false, BadValue::fail};
    EXPECT_EQ(read("COUNT=2\nCOUNT=x\nSMALL=256", keep).count, 2u);
    EXPECT_EQ(read("SMALL=256", keep).small, 7u);  // out of its width: kept
    const Settings zeroed = read("COUNT=5\nCOUNT=x\nSMALL=256\nSCALE=", zero);
    EXPECT_EQ(zeroed.count, 0u);
    EXPECT_EQ(zeroed.small, 0u);
    EXPECT_EQ(zeroed.scale, 0.0f);

    const auto message = [&](std::string_view text) {
        try {
            read(text, fail);
        } catch (const orvek::Failure& failure) {
            return std::string(failure.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message("COUNT=x1"), "invalid digit found in string");
    EXPECT_EQ(message("COUNT=+"), "invalid digit found in string");
    EXPECT_EQ(message("COUNT=+99999999999999999999"), "number too large to fit in target type");
    EXPECT_EQ(message("SCALE=1e"), "invalid float literal");
    EXPECT_EQ(message("FLAG=yes\nKNOWN=x"), "no failure");  // a flag has no bad value
}

TEST(KeyValue, Flags) {
    const KeyValueRules rules{kHash, kEqualsOnly, false, BadValue::fail};
    EXPECT_TRUE(read("FLAG=1", rules).flag);
    EXPECT_TRUE(read("FLAG=TrUe", rules).flag);
    EXPECT_FALSE(read("FLAG=1\nFLAG=yes", rules).flag);
    EXPECT_FALSE(read("FLAG=01", rules).flag);
}

}  // namespace
