// The SEG-Y sample encoders on every instruction-set path this processor runs, against
// the baseline path, byte for byte over whole files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/isa.hpp"
#include "parser/segy_write.hpp"
#include "test_support.hpp"

namespace orvek::segy {
namespace {

// Samples that exercise both encodings: ordinary values of every magnitude, the bounds
// of the 16-bit range and just past them, NaN, infinities, signed zeros, subnormals, and
// doubles that overflow or underflow a float.
template <typename T>
std::vector<T> samples(std::size_t count, std::uint64_t seed) {
    // Every fifth value comes from this list in turn. The pairs around ±32767 and ±32768 test the
    // int16 clamp from both sides, and the largest and smallest magnitudes overflow or underflow a
    // float when T is double.
    const T specials[] = {std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          T(-0.0),
                          T(32767),
                          T(32767.9),
                          T(32768),
                          T(-32768),
                          T(-32768.9),
                          T(-32769),
                          std::numeric_limits<T>::denorm_min(),
                          static_cast<T>(sizeof(T) == 8 ? 1e300 : 3e38),
                          static_cast<T>(sizeof(T) == 8 ? 1e-300 : 1e-38)};
    std::mt19937_64 engine(seed);
    // The standard deviation of 20000 puts about a tenth of the draws outside the int16 range as
    // well.
    std::normal_distribution<double> normal(0.0, 20000.0);
    std::vector<T> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = i % 5 == 0 ? specials[(i / 5) % std::size(specials)] : static_cast<T>(normal(engine));
    return values;
}

template <typename T>
std::vector<std::uint8_t> file_bytes(const std::vector<T>& values, std::size_t n_traces,
                                     std::size_t n_samples, std::int16_t format_code) {
    SegyWriteRequest request;
    request.traces = {sizeof(T) == 4 ? SampleView::Type::f32 : SampleView::Type::f64, values.data(),
                      values.size()};
    request.n_traces = n_traces;
    request.n_samples = n_samples;
    request.format_code = format_code;
    const ByteBuffer file = build_segy(request);
    // The bytes are copied into a vector so that EXPECT_EQ can compare whole files.
    return {file.data(), file.data() + file.size()};
}

template <typename T>
void expect_every_path_encodes_like_the_baseline() {
    std::uint64_t seed = 11;
    // These lengths sit on both sides of several powers of two, so a path that works in chunks
    // meets both whole chunks and leftovers.
    for (std::size_t n_samples : {1, 3, 8, 15, 16, 17, 31, 64, 100, 257})
        for (std::int16_t format_code : {std::int16_t{kIeeeFloat32}, std::int16_t{kInt16}}) {
            const std::size_t n_traces = 3;
            const auto values = samples<T>(n_traces * n_samples, seed++);
            std::vector<std::uint8_t> baseline;
            {
                // The baseline is forced only inside this block, so each path below is forced on
                // its own.
                const isa::Forced forced(isa::InstructionSet::baseline);
                baseline = file_bytes(values, n_traces, n_samples, format_code);
            }
            for (isa::InstructionSet path : test_support::supported_paths()) {
                SCOPED_TRACE(testing::Message() << "samples " << n_samples << " format " << format_code
                                                << " path " << static_cast<int>(path));
                const isa::Forced forced(path);
                EXPECT_EQ(file_bytes(values, n_traces, n_samples, format_code), baseline);
            }
        }
}

TEST(SegyEncoders, EveryPathWritesTheBaselineBytesFromFloat32) {
    expect_every_path_encodes_like_the_baseline<float>();
}

TEST(SegyEncoders, EveryPathWritesTheBaselineBytesFromFloat64) {
    expect_every_path_encodes_like_the_baseline<double>();
}

}  // namespace
}  // namespace orvek::segy
