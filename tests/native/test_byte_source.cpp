// The byte sources and the readers over them: one suite runs over a file and over
// memory, which must read alike; a file that shrinks while it is read must give the
// record of the shorter file and never fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "io/byte_source.hpp"
#include "parser/dt1.hpp"
#include "parser/dzg.hpp"
#include "parser/dzt.hpp"
#include "parser/magnetometry.hpp"
#include "parser/mala.hpp"
#include "parser/segy.hpp"
#include "parser/segy_write.hpp"

namespace orvek {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the bytes to a new file made by mkstemp and removes that file on destruction; copying is
// deleted, so only one destructor removes the path.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes& bytes) {
        // mkstemp rewrites the trailing XXXXXX in place, so the name must be a writable array.
        char name[] = "/tmp/orvek_source_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        // A short write fails the test here, rather than leaving a file smaller than the bytes the
        // expectations are checked against.
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// The bytes as a file source over a temporary file.
struct FileBacked {
    // file is declared before source, so the temporary file exists before FileSource opens it, and
    // source is destroyed before the file is removed.
    explicit FileBacked(Bytes bytes) : file(bytes), source(file.path) {}
    TempFile file;
    FileSource source;
};

// The bytes as a memory source; the bytes live as long as the source.
struct MemoryBacked {
    // held is declared first, so the bytes are moved into it before the span is taken; the source
    // views held, not the moved-from parameter.
    explicit MemoryBacked(Bytes bytes)
        : held(std::move(bytes)), source(std::span<const std::uint8_t>(held)) {}
    Bytes held;
    MemorySource source;
};

// A typed fixture: each TYPED_TEST runs once with FileBacked and once with MemoryBacked, so both
// sources must produce the same results.
template <typename Backing>
class OverBothSources : public ::testing::Test {
protected:
    // Each call destroys the previous backing, so a source reference from an earlier call must not
    // be used after the next call.
    ByteSource& source_of(Bytes bytes) {
        backing_ = std::make_unique<Backing>(std::move(bytes));
        return backing_->source;
    }

private:
    std::unique_ptr<Backing> backing_;
};
using Backings = ::testing::Types<FileBacked, MemoryBacked>;
class BackingNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // Test output names the two instantiations File and Memory instead of numeric indices.
        return std::is_same_v<T, FileBacked> ? "File" : "Memory";
    }
};
TYPED_TEST_SUITE(OverBothSources, Backings, BackingNames);

// Every byte is its offset mod 251, so that any misplaced byte shows.
Bytes counting_bytes(std::size_t size) {
    Bytes bytes(size);
    // 251 is prime, so it divides no power of two, and a shift by any chunk or page size changes
    // the byte values.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

TYPED_TEST(OverBothSources, ReadAtFillsWhatTheSourceHolds) {
    ByteSource& source = this->source_of(counting_bytes(1000));
    EXPECT_EQ(source.size(), 1000u);
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    // Bytes 300 to 315 lie inside the 1000, so the whole span is filled and read_at returns 16.
    EXPECT_EQ(source.read_at(300, out), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], (300 + i) % 251);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(source.read_at(990, out), 10u);  // short where the source ends
    // Byte 990 holds 990 mod 251 = 237.
    EXPECT_EQ(out[0], 990 % 251);
    EXPECT_EQ(out[10], 0xEE);  // the rest is left as it was
    // An offset at the end, or UINT64_MAX, where adding the span length would wrap, reads nothing
    // instead of failing.
    EXPECT_EQ(source.read_at(1000, out), 0u);
    EXPECT_EQ(source.read_at(UINT64_MAX, out), 0u);
    // An empty span reads zero bytes, even at offset 0.
    EXPECT_EQ(source.read_at(0, std::span<std::uint8_t>()), 0u);
}

// ---- DT1 ----------------------------------------------------------------------------

// n traces of 128 header bytes and `d` sample bytes, counting bytes throughout.
Bytes dt1_bytes(std::size_t n, std::size_t d) {
    // Trace k starts at k * (128 + d); the headers are counting bytes too, so the header floats
    // hold arbitrary bit patterns.
    return counting_bytes(n * (128 + d));
}

