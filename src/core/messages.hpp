// The catalogue of failure texts: every message a caller can see is named here once,
// and the code refers to the names.
//
// Each row is a `Wording<N>`: a text with N "{}" placeholders, checked at compile time.
// A wording without placeholders is the whole message (`throw Failure(message::kX)`);
// one with placeholders is completed by `fill` (`fill(message::kX, a, b)`), which only
// failing paths call.
//
// Each row's comment opens with `interface` or `ours`:
//   interface  callers and tests match this text word for word; it never changes.
//   ours       this implementation's own wording, free to improve.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvek {

// A message text with N "{}" placeholders. The count is checked when the row is
// compiled, so a row and its uses cannot disagree.
template <std::size_t N>
class Wording {
public:
    consteval Wording(const char* text) : text_(text) {
        std::size_t count = 0;
        for (const char* p = text; *p != '\0'; ++p) {
            if (p[0] == '{' && p[1] == '}') ++count;
        }
        if (count != N) throw "a wording's \"{}\" placeholders differ from its count";
    }

    // Only a wording without placeholders is a whole message by itself.
    constexpr operator const char*() const noexcept requires(N == 0) { return text_; }
    constexpr std::string_view text() const noexcept { return text_; }

private:
    const char* text_;
};

namespace message {

// ---- reading files (every reader, the SEG-Y writer) ------------------------------------
// interface · a path that holds a NUL character
inline constexpr Wording<0> kNulInPath{"file name contained an unexpected NUL byte"};
// interface · a file read as text is not valid UTF-8
inline constexpr Wording<0> kInvalidUtf8{"stream did not contain valid UTF-8"};
// interface · the operating system refused a file operation: its description, the errno
inline constexpr Wording<2> kOsError{"{} (os error {})"};
// ours · a file whose length cannot be a size in memory
inline constexpr Wording<0> kFileTooLarge{"file too large to read into memory"};
// ours · a block of owned bytes that cannot be allocated: its size
inline constexpr Wording<1> kCannotAllocate{"cannot allocate {} bytes"};

// ---- numbers in header texts (HD, RAD, GRD) ----------------------------------------------
// interface · an unsigned integer text of digits only, too large for its setting
inline constexpr Wording<0> kNumberTooLarge{"number too large to fit in target type"};
// interface · an unsigned integer text that is not digits only
inline constexpr Wording<0> kInvalidDigit{"invalid digit found in string"};
// interface · a float text that is not a number
inline constexpr Wording<0> kInvalidFloat{"invalid float literal"};

// ---- DZT reader ----------------------------------------------------------------------------
// interface · a header shorter than its fields: the decoding error's description
inline constexpr Wording<1> kDztHeader{"Failed to parse DZT header: {}"};
// ours · that description: the field's name, offset and width, the remaining bytes
inline constexpr Wording<4> kDztEarlyEnd{
    "input ended before the {} at byte {} was complete (needs {} bytes); remaining bytes: [{}]"};
// interface · how kDztEarlyEnd lists the remaining bytes: decimal, separated by this
inline constexpr std::string_view kByteSeparator = ", ";

// ---- DT1 reader ----------------------------------------------------------------------------
// interface · a file shorter than one trace header and its smallest data
inline constexpr Wording<0> kDt1TooSmall{"File too small for DT1 format"};
// interface · a trace that cannot be sized or does not fit in the file
inline constexpr Wording<0> kDt1NoTraces{"No valid traces found in DT1 file"};
// ours · the per-trace values of the record cannot be allocated: the trace count
inline constexpr Wording<1> kDt1TraceHeaders{"cannot allocate the trace headers of {} traces"};

// ---- MALA reader ---------------------------------------------------------------------------
// interface · a RAD text without a positive sample or trace count
inline constexpr Wording<0> kRadCountsZero{"Invalid .rad metadata: SAMPLES or LAST TRACE is zero"};
// ours · the data size overflows: trace count, sample count, bytes per sample
inline constexpr Wording<3> kRadTooLarge{
    "Invalid .rad metadata: LAST TRACE ({}) times SAMPLES ({}) times {} bytes does not fit 64 bits"};

// ---- magnetometry reader -------------------------------------------------------------------
// interface · a GRD text without a positive row or column count
inline constexpr Wording<0> kGrdMissingSize{"Invalid .grd file: missing rows/cols"};
// interface · a DAT file shorter than its grid: the bytes it has, the bytes the grid needs
inline constexpr Wording<2> kDatTooSmall{"File too small: {} bytes, expected at least {}"};
// ours · the grid's size overflows: rows, columns
inline constexpr Wording<2> kGrdTooLarge{
    "Invalid .grd file: a grid of {} rows and {} columns does not fit 64 bits"};

// ---- SEG-Y reader --------------------------------------------------------------------------
// interface · a file shorter than the text and binary headers
inline constexpr Wording<0> kSegyTooSmall{"File too small for SEG-Y header (min 3600 bytes)"};
// interface · a sample format code the reader does not know: the code
inline constexpr Wording<1> kSegyFormatCode{"Unsupported SEG-Y format code: {}"};
// interface · no trace bytes after the headers and extended headers
inline constexpr Wording<0> kSegyNoTraceData{"Trace data start exceeds file size"};
// interface · no usable sample count, or too few bytes for one trace header
inline constexpr Wording<0> kSegyTraceLayout{"Cannot determine trace layout"};
// interface · the walk over the traces found none
inline constexpr Wording<0> kSegyNoTraces{"No traces found in SEG-Y file"};

// ---- SEG-Y writer --------------------------------------------------------------------------
// interface · internal fault: the writer was given fewer samples than traces × samples
// (both values: the number given); deconvolution met an empty autocorrelation (0, 0)
inline constexpr Wording<2> kIndexOutOfBounds{"index out of bounds: the len is {} but the index is {}"};
// ours · the file's size does not fit in memory: traces, samples per trace
inline constexpr Wording<2> kSegyFileTooLarge{
    "SEG-Y file too large: {} traces of {} samples do not fit in memory"};
// ours · more samples per trace than the 16-bit fields hold: the count, the largest
inline constexpr Wording<2> kSegySampleCount{
    "SEG-Y cannot hold {} samples per trace: its sample-count fields are 16 bits wide (at most {})"};

// ---- processing ------------------------------------------------------------------------------
// interface · internal fault: deconvolution's data end before a trace does: that trace's
// end, the number of values given
inline constexpr Wording<2> kRangeEnd{"range end index {} out of range for slice of length {}"};
// ours · internal fault: the FFT library failed: the length, the library's message
inline constexpr Wording<2> kFftFailedWith{"FFT of length {} failed: {}"};
// ours · internal fault: the FFT library failed without a message: the length
inline constexpr Wording<1> kFftFailed{"FFT of length {} failed"};
// ours · internal fault: an FFT run on data of another length: planned, given
inline constexpr Wording<2> kFftLength{"FFT planned for length {} given {} values"};

// ---- processing history ----------------------------------------------------------------------
// ours · internal fault: the clock of a processing step failed: the system's message
inline constexpr Wording<1> kClockUnreadable{"the real-time clock cannot be read: {}"};

// ---- the binding (src/*.cpp) -------------------------------------------------------------
// Rows whose values are Python objects are formats for PyErr_Format, filled by Python:
// %s a C text, %zu a size, %U a str object, %S the str() of any object.
// interface · the argument error around a conversion's own message: name, exception
inline constexpr const char kArgumentError[] = "argument '%s': %S";
// interface · an object of the wrong type: its type's name, the target's name
inline constexpr const char kCannotConvert[] = "'%U' object cannot be converted to '%s'";
// interface · too many positional arguments, all required: function, count, given, verb
inline constexpr const char kTooManyPositional[] = "%s takes %zu positional arguments but %zu %s given";
// interface · the same with optional ones: function, required, count, given, verb
inline constexpr const char kTooManyPositionalRange[] =
    "%s takes from %zu to %zu positional arguments but %zu %s given";
// interface · required arguments left out: function, count, plural "s", quoted names
inline constexpr const char kMissingPositional[] = "%s missing %zu required positional argument%s: %s";
// interface · a keyword given by position too: function, name
inline constexpr const char kMultipleValues[] = "%s got multiple values for argument '%U'";
// interface · an unknown keyword: function, name
inline constexpr const char kUnexpectedKeyword[] = "%s got an unexpected keyword argument '%U'";
// ours · a keyword name that is not a str: function
inline constexpr const char kKeywordsNotStrings[] = "%s keywords must be strings";
// interface · a NumPy boolean scalar without __bool__: the printed form of its type
inline constexpr const char kNoBoolConversion[] =
    "object of type '%U' does not define a '__bool__' conversion";
// ours · a __bool__ that returned no bool: what it returned
inline constexpr const char kBoolNotBool[] = "__bool__ should return bool, returned %U";
// interface · an integer outside its target's range
inline constexpr Wording<0> kIntegerOutOfRange{"out of range integral type conversion attempted"};
// ours · a str where a sequence of numbers is wanted
inline constexpr Wording<0> kStrNotSequence{"Can't extract `str` to `Vec`"};
// interface · a record borrowed for writing is read
inline constexpr Wording<0> kAlreadyMutablyBorrowed{"Already mutably borrowed"};
// interface · a record in use is borrowed for writing
inline constexpr Wording<0> kAlreadyBorrowed{"Already borrowed"};
// interface · deleting an attribute of a processing step
inline constexpr Wording<0> kCannotDeleteAttribute{"can't delete attribute"};
// interface · calling PyProcessingStep(...)
inline constexpr Wording<0> kNoConstructor{"No constructor defined for PyProcessingStep"};
// interface · a failure reported without a Python exception set
inline constexpr Wording<0> kNoExceptionSet{"attempted to fetch exception but none was set"};
// ours · a second interpreter imports the module
inline constexpr Wording<0> kSubinterpreters{
    "orvek_core does not support sub-interpreters: it can be imported by one interpreter per process only"};
// ours · the NumPy C API is wanted before NumPy could be loaded
inline constexpr Wording<0> kNumpyNotLoaded{"NumPy is not loaded"};
// ours · a buffer request without a view to fill
inline constexpr Wording<0> kBufferNeedsView{"PySurvey: a buffer request needs a view to fill"};
// ours · a writable buffer asked of the trace data
inline constexpr Wording<0> kTraceDataReadOnly{"PySurvey trace data is read-only"};
// ours · internal fault: a default in the function table does not parse as a float
inline constexpr Wording<0> kMalformedFloatDefault{"malformed float default"};
// ours · internal fault: a default in the function table does not parse as an integer
inline constexpr Wording<0> kMalformedIntegerDefault{"malformed integer default"};
// ours · internal fault: a float list filled past its size
inline constexpr Wording<0> kListOverfilled{"more floats than the list was made for"};
// ours · internal fault: a float list handed on before it was full
inline constexpr Wording<0> kListUnderfilled{"fewer floats than the list was made for"};
// ours · internal fault: a failure path left no Python exception
inline constexpr Wording<0> kFailureWithoutException{"a failure was reported without an exception"};
// ours · internal fault: a conversion failed and left no Python exception
inline constexpr Wording<0> kConversionWithoutException{"a conversion failed without an exception"};
// ours · internal fault: memory ran out inside a call
inline constexpr Wording<0> kOutOfMemory{"out of memory"};
// ours · internal fault: something that is no exception class was thrown
inline constexpr Wording<0> kUnknownFault{"unknown internal fault"};
// ours · internal fault: the interpreter could not create an object
inline constexpr Wording<0> kObjectNotCreated{"a Python object could not be created (out of memory)"};
// ours · internal fault: a native routine's adapter returned nothing: the function
inline constexpr Wording<1> kNoResult{"{} returned no result"};
// ours · internal fault: a result could not be built: what it was
inline constexpr Wording<1> kCannotBuild{"cannot build the {}"};
// ours · the orvek package's profile module: an out array of another shape or type
inline constexpr Wording<0> kOutMismatch{"out does not hold the result's shape and element type"};
// ours · the profile module: an array of another dimension
inline constexpr Wording<0> kProfileDimensions{
    "a profile has one dimension (a trace) or two (traces, samples)"};
// ours · the profile module: zero threads
inline constexpr Wording<0> kThreadsZero{"threads must be at least 1"};
// ours · the profile module: a zero operator length
inline constexpr Wording<0> kOperatorLengthZero{"operator_length must be at least 1"};
// ours · the profile module loaded beside another build of orvek_core
inline constexpr Wording<0> kProfileBuildMismatch{
    "orvek._profile needs the orvek_core module of the same build"};
// ours · the profile module: an array whose elements are no samples: name, format
inline constexpr const char kNoSampleValue[] = "argument '%s': elements of format '%s' have no sample value";

}  // namespace message

// Joins `values` in decimal, separated by message::kByteSeparator.
std::string decimal_list(std::span<const std::uint8_t> values);

namespace detail {
std::string fill(std::string_view wording, std::span<const std::string> values);
inline std::string as_text(std::integral auto value) {
    return std::to_string(value);
}
inline std::string as_text(std::string_view value) {
    return std::string(value);
}
}  // namespace detail

// The wording with its placeholders replaced by `values`, in order: integers in
// decimal, texts as they are.
template <std::size_t N, typename... Values>
[[gnu::cold]] std::string fill(const Wording<N>& wording, const Values&... values) {
    static_assert(N > 0 && sizeof...(Values) == N, "one value for each placeholder");
    const std::array<std::string, N> texts{detail::as_text(values)...};
    return detail::fill(wording.text(), texts);
}

}  // namespace orvek
