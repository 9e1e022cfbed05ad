// Kirchhoff migration core: every layout and every kernel this processor runs against
// the definition, bit for bit, with the travel time recomputed for every (k, l, j) as the definition does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/isa.hpp"
#include "dsp/migration.hpp"
#include "test_support.hpp"

namespace orvek::dsp {
namespace {

using test_support::expect_same_bits;
using test_support::random_values;
using test_support::supported_paths;

// A profile stored in some layout inside a byte buffer, element [i][s] at
// origin + i × trace_stride + s × sample_stride.
struct StoredProfile {
    // The view's data pointer aims into bytes, so the view is usable only while this buffer lives.
    // Each test in this file holds the StoredProfile that store returned and reads through it, and
    // keeps nothing past it.
    std::vector<unsigned char> bytes;
    ProfileView view;

    // The element is read with the same signed-stride arithmetic the kernels receive. memcpy is
    // used rather than a double load because the unaligned layout puts the origin 3 bytes off.
    double at(std::size_t i, std::size_t s) const {
        double value;
        std::memcpy(&value,
                    view.data + static_cast<std::ptrdiff_t>(i) * view.trace_stride +
                        static_cast<std::ptrdiff_t>(s) * view.sample_stride,
                    sizeof value);
        return value;
    }
};

// Each layout changes only the strides or the origin. fortran swaps the roles of the two strides,
// the reversed layouts negate one stride, unaligned shifts the origin by 3 bytes, and
// every_other_sample leaves one unused double after each sample.
enum class Layout { c_order, fortran, reversed_samples, reversed_traces, unaligned, every_other_sample };

StoredProfile store(const std::vector<double>& values, std::size_t n, std::size_t m, Layout layout) {
    StoredProfile p;
    const std::ptrdiff_t e = sizeof(double);
    const auto sn = static_cast<std::ptrdiff_t>(n), sm = static_cast<std::ptrdiff_t>(m);
    // These defaults are C order: for m = 3 samples, trace_stride is 24 bytes and sample_stride is
    // 8. spread doubles the buffer for the gapped layout, and shift offsets the origin.
    std::ptrdiff_t trace_stride = sm * e, sample_stride = e, spread = 1, shift = 0;
    switch (layout) {
        case Layout::c_order:
            break;
        case Layout::fortran:
            trace_stride = e, sample_stride = sn * e;
            break;
        case Layout::reversed_samples:
            sample_stride = -e;
            break;
        case Layout::reversed_traces:
            trace_stride = -sm * e;
            break;
        case Layout::unaligned:
            shift = 3;
            break;
        case Layout::every_other_sample:
            spread = 2, trace_stride = 2 * sm * e, sample_stride = 2 * e;
            break;
    }
    // The size covers every element plus the shift, with 8 spare bytes. For n = 2, m = 3:
    // every_other_sample needs 2·3·8·2 + 8 = 104 bytes and unaligned needs 48 + 3 + 8 = 59. Bytes
    // that no element occupies keep the 0xEE filler, and the read-only check later compares them
    // too.
    p.bytes.assign(static_cast<std::size_t>(sn * sm * e * spread + shift + 8), 0xEE);
    // the origin is element [0][0]: where the strides are negative it lies at the far end
    std::ptrdiff_t origin = shift;
    // With reversed_samples and m = 3, the origin is 16. Sample s then sits at 16 − 8s, so the
    // last sample lands at byte 0.
    if (sample_stride < 0) origin += (sm - 1) * -sample_stride;
    // With reversed_traces, n = 2 and m = 3, the origin is 24 and trace 1 starts at byte 0.
    if (trace_stride < 0) origin += (sn - 1) * -trace_stride;
    // The fields are filled in the order data, traces, samples, trace stride, sample stride, the
    // same order that at and reference read them back in.
    p.view = {p.bytes.data() + origin, n, m, trace_stride, sample_stride};
    // Each value goes to the same address at computes. So at(i, s) returns values[i·m + s] in
    // every layout, and reference gives the same result for all six.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t s = 0; s < m; ++s)
            std::memcpy(p.bytes.data() + origin + static_cast<std::ptrdiff_t>(i) * trace_stride +
                            static_cast<std::ptrdiff_t>(s) * sample_stride,
                        &values[i * m + s], sizeof(double));
    return p;
}

// The definition, one output sample at a time.
std::vector<double> reference(const StoredProfile& p, const MigrationParameters& q) {
    const std::size_t n = p.view.n_traces, m = p.view.n_samples;
    std::vector<double> out(n * m, 0.0);
    // Velocity goes from m/ns to m/s and the interval from ns to s, so h and t0 are in seconds and
    // tau is in samples. With the wide_aperture case (v = 1e8 m/s, dt = 1e-10 s, 0.05 m spacing),
    // take l = 10 and one trace away. Then t0 = 1e-9, h = 1e-9 and tau = √2·10 ≈ 14.14, so i0 = 14
    // and f ≈ 0.14.
    const double v = q.velocity_m_ns * 1e9, dt = q.sample_interval_ns * 1e-9;
    const std::uint64_t a = q.aperture_traces;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t l = 0; l < m; ++l) {
            const double t0 = static_cast<double>(l) * dt;
            // Sample 0 of every output trace is left at 0. A negative interval makes every t0
            // negative, so the whole output stays zero.
            if (t0 <= 0) continue;
            double sum = 0;
            std::uint64_t count = 0;
            // The window runs from k − a to k + a and is clipped to [0, n). For n = 9, a = 4, k =
            // 2 it gives j from 0 to 6.
            const std::size_t lo = k > a ? k - a : 0;
            // When a ≥ n the window is all n traces, taken without forming k + a + 1. With the
            // huge_aperture case, that sum would wrap around the 64-bit maximum.
            const std::size_t hi = a >= n ? n : std::min<std::uint64_t>(n, k + a + 1);
            for (std::size_t j = lo; j < hi; ++j) {
                // The distance in traces is taken on unsigned values by ordering j and k. A
                // negative spacing only flips the sign of x, and h is squared, so tau does not
                // change.
                const double x = static_cast<double>(j > k ? j - k : k - j) * q.trace_spacing_m;
                const double h = 2.0 * x / v;
                const double tau = std::sqrt(h * h + t0 * t0) / dt;
                // The negated test also rejects a NaN tau. With zero or NaN velocity, h is 0/0 or
                // infinite for every j, so every output of those cases is 0. The bound m − 1 keeps
                // i0 + 1 a valid sample: for m = 4, tau < 3 gives i0 ≤ 2.
                if (!(tau >= 0 && tau < static_cast<double>(m) - 1)) continue;
                const auto i0 = static_cast<std::size_t>(tau);
                const double f = tau - static_cast<double>(i0);
                // The weights multiply both neighbours even when one weight is 0. The kernels must
                // reproduce this expression and the j order of the sum exactly, because the
                // comparison is bitwise.
                sum = sum + (f * p.at(j, i0 + 1) + (1 - f) * p.at(j, i0));
                ++count;
            }
            // A window with no usable tau divides 0 by 1 and gives 0.
            out[k * m + l] = sum / static_cast<double>(std::max<std::uint64_t>(count, 1));
        }
    return out;
}

// The Forced object selects the kernel for the duration of this call. The empty second member of
// Threading is where test_parallel passes its stop predicate.
std::vector<double> run(const StoredProfile& p, const MigrationParameters& q, isa::InstructionSet kernel,
                        std::size_t threads = 1) {
    const isa::Forced forced(kernel);
    std::vector<double> out(p.view.n_traces * p.view.n_samples, 0.0);
    kirchhoff_migration(p.view, q, out.data(), Threading{threads, {}});
    return out;
}

// The parameters are, in order, velocity (m/ns), sample interval (ns), trace spacing (m) and
// aperture (traces); {} takes the structure's own defaults.
struct Case {
    const char* name;
    std::size_t n, m;
    MigrationParameters parameters;
};

// Since tau ≥ t0/dt = l, i0 is never below l. In two_samples, tau ≥ 1 = m − 1 for every l ≥ 1, so
// the whole output is 0 there, while aperture_zero reads only trace k itself.
const Case kCases[] = {
    {"defaults", 23, 67, {}},
    {"wide_aperture", 9, 40, {0.1, 0.1, 0.05, 1000}},
    {"aperture_zero", 7, 33, {0.1, 0.1, 0.05, 0}},
    {"coarse_spacing", 17, 50, {0.12, 0.2, 0.3, 5}},
    {"fine_sampling", 12, 101, {0.08, 0.03, 0.02, 7}},
    {"negative_spacing", 11, 30, {0.1, 0.1, -0.05, 4}},
    {"few_samples", 6, 4, {0.1, 0.1, 0.01, 3}},
    {"two_samples", 5, 2, {0.1, 0.1, 0.01, 3}},
    {"zero_velocity", 6, 20, {0.0, 0.1, 0.05, 30}},
    {"negative_interval", 6, 20, {0.1, -0.1, 0.05, 30}},
    {"nan_velocity", 6, 20, {std::numeric_limits<double>::quiet_NaN(), 0.1, 0.05, 30}},
    {"huge_aperture", 8, 24, {0.1, 0.1, 0.05, std::numeric_limits<std::uint64_t>::max()}},
    {"long_traces", 70, 517, {}},
    // several blocks of output traces, the last one partly empty
    {"many_blocks", 150, 90, {}},
    // windows wider than a block: a block reads traces far beyond its neighbours
    {"aperture_beyond_block", 100, 60, {0.1, 0.1, 0.02, 70}},
    // coarse sampling: i0 steps by 0 or 1 from sample to sample in every pattern
    {"coarse_time", 41, 300, {0.05, 0.5, 0.05, 12}},
};

TEST(Migration, MatchesDefinitionInEveryLayoutOnEveryKernel) {
    const Layout layouts[] = {Layout::c_order,         Layout::fortran,   Layout::reversed_samples,
                              Layout::reversed_traces, Layout::unaligned, Layout::every_other_sample};
    // Each case gets its own seed, so its values differ from the other cases' but repeat from run
    // to run.
    std::uint64_t seed = 1;
    for (const Case& c : kCases) {
        const auto values = random_values(c.n * c.m, seed++);
        for (Layout layout : layouts) {
            SCOPED_TRACE(testing::Message() << c.name << " layout " << static_cast<int>(layout));
            const StoredProfile p = store(values, c.n, c.m, layout);
            // This copies the whole buffer, filler and gaps included, so the check after the
            // kernels catches any write outside the elements too.
            const auto bytes_before = p.bytes;
            const auto want = reference(p, c.parameters);
            for (isa::InstructionSet kernel : supported_paths()) {
                SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel));
                expect_same_bits(run(p, c.parameters, kernel), want);
            }
            EXPECT_EQ(p.bytes, bytes_before);  // read only
        }
    }
}