// What a DT1 read of `file` must give with `d` sample bytes per trace, worked out here
// trace by trace.
void expect_dt1(const Survey& survey, const Bytes& file, std::size_t d, std::size_t n) {
    // The expected values are taken straight from the file bytes: the samples are bytes 128 onward
    // of each trace, and the three floats are little-endian words at header offsets 4, 12 and 80.
    ASSERT_EQ(survey.num_traces, n);
    ASSERT_EQ(survey.trace_data.size(), n * d);
    ASSERT_EQ(survey.trace_positions.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* trace = file.data() + k * (128 + d);
        // The << k names the trace that differs.
        ASSERT_EQ(std::memcmp(survey.trace_data.data() + k * d, trace + 128, d), 0) << k;
        // The floats are compared as bit patterns, so they must be carried over unchanged, not
        // merely equal in value.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(survey.trace_positions[k]), load_le32(trace + 4));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(survey.trace_elevations[k]), load_le32(trace + 12));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(survey.trace_time_zeros[k]), load_le32(trace + 80));
    }
}

TYPED_TEST(OverBothSources, Dt1ShortTracesSpanSeveralChunks) {
    // 9000 traces of 136 bytes need more than one 1 MiB chunk; a tail shorter than a
    // trace is not a trace.
    Bytes file = dt1_bytes(9000, 8);
    // 9000 * 136 = 1224000 bytes, more than the 1048576 of one chunk; the 50 trailing bytes of
    // value 7 are fewer than 136, so they are not counted as a trace.
    file.resize(file.size() + 50, 7);
    // The header text NUMBEROFPTS=4 is what these tests pair with 8 sample bytes per trace.
    const Survey survey = read_dt1("a.dt1", this->source_of(file), "NUMBEROFPTS=4");
    expect_dt1(survey, file, 8, 9000);
}

TYPED_TEST(OverBothSources, Dt1LongTracesGoStraightToTheirPlace) {
    // Three traces of 400128 bytes each, a very different trace size from the 136-byte traces
    // above.
    const Bytes file = dt1_bytes(3, 400000);
    const Survey survey = read_dt1("a.dt1", this->source_of(file), "NUMBEROFPTS=200000");
    expect_dt1(survey, file, 400000, 3);
}

TYPED_TEST(OverBothSources, Dt1Failures) {
    // Builds one trace of `size` bytes in all (a 128-byte header plus size - 128 sample bytes) and
    // returns the Failure message, or "no failure".
    const auto failure = [&](std::size_t size, const char* hd) -> std::string {
        try {
            read_dt1("a.dt1", this->source_of(dt1_bytes(1, size - 128)), hd);
        } catch (const Failure& failure) {
            return failure.what();
        }
        return "no failure";
    };
    // 143 bytes with NUMBEROFPTS=4 is refused as too small, while 300 bytes with NUMBEROFPTS=100
    // passes that check but yields no trace.
    EXPECT_EQ(failure(143, "NUMBEROFPTS=4"), "File too small for DT1 format");
    EXPECT_EQ(failure(300, "NUMBEROFPTS=100"), "No valid traces found in DT1 file");
}

// ---- the other readers -------------------------------------------------------------

TYPED_TEST(OverBothSources, DztReadsTheHeaderAndTheLength) {
    // A zeroed 5000-byte file with only four header words set; every other header field reads as
    // zero.
    Bytes file(5000, 0);
    store_le16(file.data() + 2, 1024);  // data offset
    store_le16(file.data() + 4, 100);   // samples
    store_le16(file.data() + 6, 16);    // bits
    store_le16(file.data() + 52, 2);    // channels
    const Survey survey = read_dzt("a.dzt", this->source_of(file));
    EXPECT_EQ(survey.header_offset, 1024u);
    // 100 samples of 16 bits on 2 channels make 400 bytes per trace after the 1024-byte offset, so
    // (5000 - 1024) / 400 = 9, and the remainder is dropped.
    EXPECT_EQ(survey.num_traces, (5000u - 1024u) / 400u);
    EXPECT_EQ(survey.channels, 2);
    try {
        // The 16-bit field at byte 2 needs bytes 2 and 3, but only byte 2 exists, so the message
        // lists that one remaining byte, value 3.
        read_dzt("a.dzt", this->source_of(Bytes{1, 2, 3}));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(),
                     "Failed to parse DZT header: input ended before the data field at byte 2 was complete "
                     "(needs 2 bytes); remaining bytes: [3]");
    }
}

TYPED_TEST(OverBothSources, DzgTextMustBeUtf8) {
    // A single GGA sentence; its altitude field of 545.4 must come through unchanged as the
    // position's altitude.
    const std::string line = "$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,545.4,M\n";
    const auto positions = read_dzg(this->source_of(Bytes(line.begin(), line.end())));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].altitude, 545.4);
    // The byte 0xFF never occurs in UTF-8, so this text is refused with Failure.
    EXPECT_THROW(read_dzg(this->source_of(Bytes{'$', 0xFF})), Failure);
}

