#include "core/manifest/paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>
#include <optional>

#include "base/file.hpp"
#include "base/text.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

std::expected<ResolvedPath, ResolveError> canonical_inside(const std::filesystem::path& base,
                                                           const std::filesystem::path& canonical_root,
                                                           const std::filesystem::path& path) {
    const std::filesystem::path joined = path.is_absolute() ? path : base / path;
    auto canonical = canonicalize(joined);
    if (!canonical) {
        if (canonical.error().code == ENOENT) return std::unexpected(ResolveError{ResolveError::Kind::NotFound});
        return std::unexpected(ResolveError{ResolveError::Kind::Io, canonical.error()});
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
        return std::unexpected(ResolveError{ResolveError::Kind::Outside});
    }
    // realpath never yields empty, "." or ".." components, so the remainder is already the
    // components joined by '/'; only their bytes need to become text.
    return ResolvedPath{std::move(*canonical), lossy_utf8(rest), is_valid_utf8(rest)};
}

Error unresolved_error(const ResolveError& e, std::string_view shown, const UnresolvedMessages& say) {
    switch (e.kind) {
        case ResolveError::Kind::NotFound: return Error(compose(say.not_found, shown));
        case ResolveError::Kind::Io: return Error(compose(say.io, shown, e.io.text()));
        case ResolveError::Kind::Outside: break;
    }
    return Error(compose(say.outside, shown));
}

std::expected<OpenFile, IoError> open_confined(const ResolvedPath& where) {
    auto file = open_regular_at(AT_FDCWD, where.canonical, RESOLVE_NO_SYMLINKS);
    if (file || file.error().code != ENOSYS) return file;
    // Without openat2: open, then ask the kernel where the descriptor leads. Any other place
    // than the confined one means the path changed in between, as a link met would.
    file = open_regular(where.canonical);
    if (!file) return file;
    TRY_ASSIGN(const std::filesystem::path real, descriptor_path(file->fd.get()));
    if (real != where.canonical) return std::unexpected(IoError{ELOOP});
    return file;
}

namespace {

// Opens the confined place with `flags`, following no link: through openat2 where it can be
// used, otherwise opened and then asked where the descriptor leads, as open_confined does.
std::expected<Fd, IoError> open_confined_with(const ResolvedPath& where, int flags) {
    auto fd = open_at(AT_FDCWD, where.canonical, flags, RESOLVE_NO_SYMLINKS);
    if (fd || fd.error().code != ENOSYS) return fd;
    Fd plain(::open(where.canonical.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!plain) return std::unexpected(IoError::from_errno());
    TRY_ASSIGN(const std::filesystem::path real, descriptor_path(plain.get()));
    if (real != where.canonical) return std::unexpected(IoError{ELOOP});
    return plain;
}

}  // namespace

std::expected<Fd, IoError> open_confined_folder(const ResolvedPath& where) {
    return open_confined_with(where, O_RDONLY | O_DIRECTORY);
}

std::expected<struct stat, IoError> look_confined(const ResolvedPath& where) {
    TRY_ASSIGN(const Fd fd, open_confined_with(where, O_PATH));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno());
    return st;
}

std::expected<Fd, IoError> open_folder_beneath(int base, std::string_view relative) {
    const std::filesystem::path path = relative.empty() ? std::filesystem::path(".") : std::filesystem::path(relative);
    auto fd = open_at(base, path, O_RDONLY | O_DIRECTORY, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd || fd.error().code != ENOSYS) return fd;
    // Without openat2: one component at a time, each refused when it is a link.
    Fd at(::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::unexpected(IoError::from_errno());
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (part.empty()) continue;
        if (part == "." || part == "..") return std::unexpected(IoError{EXDEV});
        Fd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(IoError::from_errno());
        at = std::move(next);
    }
    return at;
}

std::expected<FileDigest, IoError> sha256_confined(const ResolvedPath& where, const ChunkHashed& on_chunk) {
    TRY_ASSIGN(const OpenFile file, open_confined(where));
    return sha256_fd(file.fd, on_chunk);
}

namespace {

bool has_parent_part(std::string_view lexical) {
    while (true) {
        const auto slash = lexical.find('/');
        if (lexical.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        lexical.remove_prefix(slash + 1);
    }
}

// `path` below `dir` (both lexical forms), or nothing when it does not lie at or below it.
std::optional<std::string> below(const std::string& path, const std::string& dir) {
    if (!at_or_below(path, dir)) return std::nullopt;
    if (dir.empty()) return path;
    return path.size() == dir.size() ? std::string() : path.substr(dir.size() + 1);
}

}  // namespace

std::expected<std::string, Error> typed_project_path(const std::filesystem::path& canonical_root,
                                                     const std::filesystem::path& typed) {
    std::string lexical = normalize_project_path(typed.native());
    if (has_parent_part(lexical)) {
        return fail("{} goes up with '..'; pass a path relative to the project root", display_path(typed));
    }
    if (!typed.is_absolute()) return lexical;
    auto inside = below(lexical, normalize_project_path(canonical_root.native()));
    if (!inside) return fail("{} is outside the project root", display_path(typed));
    return std::move(*inside);
}

bool is_project_file(std::string_view project_path) {
    return project_path == MANIFEST_FILE || project_path == LOCK_FILE || is_temporary_file_name(project_path);
}

std::expected<void, Error> check_nameable(const ResolvedPath& where, const std::filesystem::path& shown,
                                          std::string_view doing) {
    if (where.exact) return {};
    return fail("{}: the file name is not valid UTF-8; rename it before {} it", display_path(shown), doing);
}

std::expected<void, Error> check_registrable(const ResolvedPath& where, const std::filesystem::path& shown,
                                             std::string_view doing) {
    TRY(check_nameable(where, shown, doing));
    if (is_project_file(where.project_path)) {
        return fail("{} is the project's own file; it cannot be registered", display_path(shown));
    }
    // The same names in a folder below are the files of another project kept there.
    const std::size_t slash = where.project_path.rfind('/');
    if (slash != std::string::npos && is_project_file(std::string_view(where.project_path).substr(slash + 1))) {
        return fail("{} is another project's own file; it cannot be registered", display_path(shown));
    }
    return {};
}

}  // namespace oskvel
