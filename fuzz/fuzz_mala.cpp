// MALA RD3/RD7: a first byte whose lowest bit picks RD7, then "RAD text, 0xFF, data".
// A RAD text may legitimately declare far more data than the file holds (the rest is
// zero padding that is never touched); declared sizes above kMaxDeclaredBytes are left
// out so that libFuzzer's allocation limit stays meaningful for everything else.
#include <cstring>

#include "harness.hpp"
#include "parser/mala.hpp"

namespace {
constexpr std::uint64_t kMaxDeclaredBytes = std::uint64_t{16} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace orvek::fuzz;
    return run(bytes, size, [](std::span<const std::uint8_t> input) {
        if (input.empty()) return;
        const bool is_rd7 = (input[0] & 1) != 0;
        const TextAndData parts = split(input.subspan(1));
        if (!is_python_text(parts.text)) return;
        const orvek::RadHeader header = orvek::read_rad_header(parts.text);
        std::uint64_t declared = 0;
        if (__builtin_mul_overflow(header.num_traces, header.samples_per_trace, &declared) ||
            __builtin_mul_overflow(declared, is_rd7 ? 4 : 2, &declared) || declared > kMaxDeclaredBytes)
            return;
        orvek::MemorySource source(parts.data);
        const orvek::Survey survey = orvek::read_mala("f.rd3", header, is_rd7, source);
        require(survey.trace_data.size() == declared);
        const std::size_t copied = parts.data.size() < declared ? parts.data.size() : declared;
        require(copied == 0 || std::memcmp(survey.trace_data.data(), parts.data.data(), copied) == 0);
        require(copied == declared || survey.trace_data.data()[declared - 1] == 0);
    });
}
