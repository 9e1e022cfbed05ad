// SEG-Y: the whole input is the file.
#include "harness.hpp"
#include "parser/segy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace orvek::fuzz;
    // A Failure thrown by the reader ends the input quietly, and any other exception reaches
    // libFuzzer.
    return run(bytes, size, [](std::span<const std::uint8_t> input) {
        orvek::MemorySource source(input);
        const orvek::Survey survey = orvek::segy::read_segy("f.sgy", source);
        check_per_trace(survey);
        require(survey.num_traces >= 1);
        require(survey.src_x_coords.size() == survey.num_traces);
        // The trace block starting at header_offset must fit within the input bytes.
        require(survey.header_offset + survey.trace_data.size() <= input.size());
    });
}
