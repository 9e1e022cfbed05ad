// PySurvey and PyProcessingStep: type objects, attributes, methods and the borrow
// state that turns re-entrant misuse into an orderly RuntimeError.
#include "py_survey.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "binder.hpp"
#include "convert.hpp"
#include "core/failure.hpp"
#include "core/messages.hpp"
#include "errors.hpp"
#include "types/survey.hpp"

namespace orvek::py {

namespace {

// Free, read by `state` readers (> 0), or held by one writer (-1).
class BorrowFlag {
public:
    bool writing() const noexcept { return state_ < 0; }
    bool free() const noexcept { return state_ == 0; }

private:
    friend class ReadBorrow;
    friend class WriteBorrow;
    // A positive state_ counts the live ReadBorrows, −1 marks the one WriteBorrow, and 0 means
    // free; only the two borrow classes change it.
    std::int64_t state_ = 0;
};

class ReadBorrow {
public:
    // Readers may nest, for example a getter that re-enters another getter of the same object,
    // taking the state from 1 to 2. None may start while a writer holds the flag.
    explicit ReadBorrow(BorrowFlag& flag) : flag_(flag) {
        if (flag.writing()) throw fail(PyExc_RuntimeError, message::kAlreadyMutablyBorrowed);
        ++flag_.state_;
    }
    // The count is restored on every way out of the reader's scope, including exceptions thrown
    // while reading.
    ~ReadBorrow() { --flag_.state_; }
    ReadBorrow(const ReadBorrow&) = delete;
    ReadBorrow& operator=(const ReadBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class WriteBorrow {
public:
    // A writer needs the flag fully free. With one reader (state 1) or another writer (−1) it
    // raises RuntimeError without touching the state.
    explicit WriteBorrow(BorrowFlag& flag) : flag_(flag) {
        if (!flag.free()) throw fail(PyExc_RuntimeError, message::kAlreadyBorrowed);
        flag_.state_ = -1;
    }
    // Resetting straight to 0 holds because a writer only ever starts from 0 and excludes everyone
    // else.
    ~WriteBorrow() { flag_.state_ = 0; }
    WriteBorrow(const WriteBorrow&) = delete;
    WriteBorrow& operator=(const WriteBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

// ob_base comes first so that a PyObject* to an instance can be reinterpreted as a SurveyObject;
// the type's basicsize is sizeof(SurveyObject).
struct SurveyObject {
    PyObject ob_base;
    Survey survey;
    BorrowFlag borrow;
};

// Laid out like SurveyObject, with ob_base first, for the same reinterpretation in as_step.
struct StepObject {
    PyObject ob_base;
    ProcessingStep step;
    BorrowFlag borrow;
};

// No type check is done here. The slots and getset descriptors that use it are only reached with
// instances of the type, while the methods go through receiver.
SurveyObject& as_survey(PyObject* self) {
    return *reinterpret_cast<SurveyObject*>(self);
}
StepObject& as_step(PyObject* self) {
    return *reinterpret_cast<StepObject*>(self);
}

PyObject* survey_class = nullptr;  // created once, kept for the process
PyObject* step_class = nullptr;

// A fresh instance of `type` with its payload constructed from `value`.
template <class Object, class Value>
Ref instance_of(PyObject* type, std::type_identity_t<Value>&& value, Value Object::*member) {
    // Memory comes from the type's own tp_alloc slot. std::type_identity_t keeps Value deduced
    // from the member pointer alone, so `value` binds as an rvalue of exactly that type.
    auto alloc =
        reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* self = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (self == nullptr) creation_failed();
    Object* object = reinterpret_cast<Object*>(self);
    // The payload and flag are C++ objects in memory the allocator handed out, so they are
    // constructed in place here and ended by hand in destroy_instance.
    new (&(object->*member)) Value(std::move(value));
    new (&object->borrow) BorrowFlag();
    // steal, because the allocator returned a new reference.
    return Ref::steal(self);
}

template <class Object, class Value>
void destroy_instance(PyObject* self, Value Object::*member) {
    // The type is read before the memory is freed, because both the tp_free lookup and the final
    // decref need it.
    PyTypeObject* type = Py_TYPE(self);
    Object* object = reinterpret_cast<Object*>(self);
    (object->*member).~Value();
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// ---- value conversions shared by the attributes --------------------------------

Ref text_object(const std::string& text) {
    // Texts come from str arguments or fixed names, so they are valid UTF-8; any other
    // byte would be replaced rather than fail the read.
    return created(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Used for the narrow fields (bits per sample, codes, channels), which fit a long.
Ref small_int(long value) {
    return created(PyLong_FromLong(value));
}

Ref byte_list(const ByteBuffer& bytes) {
    // PyList_New gives n empty slots, each filled below. If an item fails, the Ref drops the list
    // with its later slots still empty. A trace_data of 4 bytes becomes four ints from 0 to 255.
    Ref list = created(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
    const std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        PyObject* item = PyLong_FromLong(data[i]);
        if (item == nullptr) creation_failed();
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
    }
    return list;
}

// Every PyProcessingStep is made here, because the type's __new__ refuses calls from Python.
Ref step_object(ProcessingStep step) {
    PyObject* type = step_type();
    if (type == nullptr) creation_failed();
    return instance_of<StepObject>(type, std::move(step), &StepObject::step);
}

Ref history_list(const std::vector<ProcessingStep>& history) {
    Ref list = created(PyList_New(static_cast<Py_ssize_t>(history.size())));
    for (std::size_t i = 0; i < history.size(); ++i) {
        Ref step = step_object(history[i]);  // a copy: the stored step stays out of reach
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), step.release());
    }
    return list;
}

// ---- PySurvey -------------------------------------------------------------------

constexpr const char* kSurveyDoc =
    "PySurvey(path, format)\n--\n\n"
    "A geophysical survey \xE2\x80\x94 the core data model.\n\n"
    "Holds memory-mapped trace data, header metadata, coordinate system,\n"
    "and an immutable processing history DAG.";

// These drive argument binding and also supply the text signatures shown as docstrings.
constexpr Signature kSurveyNew = signature("__new__", "PySurvey", {"path", "format"}, {});
constexpr Signature kAddStep = signature("add_step", "PySurvey", {"name", "parameters"}, {});
constexpr Signature kGetHistory = signature("get_history", "PySurvey", {}, {});

// One read-only attribute per record field, in declaration order.
struct SurveyField {
    const char* name;
    const char* doc;  // nullptr: no docstring
    // Builds a new Python object from the record; it is called with the record's read borrow held.
    Ref (*read)(const Survey&);
};

// Each row's address becomes the closure of its getset entry, so the rows stay at fixed addresses
// for as long as the type exists.
const SurveyField kSurveyFields[] = {
    {"path", nullptr, [](const Survey& s) { return text_object(s.path); }},
    {"format", nullptr, [](const Survey& s) { return text_object(s.format); }},
    {"num_traces", nullptr, [](const Survey& s) { return int_from(s.num_traces); }},
    {"samples_per_trace", nullptr, [](const Survey& s) { return int_from(s.samples_per_trace); }},
    {"bits_per_sample", nullptr, [](const Survey& s) { return small_int(s.bits_per_sample); }},
    {"format_code",
     "Data format code (SEG-Y specific: 1=IBM, 2=int32, 3=int16, 5=IEEE float, 8=int8; 0=not applicable)",
     [](const Survey& s) { return small_int(s.format_code); }},
    {"measurement_system", "SEG-Y measurement system (1=meters, 2=feet; 0=not applicable)",
     [](const Survey& s) { return small_int(s.measurement_system); }},
    {"sample_interval_ns", nullptr, [](const Survey& s) { return float_from(s.sample_interval_ns); }},
    {"traces_per_second", nullptr, [](const Survey& s) { return float_from(s.traces_per_second); }},
    {"traces_per_meter", nullptr, [](const Survey& s) { return float_from(s.traces_per_meter); }},
    {"time_zero_ns", nullptr, [](const Survey& s) { return float_from(s.time_zero_ns); }},
    {"time_window_ns", nullptr, [](const Survey& s) { return float_from(s.time_window_ns); }},
    {"channels", nullptr, [](const Survey& s) { return small_int(s.channels); }},
    {"header_offset", nullptr, [](const Survey& s) { return int_from(s.header_offset); }},
    {"trace_data",
     "Raw trace data bytes (contiguous, for formats with interleaved headers like DT1).\n"
     "Empty for formats where Python memory-maps directly (DZT).",
     [](const Survey& s) { return byte_list(s.trace_data); }},
    {"trace_positions", "Per-trace odometer positions (m), one per trace.",
     [](const Survey& s) { return list_from(std::span<const float>(s.trace_positions)); }},
    {"trace_time_zeros", "Per-trace time-zero offsets (ns), one per trace.",
     [](const Survey& s) { return list_from(std::span<const float>(s.trace_time_zeros)); }},
    {"trace_elevations", "Per-trace elevations (m), one per trace.",
     [](const Survey& s) { return list_from(std::span<const float>(s.trace_elevations)); }},
    {"src_x_coords", "Per-trace GPS easting coordinates (SEG-Y scaled src_x), one per trace.",
     [](const Survey& s) { return list_from(std::span<const float>(s.src_x_coords)); }},
    {"src_y_coords", "Per-trace GPS northing coordinates (SEG-Y scaled src_y), one per trace.",
     [](const Survey& s) { return list_from(std::span<const float>(s.src_y_coords)); }},
    {"cell_size", "Grid metadata \xE2\x80\x94 cell size in meters (magnetometry / grd).",
     [](const Survey& s) { return float_from(s.cell_size); }},
    {"origin_easting", "Grid metadata \xE2\x80\x94 origin easting (magnetometry / grd).",
     [](const Survey& s) { return float_from(s.origin_easting); }},
    {"origin_northing", "Grid metadata \xE2\x80\x94 origin northing (magnetometry / grd).",
     [](const Survey& s) { return float_from(s.origin_northing); }},
    {"rotation_deg", "Grid metadata \xE2\x80\x94 rotation angle in degrees (magnetometry / grd).",
     [](const Survey& s) { return float_from(s.rotation_deg); }},
    {"zigzag", "Grid metadata \xE2\x80\x94 whether rows alternate direction (magnetometry / grd).",
     [](const Survey& s) { return Ref::borrow(s.zigzag ? Py_True : Py_False); }},
    {"history", nullptr, [](const Survey& s) { return history_list(s.history); }},
};
constexpr std::size_t kSurveyFieldCount = std::size(kSurveyFields);

// The receiver of a PySurvey method.
SurveyObject& receiver(PyObject* self) {
    // Returns the cached class, creating it on first use; null means creation failed with an
    // exception set.
    PyObject* type = survey_type();
    if (type == nullptr) throw PythonError{};
    // Any other object raises TypeError naming PySurvey before its memory is reinterpreted.
    if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) throw fail_type(self, "PySurvey");
    return as_survey(self);
}

PyObject* survey_get(PyObject* self, void* closure) {
    return guarded([&] {
        // The closure is the SurveyField row that create_survey_type stored in this getset entry.
        const auto& field = *static_cast<const SurveyField*>(closure);
        SurveyObject& object = as_survey(self);
        // Held while the field is converted, so a re-entrant write during the conversion raises
        // RuntimeError instead of changing the record underneath.
        ReadBorrow borrow(object.borrow);
        return field.read(object.survey).release();
    });
}

// Only path and format come from the arguments; every other field keeps what a default-constructed
// Survey holds.
PyObject* survey_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        BoundArguments bound;
        bind(kSurveyNew, args, kwargs, bound);
        Survey survey;
        survey.path = to_text(bound[0], "path");
        survey.format = to_text(bound[1], "format");
        return instance_of<SurveyObject>(reinterpret_cast<PyObject*>(type), std::move(survey),
                                         &SurveyObject::survey)
            .release();
    });
}

void survey_dealloc(PyObject* self) {
    destroy_instance(self, &SurveyObject::survey);
}

PyObject* survey_repr_slot(PyObject* self) {
    return guarded([&] {
        SurveyObject& object = as_survey(self);
        ReadBorrow borrow(object.borrow);
        return text_object(survey_repr(object.survey)).release();
    });
}

PyObject* survey_add_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundArguments bound;
        bind(kAddStep, args, nargs, kwnames, bound);
        // Binding comes first, so wrong arguments raise their binding error even when self is not
        // a PySurvey.
        SurveyObject& object = receiver(self);
        // From here until the step is appended, any re-entrant read or write of this record raises
        // RuntimeError.
        WriteBorrow borrow(object.borrow);
        std::string name(to_text(bound[0], "name"));
        std::string parameters(to_text(bound[1], "parameters"));
        // The history only grows: no method here removes or replaces a step.
        object.survey.history.push_back(make_processing_step(std::move(name), std::move(parameters)));
        return none().release();
    });
}

