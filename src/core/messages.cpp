// Completing the catalogue's wordings; only failing paths come here.
#include "core/messages.hpp"

namespace orvek {

// The separator goes only between values, so an empty span gives an empty string and a single byte
// such as 7 gives "7".
std::string decimal_list(std::span<const std::uint8_t> values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) text += message::kByteSeparator;
        text += std::to_string(values[i]);
    }
    return text;
}

namespace detail {

// Placeholders are filled left to right; a "{}" met after `values` run out, or a lone brace, is
// copied as written.
std::string fill(std::string_view wording, std::span<const std::string> values) {
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < wording.size(); ++i) {
        if (wording[i] == '{' && i + 1 < wording.size() && wording[i + 1] == '}' && next < values.size()) {
            text += values[next++];
            // Skips the '}' that closed this placeholder.
            ++i;
        } else {
            text += wording[i];
        }
    }
    return text;
}

}  // namespace detail

}  // namespace orvek
