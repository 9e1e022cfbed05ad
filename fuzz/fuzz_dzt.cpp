// DZT header: the whole input is the file.
#include "harness.hpp"
#include "parser/dzt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    return orvek::fuzz::run(bytes, size, [](std::span<const std::uint8_t> input) {
        orvek::MemorySource source(input);
        const orvek::Survey survey = orvek::read_dzt("f.dzt", source);
        // The DZT reader returns only the header, never trace samples.
        orvek::fuzz::require(survey.trace_data.empty());
        // Offsets below 1024 would fall inside the header.
        orvek::fuzz::require(survey.header_offset >= 1024);
        // When traces are declared, the data offset must lie inside the input.
        orvek::fuzz::require(survey.num_traces == 0 || survey.header_offset < input.size());
    });
}
