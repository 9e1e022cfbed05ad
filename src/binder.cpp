// Argument binding for every callable of the module: positional and keyword arguments
// onto parameters, defaults for the omitted ones, and the exact binding errors.
#include "binder.hpp"

#include <charconv>
#include <cstring>

#include "core/failure.hpp"
#include "core/messages.hpp"
#include "errors.hpp"

namespace orvek::py {

// Methods are prefixed by their owner and a dot: owner "PySurvey" with name "add_step" gives
// "PySurvey.add_step()", while a null owner gives just "parse_dzt()".
std::string Signature::display_name() const {
    std::string text;
    if (owner != nullptr) {
        text += owner;
        text += '.';
    }
    text += name;
    text += "()";
    return text;
}

// Parameters from index `required` on get "=" and their default source, taken from defaults[i -
// required]; with required 1 and parameters path, hd_content whose default is "None", the text
// starts "parse_dt1(path, hd_content=None)". Methods list "$self" first, with a comma only when
// other parameters follow.
std::string Signature::text_signature(const char* doc) const {
    std::string text = name;
    text += '(';
    if (owner != nullptr) text += count == 0 ? "$self" : "$self, ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += parameters[i];
        if (i >= required) {
            text += '=';
            text += defaults[i - required];
        }
    }
    text += ")\n--\n\n";
    text += doc;
    return text;
}

namespace {

// The value of a default written as Python source: None, True, False, an integer or
// a decimal float (read without regard to the C locale).
Ref default_value(const char* source) {
    // The three keywords are matched before any number is parsed and give the interpreter's own
    // singletons, borrowed rather than created.
    if (std::strcmp(source, "None") == 0) return Ref::borrow(Py_None);
    if (std::strcmp(source, "False") == 0) return Ref::borrow(Py_False);
    if (std::strcmp(source, "True") == 0) return Ref::borrow(Py_True);
    const char* end = source + std::strlen(source);
    // Any '.', 'e' or 'E' selects the float reading, so "0.01" and "1e3" become floats and "30" an
    // integer; std::from_chars ignores the locale, and the whole text must be consumed, so "30x"
    // throws InternalFault.
    if (std::strpbrk(source, ".eE") != nullptr) {
        double value = 0.0;
        auto [stop, error] = std::from_chars(source, end, value);
        if (error != std::errc() || stop != end)
            throw orvek::InternalFault(orvek::message::kMalformedFloatDefault);
        return created(PyFloat_FromDouble(value));
    }
    long long value = 0;
    auto [stop, error] = std::from_chars(source, end, value);
    if (error != std::errc() || stop != end)
        throw orvek::InternalFault(orvek::message::kMalformedIntegerDefault);
    return created(PyLong_FromLongLong(value));
}

// Returns the error for the caller to throw, with the TypeError already set. With no optional
// parameters the message states one count; otherwise required 1, count 2 and given 3 report the
// range 1 to 2 and "were".
PythonError too_many_positional(const Signature& signature, std::size_t given) {
    const std::string f = signature.display_name();
    const char* verb = given == 1 ? "was" : "were";
    if (signature.required == signature.count) {
        PyErr_Format(PyExc_TypeError, message::kTooManyPositional, f.c_str(), signature.count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, message::kTooManyPositionalRange, f.c_str(), signature.required,
                     signature.count, given, verb);
    }
    return PythonError{};
}

// Gathers every required parameter still unset, so one error names all of them rather than only
// the first.
PythonError missing_required(const Signature& signature, const std::array<PyObject*, kMaxParameters>& items) {
    std::size_t missing[kMaxParameters];
    std::size_t k = 0;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (items[i] == nullptr) missing[k++] = i;
    }
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
    std::string names;
    for (std::size_t j = 0; j < k; ++j) {
        if (j > 0) names += k == 2 ? " and " : (j + 1 == k ? ", and " : ", ");
        names += '\'';
        names += signature.parameters[missing[j]];
        names += '\'';
    }
    const std::string f = signature.display_name();
    PyErr_Format(PyExc_TypeError, message::kMissingPositional, f.c_str(), k, k == 1 ? "" : "s",
                 names.c_str());
    return PythonError{};
}

}  // namespace