TYPED_TEST(OverBothSources, MalaPadsAShortFileAndIgnoresALongOne) {
    RadHeader header;
    header.samples_per_trace = 4;
    header.num_traces = 3;
    // With the flag false, 3 traces of 4 samples take 24 bytes; with it true, below, they take 48.
    const Survey padded = read_mala("a.rd3", header, false, this->source_of(counting_bytes(10)));
    ASSERT_EQ(padded.trace_data.size(), 24u);
    // The 10 file bytes are copied, and the other 14 stay zero.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(padded.trace_data.data()[i], i < 10 ? i : 0) << i;
    // The 100 bytes exceed the 48 needed, and only the first 48 are taken.
    const Survey cut = read_mala("a.rd7", header, true, this->source_of(counting_bytes(100)));
    ASSERT_EQ(cut.trace_data.size(), 48u);
    EXPECT_EQ(std::memcmp(cut.trace_data.data(), counting_bytes(48).data(), 48), 0);
}

TYPED_TEST(OverBothSources, MagnetometryReadsOnlyTheGrid) {
    GrdHeader header;
    header.rows = 2;
    header.columns = 3;
    header.zigzag = false;
    // 2 rows by 3 columns take 12 bytes; the rest of the 1000-byte file is ignored.
    const Survey survey = read_magnetometry("a.dat", header, this->source_of(counting_bytes(1000)));
    ASSERT_EQ(survey.trace_data.size(), 12u);
    EXPECT_EQ(std::memcmp(survey.trace_data.data(), counting_bytes(12).data(), 12), 0);
    try {
        // One byte short of 12 fails, and the message gives both counts.
        read_magnetometry("a.dat", header, this->source_of(counting_bytes(11)));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "File too small: 11 bytes, expected at least 12");
    }
}

// A writer-made file with two extended text headers, which the reader passes over.
Bytes segy_bytes() {
    // Six doubles form 2 traces of 3 samples; the 240 + 12 bytes per trace checked below show 4
    // bytes per written sample.
    const std::vector<double> samples = {1, 2, 3, 4, 5, 6};
    segy::SegyWriteRequest request;
    request.traces = {SampleView::Type::f64, samples.data(), samples.size()};
    request.n_traces = 2;
    request.n_samples = 3;
    request.sample_interval_ns = 1000.0f;
    const ByteBuffer written = segy::build_segy(request);
    // The file has room for the 3600 header bytes, two 3200-byte extended headers filled with
    // 0x40, and then the traces.
    Bytes file(3600 + 2 * 3200 + (written.size() - 3600), 0x40);
    std::memcpy(file.data(), written.data(), 3600);
    // Sets the extended header count to 2 in the binary header, which begins at byte 3200.
    store_be16(file.data() + 3200 + segy::binary_header::extended_header_count.offset, 2);
    // The traces go at 3600 + 6400 = 10000, where the reader must look once it has passed both
    // extended headers.
    std::memcpy(file.data() + 10000, written.data() + 3600, written.size() - 3600);
    return file;
}

TYPED_TEST(OverBothSources, SegySkipsTheExtendedHeaders) {
    const Bytes file = segy_bytes();
    const Survey survey = segy::read_segy("a.sgy", this->source_of(file));
    EXPECT_EQ(survey.header_offset, 3600u + 6400u);
    EXPECT_EQ(survey.num_traces, 2u);
    ASSERT_EQ(survey.trace_data.size(), 2u * (240 + 12));  // fixed length: trace headers kept
    // 504 = 2 * 252: every trace byte is compared with the file from offset 10000.
    EXPECT_EQ(std::memcmp(survey.trace_data.data(), file.data() + 10000, 504), 0);
}

// ---- a file that shrinks after it was opened ----------------------------------------

TEST(ShrinkingFile, Dt1KeepsTheWholeTracesLeft) {
    const Bytes bytes = dt1_bytes(10000, 8);
    TempFile file(bytes);
    // The source is opened on the full file and the file is cut afterwards, so the read meets a
    // file shorter than when it was opened.
    FileSource source(file.path);
    // 8700 * 136 + 100 = 1183300, past the first 1048576-byte chunk; 8700 whole traces remain, and
    // the 100-byte tail is not a trace.
    const std::size_t shorter = 8700 * 136 + 100;  // inside the second chunk
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(shorter)), 0);
    expect_dt1(read_dt1(file.path, source, "NUMBEROFPTS=4"), bytes, 8, 8700);
}

