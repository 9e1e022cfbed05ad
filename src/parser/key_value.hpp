// The one reader of key-value header texts (HD, RAD, GRD): a format gives its rules and
// a table of rows, the reader walks the lines and stores each value where its row says.
//
// A line is trimmed of Unicode white space; an empty line or one that starts with a
// comment marker carries nothing. The rest splits at a separator into key and value,
// both trimmed; the key is upper-cased (text::upper_key) and compared with the rows'
// keys exactly. Unknown keys and lines without a separator are ignored; the first row
// with the key takes the value, and a later line of the same key overwrites an earlier
// one. How a value is read follows from the type of the setting it goes to:
//   std::uint64_t, std::uint16_t, std::uint8_t   text::parse_unsigned at that width
//   float, double                                text::parse_f32, text::parse_f64
//   bool                                         "1" or "true" in any ASCII letter case
//                                                is true, any other value false
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "parser/text.hpp"

namespace orvek::text {

// One rank of separators: the line splits at the first of `characters` it holds, or at
// its first Unicode White_Space character when `white_space` is set, whichever comes
// first.
struct SeparatorRank {
    std::string_view characters;
    bool white_space = false;
};

// What a value that does not convert does to its setting.
enum class BadValue {
    keep,  // nothing: the setting keeps its earlier value
    zero,  // the setting becomes zero
    fail,  // the whole text fails: Failure message::kInvalidDigit or kNumberTooLarge for
           // an integer, message::kInvalidFloat for a float
};

// The rules of one format's header text.
struct KeyValueRules {
    std::span<const std::string_view> comment_markers;  // a trimmed line starting so is skipped
    // Tried in order: the first rank that occurs anywhere in the line splits it, so an
    // earlier rank wins over a later one even when the later one stands first.
    std::span<const SeparatorRank> separators;
    bool skip_empty;  // a line whose key or value is empty is skipped
    BadValue bad_value;
};

// A key and its value, both trimmed, the key upper-cased.
struct KeyValue {
    std::string key;
    std::string_view value;
};

// The key and value of one line under `rules`, or nullopt for a line that carries none.
std::optional<KeyValue> split_key_value(std::string_view line, const KeyValueRules& rules);

// Reads `value` into `setting` at the setting's type, applying `bad` when it does not convert.
void store_value(std::uint64_t& setting, std::string_view value, BadValue bad);
void store_value(std::uint16_t& setting, std::string_view value, BadValue bad);
void store_value(std::uint8_t& setting, std::string_view value, BadValue bad);
void store_value(float& setting, std::string_view value, BadValue bad);
void store_value(double& setting, std::string_view value, BadValue bad);
void store_value(bool& setting, std::string_view value, BadValue bad);

// Where a key's value goes: a member of the settings, or nowhere for a key that is
// recognised but changes nothing (kNoSetting).
template <typename Settings>
using SettingSlot =
    std::variant<std::monostate, std::uint64_t Settings::*, std::uint16_t Settings::*,
                 std::uint8_t Settings::*, float Settings::*, double Settings::*, bool Settings::*>;
inline constexpr std::monostate kNoSetting{};

// One row of a format's key table.
template <typename Settings>
struct SettingRow {
    std::string_view key;  // as it reads after upper-casing
    SettingSlot<Settings> slot;
};

// Reads every line of `text` into `settings` under `rules` and `rows`. Throws Failure
// only under BadValue::fail.
template <typename Settings>
void read_key_values(std::string_view text, const KeyValueRules& rules,
                     std::span<const SettingRow<std::type_identity_t<Settings>>> rows, Settings& settings) {
    for (const std::string_view line : split_lines(text)) {
        const std::optional<KeyValue> entry = split_key_value(line, rules);
        if (!entry) continue;
        for (const SettingRow<Settings>& row : rows) {
            if (row.key != entry->key) continue;
            std::visit(
                [&](auto member) {
                    if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                        store_value(settings.*member, entry->value, rules.bad_value);
                    }
                },
                row.slot);
            break;
        }
    }
}

}  // namespace orvek::text
