// Deconvolution routines: the autocorrelation's divisors, the solver's pivoting and
// failure rules, the call faults, the vectorised routines against plain loops of their
// definitions, and every instruction-set path against the baseline, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/isa.hpp"
#include "dsp/deconv.hpp"
#include "test_support.hpp"

namespace orvek::dsp {
namespace {

using test_support::expect_same_bits;
using test_support::random_values;
using test_support::supported_paths;

// ---- the definitions, written as plainly as possible ---------------------------------

std::vector<double> plain_auto_correlate(const std::vector<double>& v, std::size_t max_lag) {
    std::vector<double> r(std::min(v.size(), max_lag));
    for (std::size_t k = 0; k < r.size(); ++k) {
        double sum = 0.0;
        // Each lag k adds its n − k products in increasing j, the fixed order the vectorised
        // routine must reproduce bit for bit.
        for (std::size_t j = 0; j + k < v.size(); ++j) sum += v[j] * v[j + k];
        // Each lag is divided by its own product count n − k, not by n. For {1, 2, 3}, lag 1 is (2
        // + 6) / 2 = 4. Since k < n, the divisor is never zero.
        r[k] = sum / static_cast<double>(v.size() - k);
    }
    return r;
}

// Reference solver: dense Gaussian elimination with partial pivoting on the symmetric Toeplitz
// matrix built from r. It returns nullopt when r[0] or any chosen pivot is below 1e-30 in
// magnitude.
std::optional<std::vector<double>> plain_solve(const std::vector<double>& r, const std::vector<double>& rhs) {
    const std::size_t m = rhs.size();
    // An empty system returns before r is read, so r may then be empty.
    if (m == 0) return std::vector<double>{};
    if (std::fabs(r[0]) < 1e-30) return std::nullopt;
    std::vector<std::vector<double>> a(m);
    for (std::size_t i = 0; i < m; ++i) {
        a[i].resize(rhs.size() + 1);
        for (std::size_t k = 0; k < m; ++k)
            a[i][k] = r[std::min<std::size_t>(i > k ? i - k : k - i, r.size() - 1)];
        // The right-hand side sits in column m so that row swaps and eliminations carry it along.
        a[i][m] = rhs[i];
    }
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t p = c;
        for (std::size_t q = c + 1; q < m; ++q)
            if (std::fabs(a[q][c]) > std::fabs(a[p][c])) p = q;
        // The test runs after the largest entry is chosen, so a pivot below 1e-30 means every
        // remaining entry in the column is that small.
        if (std::fabs(a[p][c]) < 1e-30) return std::nullopt;
        if (p != c) std::swap(a[p], a[c]);
        for (std::size_t k = c + 1; k < m; ++k) {
            const double f = a[k][c] / a[c][c];
            // Updates start at column c, so entries left of the pivot column are never read again.
            for (std::size_t l = c; l <= m; ++l) a[k][l] = a[k][l] - a[c][l] * f;
        }
    }
    std::vector<double> x(m, 0.0);
    // i-- > 0 visits m − 1 down to 0 without the unsigned index wrapping.
    for (std::size_t i = m; i-- > 0;) {
        double s = a[i][m];
        // Back substitution subtracts known unknowns in increasing l, the order the solver's bits
        // are compared against.
        for (std::size_t l = i + 1; l < m; ++l) s = s - a[i][l] * x[l];
        x[i] = s / a[i][i];
    }
    return x;
}

// ---- autocorrelation ---------------------------------------------------------------

TEST(AutoCorrelate, DividesEachLagByItsOwnNumberOfProducts) {
    const std::vector<double> v{1.0, 2.0, 3.0};
    // lag 0: (1 + 4 + 9) / 3, lag 1: (2 + 6) / 2, lag 2: 3 / 1
    EXPECT_EQ(auto_correlate(v, 5), (std::vector<double>{14.0 / 3.0, 4.0, 3.0}));
    // max_lag 2 keeps only the first two lags of the same data.
    EXPECT_EQ(auto_correlate(v, 2), (std::vector<double>{14.0 / 3.0, 4.0}));
    EXPECT_TRUE(auto_correlate(v, 0).empty());
    // Empty data gives no lags even when lags are requested.
    EXPECT_TRUE(auto_correlate({}, 4).empty());
}

TEST(AutoCorrelate, VectorisedLagsKeepTheOrderOfEachSum) {
    std::uint64_t seed = 7;
    for (std::size_t n : {1, 3, 4, 15, 16, 17, 20, 33, 64, 100, 513})
        for (std::size_t lags : {1, 3, 4, 5, 16, 17, 19, 32, 40, 1000}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " lags " << lags);
            auto v = random_values(n, seed++);
            // The exponent seed % 40 − 20 scales each vector by a power of two from 2^−20 to 2^19,
            // so products differ widely in size while the scaling itself stays exact.
            for (auto& x : v) x *= std::ldexp(1.0, static_cast<int>(seed % 40) - 20);  // uneven magnitudes
            // Lag counts above n check the clamp to the data length; the sizes sit on both sides
            // of multiples of 4 and 16.
            expect_same_bits(auto_correlate(v, lags), plain_auto_correlate(v, lags));
        }
}

