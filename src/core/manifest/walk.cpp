#include "core/manifest/walk.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "core/manifest/paths.hpp"

namespace oskvel {

namespace {

// Joins for messages and for what is yielded; an empty `base` stands for the walked directory.
std::filesystem::path below(const std::filesystem::path& base, const std::string& name) {
    return base.empty() ? std::filesystem::path(name) : base / name;
}

class Walk {
public:
    Walk(const std::filesystem::path& shown, bool at_root, const FoundFileVisitor& visit)
        : shown_(shown), at_root_(at_root), visit_(visit) {}

    // Walks the directory open at `fd` (taken over), `relative` below the walked one.
    std::expected<void, Error> directory(int fd, const std::filesystem::path& relative) {
        auto dir = open_dir_stream(Fd(fd));
        if (!dir) return std::unexpected(failed(relative, dir.error()));
        TRY_ASSIGN(const std::vector<std::string> names, sorted_names(dir->get(), relative));
        const int here = ::dirfd(dir->get());
        for (const std::string& name : names) {
            if (relative.empty() && at_root_ && is_project_file(name)) continue;
            FoundFile found;
            found.relative = below(relative, name);
            if (::fstatat(here, name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since the listing: nothing to yield.
                if (errno == ENOENT) continue;
                return std::unexpected(failed(found.relative, IoError::from_errno()));
            }
            if (S_ISDIR(found.status.st_mode)) {
                // O_NOFOLLOW: a directory swapped for a link since the look is not entered.
                const int sub = ::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) return std::unexpected(failed(found.relative, IoError::from_errno()));
                TRY(directory(sub, found.relative));
                continue;
            }
            if (S_ISLNK(found.status.st_mode)) {
                struct stat target {};
                if (::fstatat(here, name.c_str(), &target, 0) == 0) {
                    if (S_ISDIR(target.st_mode)) continue;
                    found.target = target;
                }
            }
            visit_(std::move(found));
        }
        return {};
    }

private:
    std::expected<std::vector<std::string>, Error> sorted_names(DIR* dir, const std::filesystem::path& relative) {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(failed(relative, IoError::from_errno()));
                break;
            }
            // Dot-entries are hidden by convention; "." and ".." are among them.
            if (entry->d_name[0] == '.') continue;
            names.emplace_back(entry->d_name);
        }
        // std::string compares as unsigned bytes: the order of the names' bytes, whatever the
        // locale.
        std::ranges::sort(names);
        return names;
    }

    Error failed(const std::filesystem::path& relative, const IoError& error) const {
        return read_error(shown_below(shown_, relative), error);
    }

    const std::filesystem::path& shown_;
    const bool at_root_;
    const FoundFileVisitor& visit_;
};

}  // namespace

std::filesystem::path shown_below(const std::filesystem::path& shown, const std::filesystem::path& relative) {
    if (relative.empty()) return shown;
    if (shown.native() == "." || shown.native() == "./") return relative;
    return shown / relative;
}

std::expected<void, Error> walk_files(const std::filesystem::path& canonical_root, const std::filesystem::path& dir,
                                      const std::filesystem::path& shown, const FoundFileVisitor& visit) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(read_error(shown, IoError::from_errno()));
    Walk walk(shown, dir == canonical_root, visit);
    return walk.directory(fd, {});
}

}  // namespace oskvel
