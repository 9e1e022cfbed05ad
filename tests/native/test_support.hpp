// What the native tests share: the instruction-set paths to run, reproducible random
// samples, and comparisons that every last bit must pass (NaNs and signed zeros too).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/isa.hpp"

namespace orvek::test_support {

// Every instruction set this processor runs (these machines have AVX-512): a test forces
// each in turn with isa::Forced.
inline std::vector<isa::InstructionSet> supported_paths() {
    std::vector<isa::InstructionSet> out;
    for (isa::InstructionSet set : isa::kInstructionSets)
        if (isa::supported(set)) out.push_back(set);
    return out;
}

// `count` standard normal values, the same for the same seed.
inline std::vector<double> random_values(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    std::vector<double> values(count);
    for (auto& x : values) x = normal(engine);
    return values;
}

// Fails at the first element whose bits differ, naming it.
inline void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
            << "element " << i << ": " << got[i] << " vs " << want[i];
}

// Bit patterns, so that an EXPECT_EQ on them holds NaNs, signed zeros and every last bit
// to agreement.
inline std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

}  // namespace orvek::test_support
