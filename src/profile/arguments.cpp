// Buffer-protocol views of profiles and outputs, and the thread count.
#include "profile/arguments.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "convert.hpp"
#include "core/checked.hpp"
#include "core/messages.hpp"
#include "errors.hpp"

namespace orvek::py {
namespace {

using dsp::ElementType;

// The element type a buffer format describes ("f", "<d", ">h", "=B", ...), with
// itemsize telling the integer widths apart; nothing for any other format.
std::optional<std::pair<ElementType, bool>> element_of(const char* format, Py_ssize_t itemsize) {
    // A null format means unsigned bytes under the buffer protocol, so it is read as "B", giving
    // uint8 when itemsize is 1.
    if (format == nullptr) format = "B";
    char order = '@';
    // The strchr test alone would also match the terminating NUL, hence the second test. A prefix
    // is taken off and kept as the byte order; with no prefix the order stays native ('@').
    if (std::strchr("@=<>!", *format) != nullptr && *format != '\0') order = *format++;
    // Exactly one type code must remain, so an empty format or a longer one such as "2f" or "<ff"
    // is refused.
    if (format[0] == '\0' || format[1] != '\0') return std::nullopt;
    constexpr bool little_host = std::endian::native == std::endian::little;
    // On a little-endian host only the big-endian prefixes '>' and '!' need a swap, since '@', '='
    // and '<' are native there; on a big-endian host only '<' does.
    const bool swapped = little_host ? (order == '>' || order == '!') : order == '<';
    const char code = format[0];
    std::optional<ElementType> type;
    switch (code) {
        case 'e':
            if (itemsize == 2) type = ElementType::float16;
            break;
        case 'f':
            if (itemsize == 4) type = ElementType::float32;
            break;
        case 'd':
            if (itemsize == 8) type = ElementType::float64;
            break;
        // Integer codes are told apart only by itemsize, so 'l' gives int32 or int64 depending on
        // the exporter's width, and a standard-size "<q" with itemsize 8 gives int64.
        case 'b':
        case 'h':
        case 'i':
        case 'l':
        case 'q':
            if (itemsize == 1) type = ElementType::int8;
            if (itemsize == 2) type = ElementType::int16;
            if (itemsize == 4) type = ElementType::int32;
            if (itemsize == 8) type = ElementType::int64;
            break;
        case 'B':
        case 'H':
        case 'I':
        case 'L':
        case 'Q':
            if (itemsize == 1) type = ElementType::uint8;
            if (itemsize == 2) type = ElementType::uint16;
            if (itemsize == 4) type = ElementType::uint32;
            if (itemsize == 8) type = ElementType::uint64;
            break;
        default:
            break;
    }
    // A code outside the cases, or a width no case accepts such as 'f' with itemsize 8, ends here.
    if (!type) return std::nullopt;
    return std::pair{*type, swapped};
}

template <class Element>
OutputProfile<Element> output_of(PyObject* object, const dsp::ProfileView& input, char code) {
    OutputProfile<Element> output;
    // The buffer must be writable, C-contiguous and come with a format; an exporter's refusal
    // leaves its exception set and is reported as an argument failure of "out".
    if (!output.buffer.acquire(object, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS))
        throw argument_failure("out");
    const Py_buffer& view = output.buffer.view();
    const char* format = view.format != nullptr ? view.format : "B";
    // Only prefixes that mean native layout are skipped, so "=f" passes as 'f', and so does "<f"
    // on a little-endian host, while ">f" keeps its prefix and fails the code test below.
    if (*format == '@' || *format == '=' || (*format == '<' && std::endian::native == std::endian::little))
        ++format;
    // Empty when n_traces × n_samples overflows. For example, 100 traces of 512 samples need a
    // float32 buffer of 51 200 elements, that is len 204 800 bytes.
    const auto count = checked_mul(input.n_traces, input.n_samples);
    if (format[0] != code || format[1] != '\0' || view.itemsize != sizeof(Element) || !count ||
        static_cast<std::uint64_t>(view.len) != *count * sizeof(Element) ||
        reinterpret_cast<std::uintptr_t>(view.buf) % alignof(Element) != 0)
        throw fail(PyExc_ValueError, message::kOutMismatch);
    output.data = static_cast<Element*>(view.buf);
    return output;
}

}  // namespace

InputProfile input_profile(PyObject* object, const char* name) {
    InputProfile input;
    // PyBUF_RECORDS_RO asks for strides and a format with any layout, so non-contiguous and
    // negatively strided arrays are accepted and read through the copied strides.
    if (!input.buffer.acquire(object, PyBUF_RECORDS_RO)) throw argument_failure(name);
    const Py_buffer& view = input.buffer.view();
    const auto element = element_of(view.format, view.itemsize);
    if (!element) {
        PyErr_Format(PyExc_TypeError, message::kNoSampleValue, name,
                     view.format != nullptr ? view.format : "B");
        // PythonError carries no text of its own; the TypeError set just above is what Python
        // sees.
        throw PythonError{};
    }
    dsp::ProfileView& v = input.view;
    v.data = static_cast<const unsigned char*>(view.buf);
    v.type = element->first;
    v.swapped = element->second;
    // A 1-D array is a single trace, so trace_stride is never stepped and may stay 0.
    if (view.ndim == 1) {
        v.n_traces = 1;
        v.n_samples = static_cast<std::size_t>(view.shape[0]);
        v.sample_stride = view.strides[0];
        v.trace_stride = 0;
    } else if (view.ndim == 2) {
        // For a C-contiguous float32 array of shape 100 × 512 this gives 100 traces of 512
        // samples, trace_stride 2048 bytes and sample_stride 4.
        v.n_traces = static_cast<std::size_t>(view.shape[0]);
        v.n_samples = static_cast<std::size_t>(view.shape[1]);
        v.trace_stride = view.strides[0];
        v.sample_stride = view.strides[1];
    } else {
        // 0-D arrays and arrays of three or more dimensions raise ValueError; the guard releases
        // the buffer as the exception leaves.
        throw fail(PyExc_ValueError, message::kProfileDimensions);
    }
    return input;
}

OutputProfile<float> output_f32(PyObject* object, const dsp::ProfileView& input) {
    return output_of<float>(object, input, 'f');
}
OutputProfile<double> output_f64(PyObject* object, const dsp::ProfileView& input) {
    return output_of<double>(object, input, 'd');
}

std::size_t to_threads(PyObject* object) {
    // More threads than this never help on one machine; the blocks are shared anyway.
    constexpr std::size_t kMostThreads = 1024;
    const std::uint64_t threads = to_size(object, "threads");
    if (threads == 0) throw fail(PyExc_ValueError, message::kThreadsZero);
    // A request of 8 gives 8 threads; 5000 gives 1024.
    return threads < kMostThreads ? static_cast<std::size_t>(threads) : kMostThreads;
}

}  // namespace orvek::py
