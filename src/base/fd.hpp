// A move-only owner of a file descriptor, and the safe opening of a file that is to be read.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/io_error.hpp"

namespace oskvel {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor, if any, dropping any error: the destructor's way.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes the descriptor and says whether the system reported an error (a delayed write
    // error on some file systems). Either way the descriptor is gone and the Fd empty; an
    // interrupted close has closed it all the same on Linux, and is no error. An empty Fd
    // closes successfully.
    [[nodiscard]] std::expected<void, IoError> close();

private:
    int fd_ = -1;
};

// A directory stream that closes itself, and with it the descriptor it reads.
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirClose>;

// A stream over the directory open at `dir`, which it takes over: the descriptor is closed
// with the stream, or at once when no stream can be made.
[[nodiscard]] std::expected<DirStream, IoError> open_dir_stream(Fd dir);

// A file opened to be read, and what fstat said of the descriptor.
struct OpenFile {
    Fd fd;
    struct stat status {};
};

// Opens a file that is to be read, without ever blocking: the open is non-blocking, so a FIFO
// with no writer cannot hold it, and the descriptor is then checked. A regular file comes back
// ready for ordinary blocking reads; a directory fails with EISDIR, as reading it would; any
// other kind (FIFO, device, socket) fails with IoError::not_regular(). A path holding a NUL
// byte names no file: ENOENT, before any system call, so that a truncated path never reaches
// the system.
[[nodiscard]] std::expected<OpenFile, IoError> open_regular(const std::filesystem::path& path);

// The same through openat2(2): `path` resolved from the directory `dir` (or AT_FDCWD) under the
// RESOLVE_* flags `resolve`. ENOSYS when openat2 cannot be used here (an old kernel, or a
// system call filter that forbids it); from then on it is not tried again.
[[nodiscard]] std::expected<OpenFile, IoError> open_regular_at(int dir, const std::filesystem::path& path,
                                                               std::uint64_t resolve);

// Opens `path` from the directory `dir` (or AT_FDCWD) through openat2(2) with `flags` (O_CLOEXEC
// is added) under the RESOLVE_* flags `resolve`: for what is not read as a regular file (a
// folder to list, a file to look at with O_PATH). ENOENT for a path holding a NUL byte, and
// ENOSYS where openat2 cannot be used, as open_regular_at.
[[nodiscard]] std::expected<Fd, IoError> open_at(int dir, const std::filesystem::path& path, int flags,
                                                 std::uint64_t resolve);

// Where the descriptor's file lies now, as the kernel knows it (/proc/self/fd).
[[nodiscard]] std::expected<std::filesystem::path, IoError> descriptor_path(int fd);

}  // namespace oskvel
