// Element decoding of profile views: fixed-width loads through memcpy, an explicit byte
// swap, and the element → float64 → sample rule.
#include "dsp/profile_view.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

namespace orvek::dsp {
namespace {

// Reverses the byte order of a 1-, 2-, 4- or 8-byte value by reinterpreting its bits as an
// unsigned integer of the same width, swapping those, and reinterpreting back. No arithmetic
// conversion happens, so float bit patterns survive untouched; a single byte comes back unchanged.
template <class T>
inline T swapped_bytes(T value) {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        U bits = std::bit_cast<U>(value);
        if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
        if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
        if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
        return std::bit_cast<T>(bits);
    }
}

// IEEE half precision, every value exactly (infinities and NaN payloads included).
inline float half_to_float(std::uint16_t half) {
    // Moves the sign from bit 15 of the half to bit 31 of the float.
    const std::uint32_t sign = static_cast<std::uint32_t>(half >> 15) << 31;
    const std::uint32_t exponent = half >> 10 & 0x1f;
    const std::uint32_t mantissa = half & 0x3ff;
    if (exponent == 0) {  // zero or subnormal: mantissa × 2^-24 is exact in 32 bits
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        // Negating rather than or-ing in the sign keeps half 0x8000 as −0.0f.
        return sign ? -magnitude : magnitude;
    }
    // An all-ones exponent is infinity when the mantissa is 0 and NaN otherwise; the ten mantissa
    // bits shift to the top of the float's 23, so any payload is kept.
    if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | mantissa << 13);
    // Rebiases the exponent from 15 to 127 by adding 112: half 0x3c00 has exponent 15, which
    // becomes 127 with mantissa 0, giving 1.0f.
    return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
}

// Element `at` as the exact 64-bit float of its value.
template <class T>
inline double element_value(const unsigned char* at, bool swapped) {
    T value;
    // Copied through memcpy because elements need not be aligned; the swap then happens before the
    // value is converted.
    std::memcpy(&value, at, sizeof value);
    if (swapped) value = swapped_bytes(value);
    return static_cast<double>(value);
}

// Sample s is at row + s × stride. The index is cast to a signed type before multiplying, so a
// negative stride walks the row backward.
template <class T, class Out>
void load_elements(const unsigned char* row, std::ptrdiff_t stride, std::size_t n, bool swapped, Out* out) {
    for (std::size_t s = 0; s < n; ++s)
        out[s] = static_cast<Out>(element_value<T>(row + static_cast<std::ptrdiff_t>(s) * stride, swapped));
}

// Float16 has no C++ element type, so its bits are read as uint16, swapped if needed, and then
// decoded.
template <class Out>
void load_halves(const unsigned char* row, std::ptrdiff_t stride, std::size_t n, bool swapped, Out* out) {
    for (std::size_t s = 0; s < n; ++s) {
        std::uint16_t bits;
        std::memcpy(&bits, row + static_cast<std::ptrdiff_t>(s) * stride, sizeof bits);
        if (swapped) bits = swapped_bytes(bits);
        // float → double → Out, as a float16 scalar goes through Python's float
        out[s] = static_cast<Out>(static_cast<double>(half_to_float(bits)));
    }
}

template <class Out>
void load_any(const ProfileView& v, std::size_t i, Out* out) {
    // Trace i starts trace_stride bytes per trace from data; a negative stride gives earlier
    // addresses.
    const unsigned char* row = v.data + static_cast<std::ptrdiff_t>(i) * v.trace_stride;
    const std::ptrdiff_t stride = v.sample_stride;
    const std::size_t n = v.n_samples;
    // The element type is chosen once per trace, so each inner loop runs with a fixed type.
    switch (v.type) {
        case ElementType::float64:
            return load_elements<double>(row, stride, n, v.swapped, out);
        case ElementType::float32:
            return load_elements<float>(row, stride, n, v.swapped, out);
        case ElementType::float16:
            return load_halves(row, stride, n, v.swapped, out);
        case ElementType::int8:
            return load_elements<std::int8_t>(row, stride, n, v.swapped, out);
        case ElementType::uint8:
            return load_elements<std::uint8_t>(row, stride, n, v.swapped, out);
        case ElementType::int16:
            return load_elements<std::int16_t>(row, stride, n, v.swapped, out);
        case ElementType::uint16:
            return load_elements<std::uint16_t>(row, stride, n, v.swapped, out);
        case ElementType::int32:
            return load_elements<std::int32_t>(row, stride, n, v.swapped, out);
        case ElementType::uint32:
            return load_elements<std::uint32_t>(row, stride, n, v.swapped, out);
        case ElementType::int64:
            return load_elements<std::int64_t>(row, stride, n, v.swapped, out);
        case ElementType::uint64:
            return load_elements<std::uint64_t>(row, stride, n, v.swapped, out);
    }
}

// Points into the view only for unswapped elements of the wanted type, with a stride of exactly
// one value and an aligned row. For example, a float32 row at an odd address is converted into
// scratch. The result may alias the input, hence const.
template <class Out, ElementType kNative>
const Out* in_place_or_loaded(const ProfileView& v, std::size_t i, Out* scratch) {
    const unsigned char* row = v.data + static_cast<std::ptrdiff_t>(i) * v.trace_stride;
    if (v.type == kNative && !v.swapped && v.sample_stride == static_cast<std::ptrdiff_t>(sizeof(Out)) &&
        reinterpret_cast<std::uintptr_t>(row) % alignof(Out) == 0)
        return reinterpret_cast<const Out*>(row);
    load_any(v, i, scratch);
    return scratch;
}

}  // namespace

std::size_t element_size(ElementType type) noexcept {
    switch (type) {
        case ElementType::float64:
        case ElementType::int64:
        case ElementType::uint64:
            return 8;
        case ElementType::float32:
        case ElementType::int32:
        case ElementType::uint32:
            return 4;
        case ElementType::float16:
        case ElementType::int16:
        case ElementType::uint16:
            return 2;
        case ElementType::int8:
        case ElementType::uint8:
            return 1;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// Always converts into `out`, even when the samples could be read in place.
void load_trace(const ProfileView& view, std::size_t i, float* out) {
    load_any(view, i, out);
}
void load_trace(const ProfileView& view, std::size_t i, double* out) {
    load_any(view, i, out);
}

// Reads in place only from float32 views; a float64 view is converted, rounding each value to
// float32.
const float* trace_samples(const ProfileView& view, std::size_t i, float* scratch) {
    return in_place_or_loaded<float, ElementType::float32>(view, i, scratch);
}
const double* trace_samples(const ProfileView& view, std::size_t i, double* scratch) {
    return in_place_or_loaded<double, ElementType::float64>(view, i, scratch);
}

}  // namespace orvek::dsp