// Writes straight into the private arrays of BoundArguments as its friend; callers run
// positional(), then keyword() once per keyword argument, then finish(), which relies on every
// given slot already being set.
class Binder {
public:
    Binder(const Signature& signature, BoundArguments& bound) : signature_(signature), bound_(bound) {
        bound_.count_ = signature.count;
    }

    void positional(PyObject* const* args, std::size_t nargs) {
        // Checked before any copy: items_ has kMaxParameters slots and signature() keeps count
        // within that, so this also keeps the copy inside the array.
        if (nargs > signature_.count) throw too_many_positional(signature_, nargs);
        for (std::size_t i = 0; i < nargs; ++i) bound_.items_[i] = args[i];
    }

    // Keys must be str. A name is compared as ASCII with each parameter; a match on a slot already
    // filled by position or an earlier keyword raises the multiple-values error, and no match
    // raises the unexpected-keyword error.
    void keyword(PyObject* name, PyObject* value) {
        if (!PyUnicode_Check(name)) {
            const std::string f = signature_.display_name();
            PyErr_Format(PyExc_TypeError, message::kKeywordsNotStrings, f.c_str());
            throw PythonError{};
        }
        for (std::size_t i = 0; i < signature_.count; ++i) {
            if (PyUnicode_CompareWithASCIIString(name, signature_.parameters[i]) != 0) continue;
            if (bound_.items_[i] != nullptr) {
                const std::string f = signature_.display_name();
                PyErr_Format(PyExc_TypeError, message::kMultipleValues, f.c_str(), name);
                throw PythonError{};
            }
            bound_.items_[i] = value;
            return;
        }
        const std::string f = signature_.display_name();
        PyErr_Format(PyExc_TypeError, message::kUnexpectedKeyword, f.c_str(), name);
        throw PythonError{};
    }

    // Required slots are checked first, so a missing argument is reported before any default is
    // parsed. Each omitted optional slot gets a new object owned by defaults_, and items_ borrows
    // its pointer, so the default lives as long as the BoundArguments does.
    void finish() {
        for (std::size_t i = 0; i < signature_.required; ++i) {
            if (bound_.items_[i] == nullptr) throw missing_required(signature_, bound_.items_);
        }
        for (std::size_t i = signature_.required; i < signature_.count; ++i) {
            if (bound_.items_[i] != nullptr) continue;
            bound_.defaults_[i] = default_value(signature_.defaults[i - signature_.required]);
            bound_.items_[i] = bound_.defaults_[i].get();
        }
    }

private:
    const Signature& signature_;
    BoundArguments& bound_;
};

// In a vectorcall the keyword values follow the positional ones in the same array, so the value
// named by kwnames[i] sits at args[nargs + i].
void bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          BoundArguments& bound) {
    Binder binder(signature, bound);
    binder.positional(args, static_cast<std::size_t>(nargs));
    if (kwnames != nullptr) {
        const Py_ssize_t count = PyTuple_Size(kwnames);
        if (count < 0) throw PythonError{};
        for (Py_ssize_t i = 0; i < count; ++i) {
            binder.keyword(PyTuple_GetItem(kwnames, i), args[nargs + i]);
        }
    }
    binder.finish();
}

void bind(const Signature& signature, PyObject* args, PyObject* kwargs, BoundArguments& bound) {
    Binder binder(signature, bound);
    const Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_Size(args);
    if (nargs < 0) throw PythonError{};
    // This must come before the copy below, which writes into a local array of only kMaxParameters
    // slots.
    if (static_cast<std::size_t>(nargs) > signature.count) {
        throw too_many_positional(signature, static_cast<std::size_t>(nargs));
    }
    PyObject* positional[kMaxParameters];
    for (Py_ssize_t i = 0; i < nargs; ++i) positional[i] = PyTuple_GetItem(args, i);
    binder.positional(positional, static_cast<std::size_t>(nargs));
    // Keys of a dict are unique, so a multiple-values error from this loop always means a keyword
    // clashing with a positional argument.
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &name, &value)) binder.keyword(name, value);
    }
    binder.finish();
}

}  // namespace orvek::py
