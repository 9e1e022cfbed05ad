// The text and number helpers that every header-text reader builds on, each against an
// independent reference: the C library's correctly rounded strtod/strtof for the float
// texts, a digit-by-digit reading for the unsigned ones. The first input byte picks the
// helper, the rest is its text.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "harness.hpp"
#include "parser/dzg.hpp"
#include "parser/text.hpp"

namespace {

using namespace orvek;
using fuzz::require;

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// "+"? digit+ at most `max`, read digit by digit.
std::optional<std::uint64_t> reference_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (value > max) return std::nullopt;
    return value;
}

template <typename T>
void check_float(std::string_view text, std::optional<T> parsed) {
    if (!parsed) return;
    const std::string terminated(text);
    char* end = nullptr;
    const T reference = sizeof(T) == 4 ? static_cast<T>(std::strtof(terminated.c_str(), &end))
                                       : static_cast<T>(std::strtod(terminated.c_str(), &end));
    require(end == terminated.c_str() + terminated.size());  // an accepted text is a whole C number
    if (std::isnan(reference)) {
        require(std::isnan(*parsed));
    } else {
        require(std::memcmp(&reference, &*parsed, sizeof(T)) == 0);  // the same bits, signed zero too
    }
}

void run(std::uint8_t selector, std::string_view text) {
    switch (selector % 8) {
        case 0: {
            for (const std::string_view line : text::split_lines(text)) {
                require(inside(line, text));
                require(line.find('\n') == std::string_view::npos);
            }
            break;
        }
        case 1: {
            const std::string_view trimmed = text::trim(text);
            require(inside(trimmed, text));
            require(text::trim(trimmed) == trimmed);
            break;
        }
        case 2: {
            if (const auto match = text::find_white_space(text))
                require(match->length >= 1 && match->position + match->length <= text.size());
            break;
        }
        case 3:
            require(text::upper_key(text).size() <= text.size());
            break;
        case 4: {
            // The limit comes from the text's first bytes, so that every width is met.
            std::uint64_t max = UINT64_MAX;
            if (!text.empty()) max = UINT64_MAX >> static_cast<unsigned char>(text.front()) % 64;
            const std::string_view digits = text.empty() ? text : text.substr(1);
            require(text::parse_unsigned(digits, max) == reference_unsigned(digits, max));
            break;
        }
        case 5:
            check_float(text, text::parse_f32(text));
            break;
        case 6:
            check_float(text, text::parse_f64(text));
            break;
        case 7: {
            const std::size_t comma = text.find(',');
            const std::string_view value = text.substr(0, comma);
            const std::string_view hemisphere = comma == std::string_view::npos ? "" : text.substr(comma + 1);
            require(nmea_coordinate(value, hemisphere).has_value() == text::parse_f64(value).has_value());
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    // The helpers receive header texts, which are UTF-8 (Python str or checked file text).
    if (!fuzz::is_python_text(text)) return 0;
    run(bytes[0], text);
    return 0;
}
