// Magnetometry grid: "GRD text, 0xFF, DAT data". The GRD text is read as the file it
// would be, so it need not be UTF-8.
#include "harness.hpp"
#include "parser/magnetometry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace orvek::fuzz;
    return run(bytes, size, [](std::span<const std::uint8_t> input) {
        const TextAndData parts = split(input);
        orvek::MemorySource grd(parts.text);
        const orvek::GrdHeader header = orvek::read_grd(grd);
        orvek::MemorySource dat(parts.data);
        const orvek::Survey survey = orvek::read_magnetometry("f.dat", header, dat);
        require(survey.num_traces == header.rows && survey.samples_per_trace == header.columns);
        require(survey.trace_data.size() == header.rows * header.columns * 2);
        require(survey.trace_data.size() <= parts.data.size());
    });
}
