// Conversions of orvek._profile's arguments: profiles and outputs through the buffer
// protocol (no NumPy C API) and the thread count. Parameters go through the converters
// both modules share (convert.hpp): orvek_core's rules and messages.
#pragma once

#include <Python.h>

#include <cstdint>

#include "dsp/profile_view.hpp"
#include "py_ref.hpp"

namespace orvek::py {

// A held read-only buffer of a profile (1-D: one trace; 2-D: traces × samples) and its
// view: shape, strides and data pointer copied while the buffer is held, so that
// nothing another thread does to the array object can move them.
struct InputProfile {
    BufferGuard buffer;
    dsp::ProfileView view;
};
// TypeError for an element type that has no sample value, ValueError for another
// number of dimensions.
InputProfile input_profile(PyObject* object, const char* name);

// A held writable buffer for the result: C-contiguous native `Element` values, exactly
// n_traces × n_samples of them. ValueError otherwise.
template <class Element>
struct OutputProfile {
    BufferGuard buffer;
    Element* data = nullptr;
};
OutputProfile<float> output_f32(PyObject* object, const dsp::ProfileView& input);
OutputProfile<double> output_f64(PyObject* object, const dsp::ProfileView& input);

// A thread count: an int of at least 1 (ValueError below, OverflowError when too
// large for a size), capped at what can be useful.
std::size_t to_threads(PyObject* object);

}  // namespace orvek::py
