// Entry of orvek._profile: the whole-profile kernels for the orvek package. Arguments
// come already checked by orvek.profile; this module takes the arrays through the
// buffer protocol, converts the parameters, and runs the kernels without the global
// interpreter lock.
#include <Python.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "binder.hpp"
#include "convert.hpp"
#include "core/failure.hpp"
#include "core/messages.hpp"
#include "dsp/migration.hpp"
#include "dsp/profile.hpp"
#include "errors.hpp"
#include "profile/arguments.hpp"
#include "shared_state.hpp"

namespace orvek::py {
namespace {

// The global interpreter lock given up for the life of the object, taken back when it
// goes (also when an exception passes). keep_going() takes the lock for a moment, at
// most every few milliseconds, to let Python handle signals: Ctrl-C stops the kernel.
class WithoutLock {
public:
    // PyEval_SaveThread gives up the lock and returns this thread's state, which must later go
    // back to PyEval_RestoreThread on the same thread.
    WithoutLock() noexcept : state_(PyEval_SaveThread()) {}
    // Because the restore is in the destructor, an exception leaving the kernel takes the lock
    // back before it reaches any code that uses the Python API.
    ~WithoutLock() { PyEval_RestoreThread(state_); }
    WithoutLock(const WithoutLock&) = delete;
    WithoutLock& operator=(const WithoutLock&) = delete;