// ---- linear solve --------------------------------------------------------------------

TEST(SolveToeplitz, SolvesASmallSystemExactly) {
    // [[2, 1], [1, 2]] x = [3, 3]  →  x = [1, 1]
    const auto x = solve_toeplitz(std::vector<double>{2.0, 1.0}, std::vector<double>{3.0, 3.0});
    ASSERT_TRUE(x);
    EXPECT_EQ(*x, (std::vector<double>{1.0, 1.0}));
}

// Returns the what() text of an InternalFault thrown by the call, or "no fault"; any other
// exception propagates.
std::string fault_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const InternalFault& fault) {
        return fault.what();
    }
    return "no fault";
}

TEST(SolveToeplitz, EmptyRightHandSideNeedsNoLags) {
    const auto x = solve_toeplitz({}, {});
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->empty());
    // With one unknown and no lags, the solver faults on reading lag 0 instead of returning
    // nullopt.
    EXPECT_EQ(fault_of([] { solve_toeplitz({}, std::vector<double>{1.0}); }),
              "index out of bounds: the len is 0 but the index is 0");
}

TEST(SolveToeplitz, LagsPastTheEndTakeTheLastOne) {
    // r = [4, 1] for a 3 × 3 system: [[4, 1, 1], [1, 4, 1], [1, 1, 4]] x = [6, 6, 6] → x = 1
    const auto x = solve_toeplitz(std::vector<double>{4.0, 1.0}, std::vector<double>{6.0, 6.0, 6.0});
    ASSERT_TRUE(x);
    EXPECT_EQ(*x, (std::vector<double>{1.0, 1.0, 1.0}));
    // a single lag makes every element equal: singular
    EXPECT_FALSE(solve_toeplitz(std::vector<double>{1.0}, std::vector<double>{1.0, 2.0}));
}

TEST(SolveToeplitz, SmallZeroLagOrPivotHasNoSolution) {
    // r[0] = 9e-31 is below the 1e-30 threshold, so the solver fails before any elimination.
    EXPECT_FALSE(solve_toeplitz(std::vector<double>{9e-31, 0.0}, std::vector<double>{1.0, 0.0}));
    EXPECT_TRUE(solve_toeplitz(std::vector<double>{1e-30}, std::vector<double>{1.0}));  // not below
    // [[1, 1], [1, 1]]: the second pivot is 0
    EXPECT_FALSE(solve_toeplitz(std::vector<double>{1.0, 1.0}, std::vector<double>{1.0, 0.0}));
    // The magnitude is compared, so a tiny negative lag fails as well.
    EXPECT_FALSE(solve_toeplitz(std::vector<double>{-1e-31}, std::vector<double>{1.0}));
}

TEST(SolveToeplitz, APivotTieKeepsTheUpperRow) {
    // column 0 holds 1, 0.5, −1: rows 0 and 2 tie, row 0 stays. Taking row 2 instead
    // gives different bits, which the plain definition (ties to the upper row) pins.
    const std::vector<double> r{1.0, 0.5, -1.0}, rhs{0.3, 0.7, 1.1};
    const auto x = solve_toeplitz(r, rhs);
    ASSERT_TRUE(x);
    expect_same_bits(*x, *plain_solve(r, rhs));
}

TEST(SolveToeplitz, MatchesThePlainEliminationBitForBit) {
    std::uint64_t seed = 100;
    for (std::size_t m : {1, 2, 3, 5, 8, 13, 32, 47}) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(testing::Message() << "m " << m << " trial " << trial);
            // Every third trial uses only m / 2 + 1 lags, so the clamp to the last lag is
            // exercised.
            auto r = random_values(trial % 3 == 0 ? m / 2 + 1 : m, seed++);
            if (trial % 2) r[0] = std::fabs(r[0]) + 2.0;  // better conditioned
            // Setting the last lag equal to r[0] puts equal magnitudes in column 0.
            if (trial % 5 == 4) r.back() = r[0];          // a tie in column 0
            const auto rhs = random_values(m, seed++);
            const auto got = solve_toeplitz(r, rhs), want = plain_solve(r, rhs);
            // Both solvers must agree on failing before any bits are compared.
            ASSERT_EQ(got.has_value(), want.has_value());
            if (got) expect_same_bits(*got, *want);
        }
    }
}

// ---- whole calls -----------------------------------------------------------------------

