// Conversions between Python objects and native values for the function adapters of
// both modules (orvek_core and orvek._profile).
//
// Every converter takes a borrowed argument and the parameter's name. On failure it
// leaves a Python exception set and throws PythonError; a TypeError carries the
// prefix "argument '{name}': ", every other class passes through unchanged. The
// dispatcher catches PythonError (and every native failure) in one place.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "py_ref.hpp"
#include "types/samples.hpp"

namespace orvek::py {

// ---- scalars and texts -------------------------------------------------------
// str (or subclass) as UTF-8, not copied: valid while the argument object lives.
std::string_view to_text(PyObject* object, const char* name);
// None gives nothing; otherwise as to_text.
std::optional<std::string_view> to_optional_text(PyObject* object, const char* name);
double to_f64(PyObject* object, const char* name);
float to_f32(PyObject* object, const char* name);  // the 64-bit value rounded to 32 bits
std::uint64_t to_size(PyObject* object, const char* name);
std::int16_t to_i16(PyObject* object, const char* name);
std::uint8_t to_u8(PyObject* object, const char* name);
bool to_bool(PyObject* object, const char* name);

// ---- sequences of floats -----------------------------------------------------
// The samples of a sequence argument as float or double. Read in place from an exact
// NumPy array or buffer exporter holding 1-D native float data where the element type
// already matches; otherwise converted item by item (each item through float(), then
// rounded to 32 bits for Samples<float>). Holds the buffer while it lives.
template <class T>
class Samples {
public:
    Samples() noexcept = default;
    // Values read in place: `span` lies in the buffer that `buffer` holds.
    Samples(BufferGuard buffer, std::span<const T> span) noexcept : buffer_(std::move(buffer)), span_(span) {}
    // Converted values, owned here (a moved vector keeps its elements where they are).
    explicit Samples(std::vector<T> values) noexcept : owned_(std::move(values)), span_(owned_) {}

    std::span<const T> span() const noexcept { return span_; }
    std::size_t size() const noexcept { return span_.size(); }

private:
    std::vector<T> owned_;
    BufferGuard buffer_;
    std::span<const T> span_;
};

// The samples as the caller holds them (float32 or float64 buffer in place, or a
// 64-bit copy of anything else), for consumers that convert element by element.
class SampleInput {
public:
    explicit SampleInput(Samples<float> samples) noexcept
        : f32_(std::move(samples)), view_{SampleView::Type::f32, f32_.span().data(), f32_.size()} {}
    explicit SampleInput(Samples<double> samples) noexcept
        : f64_(std::move(samples)), view_{SampleView::Type::f64, f64_.span().data(), f64_.size()} {}

    SampleView view() const noexcept { return view_; }

private:
    Samples<float> f32_;
    Samples<double> f64_;
    SampleView view_;
};

// T is float or double.
template <class T>
Samples<T> to_samples(PyObject* object, const char* name);
SampleInput to_sample_input(PyObject* object, const char* name);
// None gives nothing; otherwise as to_samples.
template <class T>
std::optional<Samples<T>> to_optional_samples(PyObject* object, const char* name) {
    if (object == Py_None) return std::nullopt;
    return to_samples<T>(object, name);
}

// ---- results -----------------------------------------------------------------
// New objects owned by the caller. A failed creation throws (it becomes InternalFault).
Ref none();
Ref int_from(std::uint64_t value);
Ref float_from(double value);
Ref list_from(std::span<const float> values);  // 32-bit values widened exactly
Ref list_from(std::span<const double> values);

// A new list of `size` floats filled in order, piece by piece, for a result that a
// routine hands over in parts; finish() gives the list once every element is set.
class FloatListWriter {
public:
    explicit FloatListWriter(std::size_t size);
    void append(std::span<const double> values);
    Ref finish() &&;

private:
    Ref list_;
    std::size_t size_;
    std::size_t filled_ = 0;
};

}  // namespace orvek::py
