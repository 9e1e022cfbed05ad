// Adapter of Kirchhoff migration: a 2-D float64 NumPy array in, a new one out.
#include "dsp/migration.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "numpy_api.hpp"

namespace orvek::py {
namespace {

// `data` of the migration: a 2-D float64 NumPy array, else the argument's TypeError.
dsp::ProfileView to_profile(PyObject* object) {
    if (auto view = profile_view(object)) return *view;
    fail_type(object, kProfileTypeName);
    throw argument_failure("data");
}

}  // namespace

Ref call_apply_kirchhoff_migration(const Args& args) {
    to_profile(args[0]);  // `data` is converted first: its TypeError wins over the others
    dsp::MigrationParameters parameters;
    parameters.velocity_m_ns = to_f64(args[1], "velocity_m_ns");
    parameters.sample_interval_ns = to_f64(args[2], "sample_interval_ns");
    parameters.trace_spacing_m = to_f64(args[3], "trace_spacing_m");
    parameters.aperture_traces = to_size(args[4], "aperture_traces");
    // The conversions above may have run Python code (__float__, __index__) that
    // reshaped or re-typed the array: its view is taken afresh after them.
    const dsp::ProfileView input = to_profile(args[0]);
    double* output = nullptr;
    Ref result = new_zeroed_profile(input.n_traces, input.n_samples, output);
    dsp::kirchhoff_migration(input, parameters, output);
    return result;
}

}  // namespace orvek::py
