// DT1 file with an HD text: "HD text, 0xFF, file", or without a 0xFF byte the file
// alone and no HD text.
#include <optional>

#include "harness.hpp"
#include "parser/dt1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace orvek::fuzz;
    return run(bytes, size, [](std::span<const std::uint8_t> input) {
        const TextAndData parts = split(input);
        if (parts.has_text && !is_python_text(parts.text)) return;
        const std::optional<std::string_view> hd = parts.has_text ? std::optional(parts.text) : std::nullopt;
        orvek::MemorySource source(parts.data);
        const orvek::Survey survey = orvek::read_dt1("f.dt1", source, hd);
        check_per_trace(survey);
        require(survey.num_traces >= 1);
        require(survey.trace_positions.size() == survey.num_traces);
        require(survey.trace_data.size() + 128 * survey.num_traces <= parts.data.size());
        require(survey.trace_data.size() ==
                survey.num_traces * (survey.bits_per_sample / 8u) * survey.samples_per_trace);
    });
}
