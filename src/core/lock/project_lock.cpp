/*
 * Takes the project's exclusive lock by opening the lock file in the root and flocking it: a
 * non-blocking try comes first, and only when that finds the lock held is a notice written to
 * standard error before a blocking wait. The returned ProjectLock owns the descriptor.
 */
#include "core/lock/project_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace oskvel {

namespace {

void announce_wait() {
    // The one line the core itself prints; written in one call so it never interleaves.
    static constexpr std::string_view notice = "waiting for project lock\u2026\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, notice.data(), notice.size());
}

}  // namespace

std::expected<ProjectLock, IoError> ProjectLock::acquire(const std::filesystem::path& root) {
    const std::filesystem::path path = root / LOCK_FILE;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(IoError::from_errno());
    // A free lock is taken at once with no notice; EWOULDBLOCK is the only failure that leads on
    // to waiting, and any other errno is returned as the error.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return ProjectLock(std::move(fd));
    if (errno != EWOULDBLOCK) return std::unexpected(IoError::from_errno());
    announce_wait();
    if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(IoError::from_errno());
    return ProjectLock(std::move(fd));
}

}  // namespace oskvel
