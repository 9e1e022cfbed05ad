// What the fuzz targets share: the input split into a header text and a data file,
// the record invariants every reader promises, and the one accepted way out of bad
// input (a Failure). Any other exception escapes and libFuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/failure.hpp"
#include "core/utf8.hpp"
#include "types/survey.hpp"

namespace orvek::fuzz {

// A finding that no sanitizer would notice: the record breaks its own promise.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// Per-trace arrays are empty or hold one value per trace.
inline void check_per_trace(const Survey& survey) {
    for (const auto* values : {&survey.trace_positions, &survey.trace_time_zeros, &survey.trace_elevations,
                               &survey.src_x_coords, &survey.src_y_coords}) {
        require(values->empty() || values->size() == survey.num_traces);
    }
}

// A header text and a data file in one input: the text up to the first 0xFF byte (a
// byte that never occurs in UTF-8), the data after it. Without a 0xFF byte there is
// no text and the whole input is data.
struct TextAndData {
    bool has_text = false;
    std::string_view text;
    std::span<const std::uint8_t> data;
};

inline TextAndData split(std::span<const std::uint8_t> input) {
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        if (input[cut] == 0xFF)
            return {true, {reinterpret_cast<const char*>(input.data()), cut}, input.subspan(cut + 1)};
    }
    return {false, {}, input};
}

// Texts that reach a reader as a Python str arrive as valid UTF-8.
inline bool is_python_text(std::string_view text) {
    return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Runs one input; a reader's own refusal is the expected way out of bad input.
template <typename Body>
int run(const std::uint8_t* bytes, std::size_t size, Body body) {
    try {
        body(std::span<const std::uint8_t>(bytes, size));
    } catch (const Failure&) {
    }
    return 0;
}

}  // namespace orvek::fuzz
