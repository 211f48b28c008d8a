#include "core/manifest/paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>

#include "base/file.hpp"
#include "base/text.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

std::expected<ResolvedPath, InsideError> canonical_inside(const std::filesystem::path& base,
                                                    const std::filesystem::path& canonical_root,
                                                    const std::filesystem::path& path) {
    const std::filesystem::path joined = path.is_absolute() ? path : base / path;
    auto canonical = canonicalize(joined);
    if (!canonical) {
        if (canonical.error().code == ENOENT) return std::unexpected(inside_error::NotFound{});
        return std::unexpected(inside_error::Io{canonical.error()});
    }
    // Component-wise prefix test on the canonical forms: /work/proj is not a prefix of
    // /work/project2.
    const std::string& root = canonical_root.native();
    const std::string& full = canonical->native();
    std::string_view rest;
    if (full == root) {
        rest = {};
    } else if (root == "/") {
        rest = std::string_view(full).substr(1);
    } else if (full.size() > root.size() && full.compare(0, root.size(), root) == 0 && full[root.size()] == '/') {
        rest = std::string_view(full).substr(root.size() + 1);
    } else {
        return std::unexpected(inside_error::Outside{});
    }
    // realpath never yields empty, "." or ".." components, so the remainder is already the
    // components joined by '/'; only their bytes need to become text.
    return ResolvedPath{std::move(*canonical), lossy_utf8(rest), is_valid_utf8(rest)};
}

std::expected<OpenFile, IoError> open_confined(const ResolvedPath& where) {
    auto file = open_regular_at(AT_FDCWD, where.canonical, RESOLVE_NO_SYMLINKS);
    if (file || file.error().code != ENOSYS) return file;
    // Without openat2: open, then ask the kernel where the descriptor leads. Any other place
    // than the confined one means the path changed in between, as a link met would.
    file = open_regular(where.canonical);
    if (!file) return file;
    auto real = descriptor_path(file->fd.get());
    if (!real) return std::unexpected(real.error());
    if (*real != where.canonical) return std::unexpected(IoError{ELOOP});
    return file;
}

std::expected<FileDigest, IoError> sha256_confined(const ResolvedPath& where) {
    auto file = open_confined(where);
    if (!file) return std::unexpected(file.error());
    return sha256_fd(file->fd);
}

bool is_project_file(std::string_view project_path) {
    return project_path == MANIFEST_FILE || project_path == LOCK_FILE || is_temporary_file_name(project_path);
}

}  // namespace oskvel
