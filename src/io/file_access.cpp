// File access over POSIX descriptors: the file byte source and the whole-file write.
// Descriptors are released on every path out.
#include "io/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "core/failure.hpp"
#include "core/messages.hpp"
#include "io/byte_source.hpp"

namespace orvek {

namespace {

[[noreturn, gnu::cold]] void fail_system(int error_code) {
    throw SystemFailure(error_code);
}

// The path as a NUL-terminated string; a NUL inside it is refused.
std::string c_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        throw Failure(message::kNulInPath);
    }
    return std::string(path);
}

class Descriptor {
public:
    Descriptor(std::string_view path, int flags, mode_t mode = 0) {
        const std::string name = c_path(path);
        do {
            fd_ = ::open(name.c_str(), flags | O_CLOEXEC, mode);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) fail_system(errno);
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    // Hands the descriptor over; the caller closes it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes now, reporting what the system says (the destructor cannot).
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail_system(errno);
    }

    // Size of a regular file; a directory is refused as reading one would be.
    std::uint64_t regular_size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) fail_system(errno);
        if (S_ISDIR(info.st_mode)) fail_system(EISDIR);
        return static_cast<std::uint64_t>(info.st_size);
    }

private:
    int fd_ = -1;
};

}  // namespace

FileSource::FileSource(std::string_view path) {
    Descriptor file(path, O_RDONLY);
    size_ = file.regular_size();
    fd_ = file.release();
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> destination) {
    // pread moves at most about 2 GiB per call, and a signal may cut a call short:
    // the loop goes on until the destination is full or the file ends.
    std::size_t done = 0;
    while (done < destination.size()) {
        const std::uint64_t at = offset + done;
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got =
            ::pread(fd_, destination.data() + done, destination.size() - done, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_system(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void write_file(std::string_view path, std::span<const std::uint8_t> bytes) {
    Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail_system(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    file.close();  // a failed final flush is a failed write
}

}  // namespace orvek