// Each thread keeps its scratch from one call to the next: a smaller profile after a
// larger one must not read what the larger one left.
TEST(Migration, ScratchLeftByAnotherProfileDoesNotLeak) {
    // The first call is large and the second small; the third repeats the first after the small
    // one, and the fourth narrows the aperture. Within each kernel the calls run in this order, so
    // each one starts on scratch the previous call left.
    const struct {
        std::size_t n, m;
        MigrationParameters parameters;
    } calls[] = {{90, 130, {0.1, 0.1, 0.05, 40}},
                 {13, 21, {}},
                 {90, 130, {0.1, 0.1, 0.05, 40}},
                 {33, 64, {0.1, 0.1, 0.05, 3}}};
    std::uint64_t seed = 500;
    for (isa::InstructionSet kernel : supported_paths())
        for (const auto& call : calls) {
            SCOPED_TRACE(testing::Message()
                         << "kernel " << static_cast<int>(kernel) << ", " << call.n << " x " << call.m);
            const StoredProfile p =
                store(random_values(call.n * call.m, seed++), call.n, call.m, Layout::c_order);
            expect_same_bits(run(p, call.parameters, kernel), reference(p, call.parameters));
        }
}

TEST(Migration, PortableKernelIsAlwaysAvailable) {
    // test_segy_encoders forces the baseline path as its reference, so it must be available on
    // every machine.
    EXPECT_TRUE(isa::supported(isa::InstructionSet::baseline));
}

