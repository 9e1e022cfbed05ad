// Window kernels of dewow and AGC on every instruction-set path against a plain scalar
// model, the kernels of trace groups and the whole-profile drivers against the per-trace
// kernel, and the FFT wrapper against a direct DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/failure.hpp"
#include "core/isa.hpp"
#include "dsp/fft.hpp"
#include "dsp/filter.hpp"
#include "dsp/profile.hpp"
#include "test_support.hpp"

namespace {

using orvek::isa::InstructionSet;
using orvek::test_support::bits;
using orvek::test_support::supported_paths;

// The window arithmetic written out once, the obvious way: a fresh sum per output.
std::vector<float> model(const std::vector<float>& x, std::uint64_t window_size, bool agc) {
    const std::size_t n = x.size();
    const std::uint64_t h = window_size / 2;
    std::vector<float> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t start = j >= h ? j - h : 0;
        const std::size_t end = j + h < j || j + h > n ? n : j + h;
        float sum = 0.0f;
        for (std::size_t k = start; k < end; ++k) sum += agc ? x[k] * x[k] : x[k];
        const float count = static_cast<float>(end - start);
        if (agc) {
            float rms = std::sqrt(sum / count);
            if (std::isnan(rms) || rms < 1e-10f) rms = 1e-10f;
            out[j] = x[j] / rms;
        } else {
            out[j] = x[j] - sum / count;
        }
    }
    return out;
}

std::vector<float> random_trace(std::size_t n, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 1000.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = normal(rng);
    return x;
}

TEST(WindowKernels, EveryPathMatchesFreshSumsBitForBit) {
    std::mt19937 rng(20240611);
    const std::vector<std::uint64_t> windows = {
        0, 1, 2, 3, 4, 7, 10, 20, 64, 65, 129, std::numeric_limits<std::uint64_t>::max()};
    for (std::size_t n : {0, 1, 2, 3, 7, 8, 31, 32, 33, 63, 64, 65, 100, 257, 1000}) {
        const auto x = random_trace(n, rng);
        std::vector<std::uint64_t> sizes = windows;
        for (std::uint64_t w : {n, n + 1, 2 * n - (n > 0), 2 * n, 2 * n + 1}) sizes.push_back(w);
        for (std::uint64_t w : sizes) {
            const auto dewow = bits(model(x, w, false));
            const auto agc = bits(model(x, w, true));
            for (InstructionSet path : supported_paths()) {
                SCOPED_TRACE("n=" + std::to_string(n) + " window=" + std::to_string(w) +
                             " path=" + std::to_string(static_cast<int>(path)));
                const orvek::isa::Forced forced(path);
                EXPECT_EQ(bits(orvek::dsp::apply_dewow(x, w)), dewow);
                EXPECT_EQ(bits(orvek::dsp::apply_agc(x, w)), agc);
            }
        }
    }
}

TEST(WindowKernels, SpecialValuesStayInTheirOwnWindows) {
    // NaN, infinities, signed zeros, subnormals and squares that overflow, spread so that
    // every vector lane and block boundary sees some of them.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.0f,
                              0.0f,
                              1e-40f,
                              -3e38f,
                              2e20f};
    std::vector<float> x(300, -0.0f);
    for (std::size_t i = 0; i < x.size(); i += 37) x[i] = specials[(i / 37) % 8];
    for (std::size_t i = 150; i < 200; ++i) x[i] = static_cast<float>(i) * 0.1f;
    for (std::uint64_t w : {2, 10, 64, 200}) {
        for (InstructionSet path : supported_paths()) {
            SCOPED_TRACE("window=" + std::to_string(w));
            const orvek::isa::Forced forced(path);
            EXPECT_EQ(bits(orvek::dsp::apply_dewow(x, w)), bits(model(x, w, false)));
            EXPECT_EQ(bits(orvek::dsp::apply_agc(x, w)), bits(model(x, w, true)));
        }
    }
}

