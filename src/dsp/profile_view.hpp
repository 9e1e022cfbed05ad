// A read-only view of a profile as its owner lays it out, in any of the element types a
// radar or SEG-Y file stores, and the one rule that turns an element into a sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvek::dsp {

// The element types a profile may hold. Booleans, complex numbers and extended
// precision have no sample value and are not among them.
enum class ElementType : std::uint8_t {
    float64,
    float32,
    float16,
    int8,
    uint8,
    int16,
    uint16,
    int32,
    uint32,
    int64,
    uint64,
};

// The size of one element in bytes.
std::size_t element_size(ElementType type) noexcept;

// A two-dimensional array of elements: element [i][s] is the element_size(type) bytes at
// data + i × trace_stride + s × sample_stride, stored in this machine's byte order unless
// `swapped`. Strides are in bytes and may be negative; elements need not be aligned.
struct ProfileView {
    const unsigned char* data = nullptr;
    std::size_t n_traces = 0;
    std::size_t n_samples = 0;
    std::ptrdiff_t trace_stride = 0;
    std::ptrdiff_t sample_stride = 0;
    ElementType type = ElementType::float64;
    bool swapped = false;

    // Whether the elements are native float64 values (read in place by the migration).
    bool native_float64() const noexcept { return type == ElementType::float64 && !swapped; }
};

// Trace i of `view` as samples: every element is first taken exactly as a 64-bit float
// (as Python's float() would take it), then rounded to the output's type. An integer of
// 64 bits is thus rounded once to float64 and once more to float32, never straight to
// float32. `out` holds view.n_samples values.
void load_trace(const ProfileView& view, std::size_t i, float* out);
void load_trace(const ProfileView& view, std::size_t i, double* out);

// Trace i read in place when its samples already are native, aligned, contiguous values
// of the wanted type; otherwise converted into `scratch` (view.n_samples values). Returns
// where the samples are.
const float* trace_samples(const ProfileView& view, std::size_t i, float* scratch);
const double* trace_samples(const ProfileView& view, std::size_t i, double* scratch);

}  // namespace orvek::dsp
