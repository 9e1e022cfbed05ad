// Kirchhoff migration's plan: the travel-time tables and the divisors (see
// migration_plan.hpp), computed once per call.
#include "dsp/migration_plan.hpp"

#include <cmath>
#include <cstdint>
#include <new>

#include "core/checked.hpp"

namespace orvek::dsp::migration {
namespace {

// a × b elements of a table, or std::bad_alloc when no vector could hold them.
std::size_t product_or_bad_alloc(std::size_t a, std::size_t b) {
    // checked_mul gives no value when a × b overflows. Keeping the product 8 below max_size leaves
    // room for the 8 doubles that slab_size adds for alignment.
    const auto product = checked_mul(a, b);
    // The extra 8 elements leave room to add alignment padding to slab_size without overflowing.
    if (!product || *product > std::vector<double>().max_size() - 8) throw std::bad_alloc();
    return static_cast<std::size_t>(*product);
}

}  // namespace

template <std::size_t kSamples>
void make_plan(const ProfileView& input, const MigrationParameters& p, Blocking blocking,
               Plan<kSamples>& plan) {
    using Entry = migration::Entry<kSamples>;
    const std::size_t n = input.n_traces, m = input.n_samples;
    plan.n_traces = n;
    plan.n_samples = m;
    // Offsets past n − 1 never reach a trace inside the profile. For example, with n = 10 and
    // aperture 30, A = 9.
    plan.max_offset = std::min<std::uint64_t>(p.aperture_traces, n - 1);
    const std::size_t a = plan.max_offset;
    // The block width plus 2A columns, rounded up to a multiple of 8 doubles (64 bytes), keeps
    // every row aligned like the first. For example, width 16 and A = 9 give 34, which rounds up
    // to 40.
    plan.row_length = (blocking.width() + 2 * a + 7) / 8 * 8;
    plan.slab_size = product_or_bad_alloc(m, plan.row_length) + 8;

    const double v = p.velocity_m_ns * 1e9;
    const double dt = p.sample_interval_ns * 1e-9;
    const double limit = static_cast<double>(m - 1);
    std::vector<double> h(a + 1);
    for (std::size_t d = 0; d <= a; ++d) h[d] = 2.0 * (static_cast<double>(d) * p.trace_spacing_m) / v;
    plan.own.assign(m, 0.0);
    const std::size_t counts = product_or_bad_alloc(m, a + 1);
    plan.beside.assign(counts, 0.0);
    plan.entries.clear();
    plan.first.reserve(m / kSamples + 2);
    for (std::size_t l0 = 0; l0 < m; l0 += kSamples) {
        plan.first.push_back(plan.entries.size());
        const std::size_t samples = std::min(kSamples, m - l0);
        for (std::size_t d = 0; d <= a; ++d) {
            Entry e{};
            e.offset = d;
            std::size_t i0s[kSamples] = {};
            for (std::size_t t = 0; t < samples; ++t) {
                const double t0 = static_cast<double>(l0 + t) * dt;
                // Sample 0 has t0 = 0 and gets no contributions, so its divisor falls back to 1.
                if (t0 <= 0.0) continue;
                const double tau = std::sqrt(h[d] * h[d] + t0 * t0) / dt;
                // The upper bound keeps i0 + 1 ≤ n_samples − 1, so both interpolation rows exist.
                if (!(tau >= 0.0 && tau < limit)) continue;  // also drops a τ that is not a number
                const auto i0 = static_cast<std::size_t>(tau);
                e.next[t] = tau - static_cast<double>(i0);
                // This is the element offset of slab row i0, not a sample index.
                e.row[t] = i0 * plan.row_length;
                e.used |= 1u << t;
                i0s[t] = i0;
                (d == 0 ? plan.own[l0 + t] : plan.beside.data()[(l0 + t) * (a + 1) + d]) = 1.0;
            }
            // Offsets that reach no sample of the group are left out of its list.
            if (e.used == 0) continue;
            // Each step bit lands below kIrregular, which therefore never collides with a shape.
            // For example, with kSamples = 4 and i0 = 10, 10, 11, 12, the steps 0, 1, 1 give shape
            // 0b110 = 6, and kIrregular = 8.
            for (std::size_t t = 1; t < kSamples; ++t) {
                const bool steps =
                    e.used == (1u << kSamples) - 1 && i0s[t] >= i0s[t - 1] && i0s[t] - i0s[t - 1] <= 1;
                e.shape = steps && e.shape != Entry::kIrregular
                              ? e.shape | static_cast<unsigned>(i0s[t] - i0s[t - 1]) << (t - 1)
                              : Entry::kIrregular;
            }
            plan.entries.push_back(e);
        }
    }
    // This closing entry lets the last group's range be first[g] … first[g + 1] like every other
    // group.
    plan.first.push_back(plan.entries.size());
    plan.whole_window_divisor.resize(m);
    for (std::size_t l = 0; l < m; ++l) {
        double* beside = plan.beside.data() + l * (a + 1);
        // The running sums turn the per-offset flags into the counts of offsets 1 … d.
        for (std::size_t d = 1; d <= a; ++d) beside[d] += beside[d - 1];
        // An unclipped window holds offset 0 and each of the offsets 1 … A on both sides, hence
        // twice beside[A].
        const double count = plan.own[l] + 2.0 * beside[a];
        plan.whole_window_divisor[l] = count > 1.0 ? count : 1.0;
    }
}

// These are the instantiations that the header's extern declarations refer to.
template void make_plan<2>(const ProfileView&, const MigrationParameters&, Blocking, Plan<2>&);
template void make_plan<4>(const ProfileView&, const MigrationParameters&, Blocking, Plan<4>&);

}  // namespace orvek::dsp::migration
