// The one reader of key-value header texts: splitting a line by a format's rules and
// storing a value at its setting's type.
#include "parser/key_value.hpp"

#include <algorithm>
#include <type_traits>

#include "core/failure.hpp"
#include "core/messages.hpp"

namespace orvek::text {

namespace {

struct Split {
    std::size_t position;
    std::size_t length;
};

// The first separator of one rank in `line`, if it holds any.
std::optional<Split> find_separator(std::string_view line, const SeparatorRank& rank) {
    std::optional<Split> found;
    if (const std::size_t at = line.find_first_of(rank.characters); at != std::string_view::npos) {
        found = Split{at, 1};
    }
    if (rank.white_space) {
        if (const auto blank = find_white_space(line);
            blank && (!found || blank->position < found->position)) {
            found = Split{blank->position, blank->length};
        }
    }
    return found;
}

// The messages of a value that does not convert where the rules make it fail: an
// integer text of nothing but digits (after an optional "+") is too large, any other
// is not a number.
[[noreturn, gnu::cold]] void fail_integer(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    const bool only_digits = !value.empty() && std::all_of(value.begin(), value.end(), is_digit);
    throw Failure(only_digits ? message::kNumberTooLarge : message::kInvalidDigit);
}
[[noreturn, gnu::cold]] void fail_float() {
    throw Failure(message::kInvalidFloat);
}

template <typename T>
void settle(T& setting, const std::optional<T>& parsed, std::string_view value, BadValue bad) {
    if (parsed) {
        setting = *parsed;
        return;
    }
    switch (bad) {
        case BadValue::keep:
            return;
        case BadValue::zero:
            setting = T{};
            return;
        case BadValue::fail:
            if constexpr (std::is_floating_point_v<T>) {
                fail_float();
            } else {
                fail_integer(value);
            }
    }
}

}  // namespace

std::optional<KeyValue> split_key_value(std::string_view line, const KeyValueRules& rules) {
    line = trim(line);
    if (line.empty()) return std::nullopt;
    for (const std::string_view marker : rules.comment_markers) {
        if (line.starts_with(marker)) return std::nullopt;
    }
    for (const SeparatorRank& rank : rules.separators) {
        const std::optional<Split> split = find_separator(line, rank);
        if (!split) continue;
        const std::string_view key = trim(line.substr(0, split->position));
        const std::string_view value = trim(line.substr(split->position + split->length));
        if (rules.skip_empty && (key.empty() || value.empty())) return std::nullopt;
        return KeyValue{upper_key(key), value};
    }
    return std::nullopt;
}

void store_value(std::uint64_t& setting, std::string_view value, BadValue bad) {
    settle(setting, parse_u64(value), value, bad);
}
void store_value(std::uint16_t& setting, std::string_view value, BadValue bad) {
    settle(setting, parse_u16(value), value, bad);
}
void store_value(std::uint8_t& setting, std::string_view value, BadValue bad) {
    settle(setting, parse_u8(value), value, bad);
}
void store_value(float& setting, std::string_view value, BadValue bad) {
    settle(setting, parse_f32(value), value, bad);
}
void store_value(double& setting, std::string_view value, BadValue bad) {
    settle(setting, parse_f64(value), value, bad);
}

// A flag has no bad value: what is not true is false. No non-ASCII letter lower-cases
// to one of t, r, u, e, so an ASCII comparison is the whole rule.
void store_value(bool& setting, std::string_view value, BadValue) {
    setting = value == "1" || equals_ignoring_ascii_case(value, "true");
}

}  // namespace orvek::text