// Output traces split across threads in blocks: the same bits for every thread count.
TEST(Migration, EveryThreadCountGivesTheSameBits) {
    const StoredProfile p = store(random_values(203 * 70, 321), 203, 70, Layout::c_order);
    const MigrationParameters q{0.1, 0.1, 0.05, 25};
    const auto want = reference(p, q);
    for (isa::InstructionSet kernel : supported_paths())
        for (std::size_t threads : {1u, 2u, 3u, 8u}) expect_same_bits(run(p, q, kernel, threads), want);
}

TEST(Migration, NonFiniteSamplesReachOnlyTheOutputsThatUseThem) {
    const std::size_t n = 9, m = 64;
    auto values = random_values(n * m, 99);
    values[4 * m + 50] = std::numeric_limits<double>::infinity();
    // The bound tau < 63 keeps i0 at most 62, so sample 63 is read only with weight f. With f = 0,
    // 0 × NaN still yields NaN, and the infinity gives NaN the same way, so the outputs that use
    // them must be NaN too.
    values[2 * m + 63] = std::numeric_limits<double>::quiet_NaN();  // the last sample: reached only as i0 + 1
    // Since i0 ≥ l ≥ 1, sample 0 is never read, so this −∞ must not appear in any output.
    values[7 * m + 0] = -std::numeric_limits<double>::infinity();
    const StoredProfile p = store(values, n, m, Layout::c_order);
    const MigrationParameters q{0.1, 0.1, 0.05, 4};
    const auto want = reference(p, q);
    for (isa::InstructionSet kernel : supported_paths()) expect_same_bits(run(p, q, kernel), want);
}

}  // namespace
}  // namespace orvek::dsp