PyObject* survey_get_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundArguments bound;
        bind(kGetHistory, args, nargs, kwnames, bound);
        SurveyObject& object = receiver(self);
        ReadBorrow borrow(object.borrow);
        // history_list hands out copies, so changing the returned steps leaves the record's
        // history as it is.
        return history_list(object.survey.history).release();
    });
}

// The record's trace bytes through the buffer protocol: a read-only, one-dimensional
// view of unsigned bytes over `trace_data` itself, with no copy. The bytes never change
// once a record is built, so a view needs no borrow: it holds a reference to the record
// (`view->obj`), which keeps the bytes alive however long the view lives.
int survey_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    // A request without a view struct is refused with BufferError rather than answered.
    if (view == nullptr) {
        PyErr_SetString(PyExc_BufferError, message::kBufferNeedsView);
        return -1;
    }
    // Any request for a writable view is refused. view->obj is cleared because a failed request
    // must leave it null.
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        view->obj = nullptr;
        PyErr_SetString(PyExc_BufferError, message::kTraceDataReadOnly);
        return -1;
    }
    const ByteBuffer& bytes = as_survey(self).survey.trace_data;
    // An empty record (DZT keeps its samples in the file) exports a valid, empty view.
    static std::uint8_t no_bytes = 0;
    // An empty record points the view at a static byte, giving a non-null pointer with length 0.
    void* data = bytes.empty() ? &no_bytes : const_cast<std::uint8_t*>(bytes.data());
    // PyBuffer_FillInfo sets view->obj to self with a new reference and fills a read-only view of
    // itemsize 1; for 5 bytes, len is 5 and, when requested, shape is [5] and the format is "B".
    return PyBuffer_FillInfo(view, self, data, static_cast<Py_ssize_t>(bytes.size()), 1, flags);
}