    // Returns false only when a signal handler raised; that exception stays set for the caller to
    // report once the lock is back.
    bool keep_going() noexcept {
        const auto now = std::chrono::steady_clock::now();
        // Calls within 20 ms of the last check return at once without touching the lock.
        // last_check_ starts at construction, so the first real check comes at least 20 ms into
        // the run.
        if (now - last_check_ < std::chrono::milliseconds(20)) return true;
        last_check_ = now;
        // PyErr_CheckSignals needs the lock, so it is taken back around the call and given up
        // again afterwards, and state_ is replaced with the new saved state.
        PyEval_RestoreThread(state_);
        const bool going = PyErr_CheckSignals() == 0;
        state_ = PyEval_SaveThread();
        return going;
    }

private:
    PyThreadState* state_;
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
};

// Runs kernel(threading) without the lock on `threads` threads. The buffers the kernel
// reads and writes are held by the caller for the whole run.
template <class Kernel>
void run_unlocked(std::size_t threads, Kernel&& kernel) {
    // Set inside the block but acted on after it, so the throw happens only once WithoutLock has
    // taken the lock back.
    bool stopped = false;
    {
        WithoutLock unlocked;
        // The callback captures `unlocked` by reference, so it is valid only inside this block,
        // while the kernel runs.
        const dsp::Threading threading{threads, [&unlocked] { return unlocked.keep_going(); }};
        try {
            kernel(threading);
        } catch (const dsp::Stopped&) {
            stopped = true;  // the signal handler's exception is set
        }
    }
    // The signal handler's exception is already set, so PythonError only reports it.
    if (stopped) throw PythonError{};
}

// Shared by dewow and agc, which take the same arguments and write float32. args follow the order
// of their signature rows in kFunctions: data, out, threads, window_size.
Ref filter_call(const Args& args,
                void (*kernel)(const dsp::ProfileView&, std::uint64_t, float*, const dsp::Threading&)) {
    // The scalar parameters are converted first, so a bad one raises before any buffer is
    // acquired.
    const std::size_t threads = to_threads(args[2]);
    const std::uint64_t window_size = to_size(args[3], "window_size");
    const InputProfile input = input_profile(args[0], "data");
    // The output is checked against the input's view, so the input must be acquired first. Both
    // guards live until the function returns, past the end of the unlocked run.
    const OutputProfile<float> output = output_f32(args[1], input.view);
    run_unlocked(threads, [&](const dsp::Threading& t) { kernel(input.view, window_size, output.data, t); });
    // None with a new reference, which function_entry's release() hands to the interpreter.
    return Ref::borrow(Py_None);
}

Ref call_dewow(const Args& args) {
    return filter_call(args, dsp::profile_dewow);
}

Ref call_agc(const Args& args) {
    return filter_call(args, dsp::profile_agc);
}

Ref call_sec_gain(const Args& args) {
    const std::size_t threads = to_threads(args[2]);
    const float sample_rate = to_f32(args[3], "sample_rate");
    const float alpha = to_f32(args[4], "alpha");
    const InputProfile input = input_profile(args[0], "data");
    const OutputProfile<float> output = output_f32(args[1], input.view);
    run_unlocked(threads, [&](const dsp::Threading& t) {
        dsp::profile_sec_gain(input.view, sample_rate, alpha, output.data, t);
    });
    return Ref::borrow(Py_None);
}

Ref call_bandpass(const Args& args) {
    const std::size_t threads = to_threads(args[2]);
    const float sample_rate = to_f32(args[3], "sample_rate");
    const float low_cut = to_f32(args[4], "low_cut");
    const float high_cut = to_f32(args[5], "high_cut");
    const InputProfile input = input_profile(args[0], "data");
    const OutputProfile<float> output = output_f32(args[1], input.view);
    run_unlocked(threads, [&](const dsp::Threading& t) {
        dsp::profile_bandpass(input.view, sample_rate, low_cut, high_cut, output.data, t);
    });
    return Ref::borrow(Py_None);
}

// Unlike the float32 filters, deconvolution writes float64, so its output goes through output_f64.
Ref call_deconvolution(const Args& args) {
    const std::size_t threads = to_threads(args[2]);
    const std::uint64_t operator_length = to_size(args[3], "operator_length");
    const std::uint64_t gap = to_size(args[4], "gap");
    const double pre_whitening = to_f64(args[5], "pre_whitening");
    const InputProfile input = input_profile(args[0], "data");
    const OutputProfile<double> output = output_f64(args[1], input.view);
    // A zero operator length is refused only when there are samples to filter; an empty profile,
    // with 0 traces or 0 samples, passes with any length.
    if (input.view.n_traces > 0 && input.view.n_samples > 0 && operator_length == 0)
        throw fail(PyExc_ValueError, message::kOperatorLengthZero);
    run_unlocked(threads, [&](const dsp::Threading& t) {
        dsp::profile_deconvolution(input.view, operator_length, gap, pre_whitening, output.data, t);
    });
    return Ref::borrow(Py_None);
}

Ref call_kirchhoff_migration(const Args& args) {
    const std::size_t threads = to_threads(args[2]);
    dsp::MigrationParameters parameters;
    parameters.velocity_m_ns = to_f64(args[3], "velocity_m_ns");
    parameters.sample_interval_ns = to_f64(args[4], "sample_interval_ns");
    parameters.trace_spacing_m = to_f64(args[5], "trace_spacing_m");
    parameters.aperture_traces = to_size(args[6], "aperture_traces");
    const InputProfile input = input_profile(args[0], "data");
    const OutputProfile<double> output = output_f64(args[1], input.view);
    run_unlocked(threads, [&](const dsp::Threading& t) {
        // The migration adds into a zeroed output.
        std::fill_n(output.data, input.view.n_traces * input.view.n_samples, 0.0);
        dsp::kirchhoff_migration(input.view, parameters, output.data, t);
    });
    return Ref::borrow(Py_None);
}

// One row per exported function: its binding signature and the adapter that converts the bound
// arguments and runs the kernel.
struct FunctionRow {
    Signature signature;
    Ref (*adapter)(const Args&);
};

// A row's index is the template argument of function_entry, so the order of this table fixes which
// entry serves which name.
constexpr FunctionRow kFunctions[] = {
    {signature("dewow", nullptr, {"data", "out", "threads", "window_size"}, {}), call_dewow},
    {signature("agc", nullptr, {"data", "out", "threads", "window_size"}, {}), call_agc},
    {signature("sec_gain", nullptr, {"data", "out", "threads", "sample_rate", "alpha"}, {}), call_sec_gain},
    {signature("bandpass", nullptr, {"data", "out", "threads", "sample_rate", "low_cut", "high_cut"}, {}),
     call_bandpass},
    {signature("deconvolution", nullptr,
               {"data", "out", "threads", "operator_length", "gap", "pre_whitening"}, {}),
     call_deconvolution},
    {signature("kirchhoff_migration", nullptr,
               {"data", "out", "threads", "velocity_m_ns", "sample_interval_ns", "trace_spacing_m",
                "aperture_traces"},
               {}),
     call_kirchhoff_migration},
};
constexpr std::size_t kFunctionCount = std::size(kFunctions);

// One C entry per row, instantiated for each index. bind places positional and keyword arguments
// in the signature's order, and release() passes the adapter's reference on to the interpreter.
template <std::size_t I>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundArguments bound;
        bind(kFunctions[I].signature, args, nargs, kwnames, bound);
        return kFunctions[I].adapter(bound.args()).release();
    });
}

