#include "core/manifest/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/text.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

namespace {

// At most this many folders of the way down are held open at once; one deeper than that is
// closed when the walk goes further down, and opened again below the walked directory when
// the walk comes back to it. A deep tree then costs neither a descriptor per level nor more
// than a few reopenings, however deep it is.
constexpr std::size_t OPEN_FOLDERS = 16;

// One folder on the way down: its entries in byte order, the next one to take, and where its
// own way down ends in the walk's path.
struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::size_t path_length = 0;
    Fd fd;  // empty while closed to stay within OPEN_FOLDERS
};

// The names in the folder open at `fd`, dot-entries left out, sorted as bytes.
std::expected<std::vector<std::string>, IoError> sorted_names(int fd) {
    TRY_ASSIGN(DirStream dir, open_dir_stream(Fd(::dup(fd))));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(IoError::from_errno());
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

bool holds_a_project(const std::vector<std::string>& names) {
    return std::ranges::binary_search(names, std::string(MANIFEST_FILE));
}

// Depth first with a stack of its own rather than the call stack, and one path that grows and
// shrinks as the walk goes down and up, so that memory grows with the depth and no more.
class Walk {
public:
    Walk(const std::filesystem::path& dir, const std::filesystem::path& shown, bool at_root,
         const FoundFileVisitor& visit)
        : dir_(dir), shown_(shown), at_root_(at_root), visit_(visit) {}

    std::expected<void, Error> run(Fd start) {
        auto names = sorted_names(start.get());
        if (!names) return std::unexpected(failed(names.error()));
        if (!at_root_ && holds_a_project(*names)) {
            return fail("{} holds another project (its own {}); its files are not this project's to register",
                        display_path(shown_), MANIFEST_FILE);
        }
        base_ = std::move(start);
        stack_.push_back({std::move(*names), 0, 0, Fd(::dup(base_.get()))});
        if (!stack_.back().fd) return std::unexpected(failed(IoError::from_errno()));
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.names.size()) {
                stack_.pop_back();
                if (!stack_.empty()) path_.resize(stack_.back().path_length);
                continue;
            }
            // A copy: going down into a folder grows the stack, and the frame may move.
            const std::string name = top.names[top.next++];
            if (stack_.size() == 1 && at_root_ && is_project_file(name)) continue;
            if (!top.fd) {
                auto reopened = open_folder_beneath(base_.get(), path_);
                if (!reopened) return std::unexpected(failed(reopened.error()));
                top.fd = std::move(*reopened);
            }
            TRY(entry(top.fd.get(), name));
        }
        return {};
    }

private:
    // Looks at one entry of the folder open at `here`: a folder is gone down into, anything
    // else yielded (but a link to a folder).
    std::expected<void, Error> entry(int here, const std::string& name) {
        const std::size_t parent_length = path_.size();
        if (!path_.empty()) path_ += '/';
        path_ += name;
        FoundFile found;
        if (::fstatat(here, name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
            const IoError error = IoError::from_errno();
            // Gone since the listing: nothing to yield.
            if (error.code == ENOENT) {
                path_.resize(parent_length);
                return {};
            }
            return std::unexpected(failed(error));
        }
        if (S_ISDIR(found.status.st_mode)) return folder(here, name, parent_length);
        if (S_ISLNK(found.status.st_mode)) {
            struct stat target {};
            if (::fstatat(here, name.c_str(), &target, 0) == 0) {
                if (S_ISDIR(target.st_mode)) {
                    path_.resize(parent_length);
                    return {};
                }
                found.target = target;
            }
        }
        found.relative = path_;
        path_.resize(parent_length);
        visit_(std::move(found));
        return {};
    }

    // Goes down into the folder `name` of the folder open at `here`; the path names it.
    std::expected<void, Error> folder(int here, const std::string& name, std::size_t parent_length) {
        // Nothing below a folder whose own path is this long could be opened by its path, as
        // every file to be registered is.
        if (dir_.native().size() + 1 + path_.size() >= PATH_MAX) return std::unexpected(failed(IoError{ENAMETOOLONG}));
        // O_NOFOLLOW: a directory swapped for a link since the look is not entered.
        Fd sub(::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::unexpected(failed(IoError::from_errno()));
        auto names = sorted_names(sub.get());
        if (!names) return std::unexpected(failed(names.error()));
        // Someone else's record: left alone, as git leaves a nested repository.
        if (holds_a_project(*names) || names->empty()) {
            path_.resize(parent_length);
            return {};
        }
        stack_.push_back({std::move(*names), 0, path_.size(), std::move(sub)});
        if (stack_.size() > OPEN_FOLDERS) stack_[stack_.size() - 1 - OPEN_FOLDERS].fd.reset();
        return {};
    }

    Error failed(const IoError& error) const { return read_error(shown_below(shown_, path_), error); }

    const std::filesystem::path& dir_;
    const std::filesystem::path& shown_;
    const bool at_root_;
    const FoundFileVisitor& visit_;
    Fd base_;
    std::vector<Frame> stack_;
    std::string path_;  // the way down from the walked directory to where the walk is
};

}  // namespace

std::filesystem::path shown_below(const std::filesystem::path& shown, const std::filesystem::path& relative) {
    if (relative.empty()) return shown;
    if (shown.native() == "." || shown.native() == "./") return relative;
    return shown / relative;
}

std::expected<void, Error> walk_files(const ResolvedPath& dir, const std::filesystem::path& shown,
                                      const FoundFileVisitor& visit) {
    auto fd = open_confined_folder(dir);
    if (!fd) return std::unexpected(read_error(shown, fd.error()));
    Walk walk(dir.canonical, shown, dir.project_path.empty(), visit);
    return walk.run(std::move(*fd));
}

}  // namespace oskvel
