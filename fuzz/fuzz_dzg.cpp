// DZG text: the whole input is the file, UTF-8 or not.
#include "harness.hpp"
#include "parser/dzg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    return orvek::fuzz::run(bytes, size, [](std::span<const std::uint8_t> input) {
        orvek::MemorySource source(input);
        std::uint64_t previous_line = 0;
        bool first = true;
        for (const orvek::DzgPosition& position : orvek::read_dzg(source)) {
            orvek::fuzz::require(position.line <= input.size());
            orvek::fuzz::require(first || position.line > previous_line);  // text order, one per line
            previous_line = position.line;
            first = false;
        }
    });
}