TEST(ShrinkingFile, Dt1LongTracesKeepTheWholeTracesLeft) {
    const Bytes bytes = dt1_bytes(3, 400000);
    TempFile file(bytes);
    FileSource source(file.path);
    // 2 * 400128 + 300 leaves two whole traces and 300 bytes of the third.
    ASSERT_EQ(truncate(file.path.c_str(), 2 * 400128 + 300), 0);
    expect_dt1(read_dt1(file.path, source, "NUMBEROFPTS=200000"), bytes, 400000, 2);
}

std::string dt1_failure_of_shrunk_file(std::size_t shorter) {
    TempFile file(dt1_bytes(4, 200));
    FileSource source(file.path);
    // EXPECT rather than ASSERT, since fatal gtest assertions need a function that returns void.
    EXPECT_EQ(truncate(file.path.c_str(), static_cast<off_t>(shorter)), 0);
    try {
        read_dt1(file.path, source, "NUMBEROFPTS=100");
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(ShrinkingFile, Dt1BelowOneTraceFailsAsTheShorterFileWould) {
    // Cut to 200 or 100 bytes, the file fails with the same messages that files of those sizes
    // give in Dt1Failures.
    EXPECT_EQ(dt1_failure_of_shrunk_file(200), "No valid traces found in DT1 file");
    EXPECT_EQ(dt1_failure_of_shrunk_file(100), "File too small for DT1 format");
}

// A mapped file cut short kills the process on access; a read just comes back short.
TEST(ShrinkingFile, MalaPadsWhatIsGone) {
    // 1 MiB of counting bytes is cut to 4096 after opening, while the header still asks for 512
    // traces of 1024 samples.
    TempFile file(counting_bytes(1 << 20));
    FileSource source(file.path);
    ASSERT_EQ(truncate(file.path.c_str(), 4096), 0);
    RadHeader header;
    header.samples_per_trace = 1024;
    header.num_traces = 512;
    const Survey survey = read_mala(file.path, header, false, source);
    // The record keeps the full 1 MiB the header asks for, although only 4096 bytes remain.
    ASSERT_EQ(survey.trace_data.size(), std::size_t{1} << 20);
    EXPECT_EQ(std::memcmp(survey.trace_data.data(), counting_bytes(4096).data(), 4096), 0);
    // Everything past the surviving 4096 bytes must be zero; ASSERT stops at the first wrong byte
    // instead of reporting up to a million.
    for (std::size_t i = 4096; i < survey.trace_data.size(); ++i)
        ASSERT_EQ(survey.trace_data.data()[i], 0) << i;
}

TEST(ShrinkingFile, MagnetometryReportsWhatWasRead) {
    TempFile file(counting_bytes(1000));
    FileSource source(file.path);
    // 10 by 10 needs 200 bytes; the message must report the 100 bytes actually read, not the 1000
    // the file held when it was opened.
    ASSERT_EQ(truncate(file.path.c_str(), 100), 0);
    GrdHeader header;
    header.rows = 10;
    header.columns = 10;
    try {
        read_magnetometry(file.path, header, source);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "File too small: 100 bytes, expected at least 200");
    }
}

TEST(ShrinkingFile, SegyTakesTheTracesThatWereRead) {
    const Bytes bytes = segy_bytes();
    TempFile file(bytes);
    FileSource source(file.path);
    // Removing 5 bytes leaves the second trace incomplete, so only the first is taken.
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(bytes.size() - 5)), 0);
    EXPECT_EQ(segy::read_segy(file.path, source).num_traces, 1u);
    // The traces begin at 10000, which is beyond the 9000 bytes left.
    ASSERT_EQ(truncate(file.path.c_str(), 9000), 0);  // inside the extended headers
    try {
        segy::read_segy(file.path, source);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "Trace data start exceeds file size");
    }
}

TEST(FileSource, RefusesWhatItCannotRead) {
    // Constructs a FileSource and returns the message it throws, or "no failure".
    const auto failure = [](std::string_view path) -> std::string {
        try {
            FileSource source(path);
        } catch (const Failure& failure) {
            return failure.what();
        }
        return "no failure";
    };
    // System errors read as the system's description followed by the error number; on Linux,
    // ENOENT is 2 and EISDIR is 21.
    EXPECT_EQ(failure("/nonexistent/x"), "No such file or directory (os error 2)");
    EXPECT_EQ(failure("/tmp"), "Is a directory (os error 21)");
    // The three-byte view contains a NUL, which no C path can carry, and the constructor refuses
    // it with its own message.
    EXPECT_EQ(failure(std::string_view("a\0b", 3)), "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace orvek
