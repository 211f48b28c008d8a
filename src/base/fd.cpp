#include "base/fd.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace oskvel {

std::expected<DirStream, IoError> open_dir_stream(Fd dir) {
    DirStream stream(::fdopendir(dir.get()));
    if (!stream) return std::unexpected(IoError::from_errno());  // `dir` closes the descriptor
    (void)dir.release();                                         // the stream owns it from here
    return stream;
}

std::expected<void, IoError> Fd::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno());
    return {};
}

namespace {

// O_NONBLOCK only for the open and the look at the descriptor; O_NOCTTY so that a terminal
// named by mistake does not become ours.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool names_no_file(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// Takes the result of an open with READ_FLAGS and keeps it only if it is a regular file.
std::expected<OpenFile, IoError> keep_if_regular(int raw) {
    if (raw < 0) {
        // open(2) refuses a socket, or a device without its driver, with ENXIO.
        if (errno == ENXIO) return std::unexpected(IoError::not_regular());
        return std::unexpected(IoError::from_errno());
    }
    OpenFile file{Fd(raw)};
    if (::fstat(raw, &file.status) != 0) return std::unexpected(IoError::from_errno());
    if (S_ISDIR(file.status.st_mode)) return std::unexpected(IoError{EISDIR});
    if (!S_ISREG(file.status.st_mode)) return std::unexpected(IoError::not_regular());
    // Reads must wait for the disk like any other read. F_SETFL changes only the status
    // flags, of which O_NONBLOCK is the one set.
    if (::fcntl(raw, F_SETFL, 0) != 0) return std::unexpected(IoError::from_errno());
    return file;
}

std::atomic<bool> openat2_unusable{false};

}  // namespace

std::expected<OpenFile, IoError> open_regular(const std::filesystem::path& path) {
    if (names_no_file(path)) return std::unexpected(IoError{ENOENT});
    return keep_if_regular(::open(path.c_str(), READ_FLAGS));
}

std::expected<OpenFile, IoError> open_regular_at(int dir, const std::filesystem::path& path, std::uint64_t resolve) {
    if (names_no_file(path)) return std::unexpected(IoError{ENOENT});
    if (openat2_unusable.load(std::memory_order_relaxed)) return std::unexpected(IoError{ENOSYS});
    open_how how{};
    how.flags = READ_FLAGS;
    how.resolve = resolve;
    const long raw = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    // Our flags give openat2 no cause for EPERM of its own; a system call filter does.
    if (raw < 0 && (errno == ENOSYS || errno == EPERM)) {
        openat2_unusable.store(true, std::memory_order_relaxed);
        return std::unexpected(IoError{ENOSYS});
    }
    return keep_if_regular(static_cast<int>(raw));
}

std::expected<Fd, IoError> open_at(int dir, const std::filesystem::path& path, int flags, std::uint64_t resolve) {
    if (names_no_file(path)) return std::unexpected(IoError{ENOENT});
    if (openat2_unusable.load(std::memory_order_relaxed)) return std::unexpected(IoError{ENOSYS});
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    const long raw = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (raw < 0 && (errno == ENOSYS || errno == EPERM)) {
        openat2_unusable.store(true, std::memory_order_relaxed);
        return std::unexpected(IoError{ENOSYS});
    }
    if (raw < 0) return std::unexpected(IoError::from_errno());
    return Fd(static_cast<int>(raw));
}

std::expected<std::filesystem::path, IoError> descriptor_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(IoError::from_errno());
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(std::move(target));
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace oskvel