template <std::size_t... I>
PyMethodDef* function_definitions(std::index_sequence<I...>) {
    // Static, so that the docstrings whose c_str() pointers go into the table live as long as the
    // module; they are built on the first call only.
    static const std::array<std::string, kFunctionCount> docs = {kFunctions[I].signature.text_signature()...};
    // The table is static as well, because the interpreter keeps pointers into it, and its
    // all-null last row ends it. The double cast stores the fastcall function as a PyCFunction;
    // METH_FASTCALL | METH_KEYWORDS tells the interpreter its real signature.
    static std::array<PyMethodDef, kFunctionCount + 1> definitions = {
        PyMethodDef{kFunctions[I].signature.name,
                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<I>)),
                    METH_FASTCALL | METH_KEYWORDS, docs[I].c_str()}...,
        PyMethodDef{nullptr, nullptr, 0, nullptr}};
    return definitions.data();
}

// An m_size of −1 declares no per-module state. m_methods is left null here and set by
// create_module, which is why this definition is not const.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "orvek._profile",
    "Whole-profile kernels of the orvek package (called by orvek.profile).",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// orvek_core's InternalFault class, read from its module state: faults of either module
// are then one class.
PyObject* core_internal_fault() {
    // Importing orvek_core first also makes sure it is initialised before its module state is
    // read.
    Ref core = Ref::steal(checked(PyImport_ImportModule("orvek_core")));
    const PyModuleDef* definition = PyModule_GetDef(core.get());
    const auto* shared = static_cast<const CoreSharedState*>(PyModule_GetState(core.get()));
    // The state's size, tag and version must all match what this module was built with. A _profile
    // paired with another build of orvek_core then fails with ImportError instead of reading state
    // of a different shape.
    if (definition == nullptr || definition->m_size != static_cast<Py_ssize_t>(sizeof(CoreSharedState)) ||
        shared == nullptr || shared->tag != CoreSharedState::kTag ||
        shared->version != CoreSharedState::kVersion) {
        // Clears any error the lookups may have left, so the ImportError is the only one raised.
        PyErr_Clear();
        throw fail(PyExc_ImportError, message::kProfileBuildMismatch);
    }
    return checked(shared->internal_fault_type());
}

PyObject* create_module() {
    PyObject* fault = core_internal_fault();
    // Done before the module object exists, so it is in place before any of the module's functions
    // can be called.
    share_internal_fault_type(fault);
    // m_methods must be filled before PyModule_Create reads the definition.
    module_definition.m_methods = function_definitions(std::make_index_sequence<kFunctionCount>());
    Ref module = Ref::steal(checked(PyModule_Create(&module_definition)));
    // PyModule_AddObjectRef adds a reference of its own and does not take `fault`'s.
    if (PyModule_AddObjectRef(module.get(), "InternalFault", fault) < 0) throw PythonError{};
    return module.release();
}

}  // namespace
}  // namespace orvek::py

// The import system finds the module through this name: PyInit_ followed by the last part of the
// module name, _profile.
PyMODINIT_FUNC PyInit__profile() {
    return orvek::py::guarded(orvek::py::create_module);
}
