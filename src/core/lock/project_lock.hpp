// The project's exclusive inter-process lock: flock on ".oskvel.project.lock" in the root,
// held for exactly the life of a ProjectLock value.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

inline constexpr std::string_view LOCK_FILE = ".oskvel.project.lock";

class ProjectLock {
public:
    // Takes the lock, waiting without limit while another process holds it; a wait is
    // announced with one line on standard error. The lock file is opened without following
    // a symbolic link, so a link planted at its name cannot make us create or lock a file
    // outside the root.
    [[nodiscard]] static std::expected<ProjectLock, IoError> acquire(const std::filesystem::path& root);

    ProjectLock(ProjectLock&&) noexcept = default;
    ProjectLock& operator=(ProjectLock&&) noexcept = default;

private:
    explicit ProjectLock(Fd file) : file_(std::move(file)) {}
    Fd file_;  // closing it releases the lock
};

}  // namespace oskvel
