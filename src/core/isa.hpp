// Instruction sets: the one list of them, the one processor check, the vector types the
// kernels compute with, and a switch for native tests to run any path.
//
// Every path gives the same bits: SIMD only computes several independent outputs at
// once, never reorders one sum. A kernel whose paths differ in their code (other vector
// widths, intrinsics) compiles each with its `ORVEK_TARGET_*` attribute and switches on
// active(); a kernel written once and left to the compiler per instruction set is an
// always-inlined body that Compiled<> instantiates for each set and dispatched() picks.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace orvek::isa {

// Ordered from narrowest to widest.
enum class InstructionSet : std::uint8_t { baseline, avx2, avx512 };
inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::baseline, InstructionSet::avx2,
                                                      InstructionSet::avx512};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEK_X86_PATHS 1
#define ORVEK_TARGET_AVX2 __attribute__((target("avx2")))
#define ORVEK_TARGET_AVX512 __attribute__((target("avx512f")))
#endif

// Vectors of the GCC/Clang vector extension. They live inside always-inlined functions
// of one instruction set (no call passes one), so the warning that their calling
// convention differs between instruction sets is moot.
#pragma GCC diagnostic ignored "-Wpsabi"
using f32x4 = float __attribute__((vector_size(16)));
using f32x8 = float __attribute__((vector_size(32)));
using f32x16 = float __attribute__((vector_size(64)));
using f64x2 = double __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));

// Whether this build has the path and the processor (with its operating system) runs it.
inline bool supported(InstructionSet set) noexcept {
    switch (set) {
        case InstructionSet::baseline:
            return true;
#ifdef ORVEK_X86_PATHS
        case InstructionSet::avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
        case InstructionSet::avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f");
#endif
        default:
            return false;
    }
}

namespace detail {
inline std::atomic<int> forced{-1};  // an InstructionSet, or -1: none forced
}

// The path kernels take: the one forced, else the widest supported.
inline InstructionSet active() noexcept {
    const int forced = detail::forced.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<InstructionSet>(forced);
    static const InstructionSet widest = supported(InstructionSet::avx512) ? InstructionSet::avx512
                                         : supported(InstructionSet::avx2) ? InstructionSet::avx2
                                                                           : InstructionSet::baseline;
    return widest;
}

// For native tests: while it lives, every dispatching kernel of this binary runs `set`,
// which must be supported(). Not exposed to Python in any way.
class Forced {
public:
    explicit Forced(InstructionSet set) noexcept
        : previous_(detail::forced.exchange(static_cast<int>(set))) {}
    ~Forced() { detail::forced.store(previous_); }
    Forced(const Forced&) = delete;
    Forced& operator=(const Forced&) = delete;

private:
    int previous_;
};

// `kernel`, a function marked [[gnu::always_inline]], compiled for one instruction set:
// run() is its body inlined under that set's target attribute.
template <InstructionSet set, auto kernel>
struct Compiled;

template <class R, class... A, R (*kernel)(A...)>
struct Compiled<InstructionSet::baseline, kernel> {
    static R run(A... a) { return kernel(std::forward<A>(a)...); }
};

#ifdef ORVEK_X86_PATHS
template <class R, class... A, R (*kernel)(A...)>
struct Compiled<InstructionSet::avx2, kernel> {
    ORVEK_TARGET_AVX2 static R run(A... a) { return kernel(std::forward<A>(a)...); }
};

template <class R, class... A, R (*kernel)(A...)>
struct Compiled<InstructionSet::avx512, kernel> {
    ORVEK_TARGET_AVX512 static R run(A... a) { return kernel(std::forward<A>(a)...); }
};
#endif

// The instance of `kernel` for the active() instruction set. A call that runs the
// kernel many times picks it once, so that all of its work takes one path.
template <auto kernel>
auto dispatched() noexcept -> decltype(&Compiled<InstructionSet::baseline, kernel>::run) {
    switch (active()) {
#ifdef ORVEK_X86_PATHS
        case InstructionSet::avx512:
            return &Compiled<InstructionSet::avx512, kernel>::run;
        case InstructionSet::avx2:
            return &Compiled<InstructionSet::avx2, kernel>::run;
#endif
        default:
            return &Compiled<InstructionSet::baseline, kernel>::run;
    }
}

}  // namespace orvek::isa