// Random traces with special values spread over them: signed zeros, subnormals and values
// whose squares or sums overflow, and (when `nonfinite`) NaN next to infinities of both
// signs, whose meeting in a sum decides which NaN comes out.
std::vector<float> awkward_trace(std::size_t n, std::size_t seed, bool nonfinite) {
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    auto x = random_trace(n, rng);
    const float specials[] = {-0.0f,
                              3e38f,
                              -3e38f,
                              1e-40f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    const std::size_t kinds = nonfinite ? 7 : 4;
    for (std::size_t k = seed % 5; k < n; k += 3 + seed % 7) x[k] = specials[(k + seed) % kinds];
    return x;
}

// A group kernel picked under each path: every lane the bits of the per-trace kernel, for
// traces shorter and longer than a vector, windows of every kind (empty, clipped at both
// ends, longer than the trace), and scratch that starts off the vector alignment.
TEST(WindowKernels, GroupsMatchThePerTraceKernelOnEveryPath) {
    for (InstructionSet path : supported_paths()) {
        const orvek::isa::Forced forced(path);
        for (bool agc : {false, true}) {
            const auto group = agc ? orvek::dsp::agc_group_filter() : orvek::dsp::dewow_group_filter();
            // Groups of finite traces, and groups where some hold infinities and NaN.
            for (auto [n, nonfinite] : {std::pair<std::size_t, bool>{1, false},
                                        {2, false},
                                        {7, false},
                                        {15, false},
                                        {16, false},
                                        {17, false},
                                        {40, false},
                                        {100, false},
                                        {17, true},
                                        {100, true}}) {
                std::vector<std::vector<float>> traces, outputs(group.lanes, std::vector<float>(n));
                std::vector<const float*> in;
                std::vector<float*> out;
                std::mt19937 rng(static_cast<std::uint32_t>(n));
                for (std::size_t q = 0; q < group.lanes; ++q) {
                    traces.push_back(q % 3 == 0 ? random_trace(n, rng) : awkward_trace(n, q, nonfinite));
                    in.push_back(traces[q].data());
                    out.push_back(outputs[q].data());
                }
                for (std::uint64_t w :
                     {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{10},
                      std::uint64_t{33}, std::uint64_t{n}, std::uint64_t{2 * n - 1}, std::uint64_t{2 * n},
                      std::numeric_limits<std::uint64_t>::max()}) {
                    SCOPED_TRACE("path=" + std::to_string(static_cast<int>(path)) +
                                 " agc=" + std::to_string(agc) + " n=" + std::to_string(n) +
                                 " window=" + std::to_string(w));
                    // One float past an aligned start: the kernel aligns its rows itself.
                    std::vector<float> scratch(orvek::dsp::window_group_scratch_size(group.lanes, n) + 1);
                    group.run(in.data(), n, w, out.data(), scratch.data() + 1);
                    for (std::size_t q = 0; q < group.lanes; ++q) {
                        const auto want =
                            agc ? orvek::dsp::apply_agc(traces[q], w) : orvek::dsp::apply_dewow(traces[q], w);
                        ASSERT_EQ(bits(outputs[q]), bits(want)) << "trace " << q;
                    }
                }
            }
        }
    }
}

// Whole profiles: trace counts around multiples of 8 and 16 (the groups and what is left
// over), one and several threads, float32 in place and converted float64 rows read
// backwards with a gap between samples. Every row the per-trace kernel's bits.
TEST(WindowKernels, ProfilesMatchThePerTraceKernelOnEveryPath) {
    using orvek::dsp::ElementType;
    using orvek::dsp::ProfileView;
    const std::size_t n = 37;
    for (std::size_t n_traces : {1, 7, 8, 9, 15, 16, 17, 33, 47}) {
        std::vector<float> profile;
        for (std::size_t i = 0; i < n_traces; ++i) {
            const auto x = awkward_trace(n, i, i % 32 == 5);  // in some groups, not in others
            profile.insert(profile.end(), x.begin(), x.end());
        }
        // The same values as float64, two elements per sample, traces stored last to first.
        std::vector<double> wide(2 * n_traces * n);
        for (std::size_t i = 0; i < n_traces; ++i)
            for (std::size_t s = 0; s < n; ++s) wide[2 * ((n_traces - 1 - i) * n + s)] = profile[i * n + s];
        const auto f = static_cast<std::ptrdiff_t>(sizeof(float)),
                   d = static_cast<std::ptrdiff_t>(sizeof(double));
        const ProfileView views[] = {
            {reinterpret_cast<const unsigned char*>(profile.data()), n_traces, n,
             static_cast<std::ptrdiff_t>(n) * f, f, ElementType::float32},
            {reinterpret_cast<const unsigned char*>(wide.data() + 2 * (n_traces - 1) * n), n_traces, n,
             -2 * static_cast<std::ptrdiff_t>(n) * d, 2 * d, ElementType::float64}};
        for (std::uint64_t w : {0, 2, 10, 64, 75}) {
            for (InstructionSet path : supported_paths()) {
                const orvek::isa::Forced forced(path);
                std::vector<std::uint32_t> dewow, agc;
                for (std::size_t i = 0; i < n_traces; ++i) {
                    const std::vector<float> row(profile.begin() + i * n, profile.begin() + (i + 1) * n);
                    for (auto b : bits(orvek::dsp::apply_dewow(row, w))) dewow.push_back(b);
                    for (auto b : bits(orvek::dsp::apply_agc(row, w))) agc.push_back(b);
                }
                for (std::size_t threads : {1, 3}) {
                    for (const ProfileView& view : views) {
                        SCOPED_TRACE("traces=" + std::to_string(n_traces) + " window=" + std::to_string(w) +
                                     " path=" + std::to_string(static_cast<int>(path)) +
                                     " threads=" + std::to_string(threads) +
                                     (view.type == ElementType::float32 ? " float32" : " float64"));
                        std::vector<float> out(n_traces * n);
                        orvek::dsp::profile_dewow(view, w, out.data(), {threads, {}});
                        EXPECT_EQ(bits(out), dewow);
                        orvek::dsp::profile_agc(view, w, out.data(), {threads, {}});
                        EXPECT_EQ(bits(out), agc);
                    }
                }
            }
        }
    }
}

// Direct DFT in double: the transform the wrapper must compute, up to float rounding.
std::vector<std::complex<double>> dft(const std::vector<std::complex<float>>& x, bool forward) {
    const std::size_t n = x.size();
    const double sign = forward ? -1.0 : 1.0;
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double angle =
                sign * 2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
            sum += std::complex<double>(x[j]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

TEST(Fft, MatchesDirectTransformInBothDirectionsUnscaled) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Powers of two, mixed radices, small primes and long primes (Bluestein's algorithm).
    for (std::size_t n : {1, 2, 3, 5, 8, 12, 97, 128, 360, 1009, 2003, 4096}) {
        std::vector<std::complex<float>> x(n);
        for (auto& v : x) v = {uniform(rng), uniform(rng)};
        for (bool forward : {true, false}) {
            SCOPED_TRACE("n=" + std::to_string(n) + (forward ? " forward" : " inverse"));
            const auto expected = dft(x, forward);
            auto y = x;
            const orvek::dsp::ComplexFft fft(n);
            forward ? fft.forward(y) : fft.inverse(y);
            double worst = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(std::complex<double>(y[k]) - expected[k]));
            // Entries are of size about sqrt(n); float rounding grows like log n.
            EXPECT_LT(worst, 1e-5 * std::sqrt(static_cast<double>(n)) * std::log2(2.0 * n));
        }
    }
}

TEST(Fft, LengthZeroIsANoOp) {
    std::vector<std::complex<float>> empty;
    const orvek::dsp::ComplexFft fft(0);
    fft.forward(empty);
    fft.inverse(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(Fft, AWrongLengthIsAnInternalFault) {
    std::vector<std::complex<float>> values(5);
    const orvek::dsp::ComplexFft fft(4);
    EXPECT_THROW(fft.forward(values), orvek::InternalFault);
    EXPECT_THROW(orvek::dsp::ComplexFft(0).inverse(values), orvek::InternalFault);
}

TEST(Fft, LargePrimeRoundTrip) {
    // 100003 is prime: a single-factor plan would cost n^2, Bluestein keeps it n log n.
    const std::size_t n = 100003;
    std::vector<std::complex<float>> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = {std::sin(0.01f * j), 0.0f};
    auto y = x;
    const orvek::dsp::ComplexFft fft(n);
    fft.forward(y);
    fft.inverse(y);
    double worst = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        worst =
            std::max(worst, std::abs(std::complex<double>(y[j]) / double(n) - std::complex<double>(x[j])));
    EXPECT_LT(worst, 1e-5);
}

}  // namespace
