#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "base/huge_pages.hpp"
#include "base/try.hpp"

namespace oskvel {

std::expected<std::size_t, IoError> read_full(int fd, std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    TRY_ASSIGN(const OpenFile file, open_regular(path));
    return read_whole_file(file.fd);
}

std::expected<std::string, IoError> read_whole_file(const Fd& fd) {
    // Size the buffer from the metadata (plus one byte to see the end in one read), but read
    // until end of file rather than trusting it: the file may change under us.
    std::size_t capacity = 65536;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    std::size_t used = 0;
    bool at_end = false;
    std::optional<IoError> error;
    // The buffer is filled by read(2) directly: no zero-filling first.
    while (!at_end && !error) {
        const std::size_t size = used == out.size() ? std::max(capacity, out.size() * 2) : out.size();
        out.resize_and_overwrite(size, [&](char* data, std::size_t n) {
            if (used == 0) advise_huge_pages(data, n);
            auto got = read_full(fd.get(), std::span(data + used, n - used));
            if (!got) {
                error = got.error();
            } else {
                at_end = *got < n - used;
                used += *got;
            }
            return used;
        });
    }
    if (error) return std::unexpected(*error);
    return out;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno());
        }
        if (n == 0) return std::unexpected(IoError::write_zero());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                          std::string_view bytes) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(IoError::from_errno());
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno());
    auto closed = fd.close();
    if (closed && ::rename(temporary.c_str(), target.c_str()) != 0) closed = std::unexpected(IoError::from_errno());
    if (!closed) {
        ::unlink(temporary.c_str());
        return closed;
    }
    // The rename lives in the directory; flush it so the new name is durable. A failure here
    // cannot be undone and the file itself is complete, so it is not reported.
    if (Fd dir_fd(::open(parent_directory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) {
        ::fsync(dir_fd.get());
    }
    return {};
}

std::filesystem::path parent_directory(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return dir;
}

std::expected<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::unexpected(IoError{ENOENT});
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(IoError::from_errno());
    return std::filesystem::path(resolved.get());
}

}  // namespace oskvel