TEST(Deconvolution, ShortDataNamesTheFirstTraceThatDoesNotFit) {
    const std::vector<double> data(10, 1.0);
    // Traces of 4 samples span 0–4, 4–8 and 8–12; the third overruns 10 values, and its end, 12,
    // is the one reported.
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, 3, 4, 2, 0.01); }),
              "range end index 12 out of range for slice of length 10");
    // With 5 traces the fault still names the third trace's end, 12, not the fifth trace's.
    EXPECT_EQ(fault_of([&] { gapped_deconvolution(data, 5, 4, 2, 3, 0.01); }),
              "range end index 12 out of range for slice of length 10");
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, 1, 11, 2, 0.01); }),
              "range end index 11 out of range for slice of length 10");
    // huge counts: the message, not an allocation
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, SIZE_MAX, SIZE_MAX, 2, 0.01); }),
              "range end index 18446744073709551615 out of range for slice of length 10");
    // SIZE_MAX traces of 2 samples fail at the sixth trace's end, 12, so the count is not
    // multiplied out beforehand.
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, SIZE_MAX, 2, 2, 0.01); }),
              "range end index 12 out of range for slice of length 10");
}

TEST(Deconvolution, EmptyOperatorFailsAtTheFirstTrace) {
    const std::vector<double> data(10, 1.0);
    const std::string empty = "index out of bounds: the len is 0 but the index is 0";
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, 2, 5, 0, 0.01); }), empty);
    EXPECT_EQ(fault_of([&] { gapped_deconvolution(data, 2, 5, 0, 2, 0.01); }), empty);
    // With zero samples every trace's autocorrelation is empty, so lag 0 is missing even though
    // the operator length is 32.
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, SIZE_MAX, 0, 32, 0.01); }), empty);
    // the first trace is sliced before its autocorrelation is taken
    EXPECT_EQ(fault_of([&] { spike_deconvolution(data, 1, 11, 0, 0.01); }),
              "range end index 11 out of range for slice of length 10");
    // Zero traces yield an empty result without reaching the operator.
    EXPECT_TRUE(spike_deconvolution(data, 0, 5, 0, 0.01).empty());
}

// ---- instruction sets ------------------------------------------------------------------

// Every routine on every path against the baseline path: the operator lengths reach both
// solvers (four systems side by side up to 64, one at a time beyond), the sample counts
// the vector loops' whole groups and their remainders.
TEST(Deconvolution, EveryPathGivesTheBaselineBits) {
    struct Call {
        std::size_t n_traces, n_samples, operator_length, gap;
    };
    // Operator lengths 13, 32 and 64 versus 65 and 80 straddle 64; sample counts such as 1, 17 and
    // 33 leave remainders.
    const Call calls[] = {{5, 100, 32, 1}, {7, 64, 13, 5}, {4, 300, 64, 0}, {3, 200, 65, 1},
                          {2, 150, 80, 9}, {6, 17, 40, 2}, {1, 1, 1, 1},    {9, 33, 3, 40}};
    std::uint64_t seed = 500;
    for (const Call& call : calls) {
        auto data = random_values(call.n_traces * call.n_samples, seed++);
        // The first trace is zeroed so that a trace without energy goes through every path too.
        std::fill_n(data.begin(), call.n_samples, 0.0);  // a trace without energy
        const auto r = random_values(call.operator_length, seed++),
                   rhs = random_values(call.operator_length, seed++);
        // Autocorrelation, solve and deconvolution results are joined into one vector, so a single
        // bit comparison covers all three.
        auto run = [&] {
            std::vector<double> all = auto_correlate(data, call.operator_length);
            const auto x = solve_toeplitz(r, rhs);
            if (x) all.insert(all.end(), x->begin(), x->end());
            // A gap of 0 or 1 selects spike deconvolution; larger gaps select gapped
            // deconvolution.
            const auto out = call.gap <= 1 ? spike_deconvolution(data, call.n_traces, call.n_samples,
                                                                 call.operator_length, 0.01)
                                           : gapped_deconvolution(data, call.n_traces, call.n_samples,
                                                                  call.operator_length, call.gap, 0.01);
            all.insert(all.end(), out.begin(), out.end());
            return all;
        };
        std::vector<double> baseline;
        {
            // The forced baseline is scoped to this block, so it ends before the paths below are
            // forced.
            const isa::Forced forced(isa::InstructionSet::baseline);
            baseline = run();
        }
        for (isa::InstructionSet path : supported_paths()) {
            SCOPED_TRACE(testing::Message() << "traces " << call.n_traces << " samples " << call.n_samples
                                            << " operator " << call.operator_length << " gap " << call.gap
                                            << " path " << static_cast<int>(path));
            // Each supported path is forced for one run only and is compared with the baseline
            // bits.
            const isa::Forced forced(path);
            expect_same_bits(run(), baseline);
        }
    }
}

}  // namespace
}  // namespace orvek::dsp
