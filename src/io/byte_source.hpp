// Where a reader's bytes come from: a file or memory, behind one small interface that
// reads into the caller's memory. No reader sees which one it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "types/byte_buffer.hpp"

namespace orvek {

// A fixed run of bytes, read at any offset straight into the caller's memory. The
// size is taken once, when the source is made; the bytes may still run out earlier
// (a file that another process truncates), which a read reports as a short count and
// never as a fault. Failures are Failure or SystemFailure.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The length of the source when it was made.
    virtual std::uint64_t size() const noexcept = 0;

    // Fills `destination` with the bytes from `offset` on and returns how many it
    // filled: all of them, or fewer only where the source ended. Bytes of
    // `destination` past that count are left as they were.
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> destination) = 0;
};

// Bytes in memory that the caller keeps alive while the source is used.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    explicit MemorySource(std::string_view text) noexcept
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

    std::uint64_t size() const noexcept override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> destination) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A file opened for reading, read with positioned reads (never mapped: a mapping of a
// file that shrinks faults on access, a read merely comes back short). A directory is
// refused with EISDIR. The file is closed when the object goes.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::string_view path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const noexcept override { return size_; }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> destination) override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The whole source, read with one allocation of its size; shorter when it ran out.
ByteBuffer read_all(ByteSource& source);

// The whole source as text; fails with "stream did not contain valid UTF-8" unless it
// is UTF-8.
std::string read_text(ByteSource& source);

}  // namespace orvek
