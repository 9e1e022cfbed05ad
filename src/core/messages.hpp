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