PyObject* create_survey_type() {
    // Static, because the method table points into these strings and must outlive the type.
    static const std::string add_step_doc =
        kAddStep.text_signature("Append a processing step to the audit trail.");
    static const std::string get_history_doc =
        kGetHistory.text_signature("Return the processing history as a list of dicts.");
    static PyMethodDef methods[] = {
        {"add_step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(survey_add_step)),
         METH_FASTCALL | METH_KEYWORDS, add_step_doc.c_str()},
        {"get_history", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(survey_get_history)),
         METH_FASTCALL | METH_KEYWORDS, get_history_doc.c_str()},
        {nullptr, nullptr, 0, nullptr},
    };
    // The extra zeroed entry ends the table. Rows are filled on the calls that create the type;
    // survey_type caches a created class, so after a success this runs no more.
    static PyGetSetDef getset[kSurveyFieldCount + 1] = {};
    for (std::size_t i = 0; i < kSurveyFieldCount; ++i) {
        // With no setter, every attribute is read-only, and assigning or deleting it raises
        // AttributeError. The const_cast only fits the row into the void* closure; survey_get
        // reads it back as const.
        getset[i] = PyGetSetDef{kSurveyFields[i].name, survey_get, nullptr, kSurveyFields[i].doc,
                                const_cast<SurveyField*>(&kSurveyFields[i])};
    }
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(kSurveyDoc)},
        {Py_tp_new, reinterpret_cast<void*>(survey_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(survey_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(survey_repr_slot)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_bf_getbuffer, reinterpret_cast<void*>(survey_getbuffer)},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, and Py_TPFLAGS_IMMUTABLETYPE
    // blocks setting attributes on the class itself.
    static PyType_Spec spec = {"orvek_core.PySurvey", static_cast<int>(sizeof(SurveyObject)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return PyType_FromSpec(&spec);
}

// ---- PyProcessingStep ------------------------------------------------------------

constexpr const char* kStepDoc = "A single processing step in the audit trail.";

// Names one string member of ProcessingStep, so one getter and one setter serve name, parameters
// and software_version.
struct StepTextField {
    const char* name;
    std::string ProcessingStep::*member;
};

const StepTextField kStepName{"name", &ProcessingStep::name};
const StepTextField kStepParameters{"parameters", &ProcessingStep::parameters};
const StepTextField kStepSoftwareVersion{"software_version", &ProcessingStep::software_version};

// A setter receives a null value when the attribute is deleted, and deletion is refused.
void refuse_delete(PyObject* value) {
    if (value == nullptr) throw fail(PyExc_AttributeError, message::kCannotDeleteAttribute);
}

PyObject* step_get_text(PyObject* self, void* closure) {
    return guarded([&] {
        const auto& field = *static_cast<const StepTextField*>(closure);
        StepObject& object = as_step(self);
        ReadBorrow borrow(object.borrow);
        return text_object(object.step.*field.member).release();
    });
}

int step_set_text(PyObject* self, PyObject* value, void* closure) {
    return guarded_status([&] {
        const auto& field = *static_cast<const StepTextField*>(closure);
        refuse_delete(value);
        // Converted before the write borrow is taken, so code the conversion runs can still read
        // this step. If the conversion fails, the step is unchanged.
        std::string text(to_text(value, field.name));
        StepObject& object = as_step(self);
        // `text` was declared before the borrow, so after the swap the old string is destroyed
        // only once the borrow has been released.
        WriteBorrow borrow(object.borrow);
        (object.step.*field.member).swap(text);
    });
}

PyObject* step_get_timestamp(PyObject* self, void*) {
    return guarded([&] {
        StepObject& object = as_step(self);
        ReadBorrow borrow(object.borrow);
        return float_from(object.step.timestamp).release();
    });
}

// Follows the same order as step_set_text: convert first, then take the write borrow only for the
// store.
int step_set_timestamp(PyObject* self, PyObject* value, void*) {
    return guarded_status([&] {
        refuse_delete(value);
        const double timestamp = to_f64(value, "timestamp");  // may run the value's __float__
        StepObject& object = as_step(self);
        WriteBorrow borrow(object.borrow);
        object.step.timestamp = timestamp;
    });
}

// Refuses every call from Python; steps come only from step_object, as copies of stored steps.
PyObject* step_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, message::kNoConstructor);
    return nullptr;
}

void step_dealloc(PyObject* self) {
    destroy_instance(self, &StepObject::step);
}

PyObject* create_step_type() {
    // timestamp has its own getter and setter with no closure; the three text attributes share
    // step_get_text and step_set_text and differ only by their StepTextField.
    static PyGetSetDef getset[] = {
        {"name", step_get_text, step_set_text, nullptr, const_cast<StepTextField*>(&kStepName)},
        {"parameters", step_get_text, step_set_text, nullptr, const_cast<StepTextField*>(&kStepParameters)},
        {"timestamp", step_get_timestamp, step_set_timestamp, nullptr, nullptr},
        {"software_version", step_get_text, step_set_text, nullptr,
         const_cast<StepTextField*>(&kStepSoftwareVersion)},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(kStepDoc)},
        {Py_tp_new, reinterpret_cast<void*>(step_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(step_dealloc)},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    static PyType_Spec spec = {"orvek_core.PyProcessingStep", static_cast<int>(sizeof(StepObject)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return PyType_FromSpec(&spec);
}

}  // namespace

PyObject* survey_type() noexcept {
    // A null result leaves survey_class unset, so the next call tries again.
    if (survey_class == nullptr) survey_class = guarded(create_survey_type);
    return survey_class;
}

PyObject* step_type() noexcept {
    if (step_class == nullptr) step_class = guarded(create_step_type);
    return step_class;
}

// Wraps a finished record in a new PySurvey, moving its contents into the instance.
Ref survey_object(Survey&& survey) {
    PyObject* type = survey_type();
    if (type == nullptr) creation_failed();
    return instance_of<SurveyObject>(type, std::move(survey), &SurveyObject::survey);
}

}  // namespace orvek::py
