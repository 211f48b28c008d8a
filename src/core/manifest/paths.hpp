// Which files the tool may touch: the confinement of paths to the project root, the opening of
// a confined file, and the files that belong to the tool itself.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"

namespace oskvel {

// Why a path could not be resolved inside the root. Callers decide on the kind: a missing file
// is an error to one command and a status to another.
struct ResolveError {
    enum class Kind { NotFound, Io, Outside };
    Kind kind;
    IoError io{};  // what the system said, for Io
};

// A path resolved through the file system and found at or below the root.
struct ResolvedPath {
    std::filesystem::path canonical;  // the resolved absolute path
    std::string project_path;         // components below the root joined by '/'
    // False when those components are not valid UTF-8: project_path then holds U+FFFD in their
    // place and names no file on disk.
    bool exact = true;
};

// Resolves `path` (relative paths against `base`, never the working directory) through the
// file system and refuses it unless it lies at or below `canonical_root`.
[[nodiscard]] std::expected<ResolvedPath, ResolveError> canonical_inside(const std::filesystem::path& base,
                                                                         const std::filesystem::path& canonical_root,
                                                                         const std::filesystem::path& path);

// What a command says of a path that did not resolve, one pattern per kind; each takes the path
// as shown, and `io` the system's words after it.
struct UnresolvedMessages {
    Pattern<1> not_found;
    Pattern<2> io;
    Pattern<1> outside;
};
[[nodiscard]] Error unresolved_error(const ResolveError& e, std::string_view shown, const UnresolvedMessages& say);

// Opens the file that canonical_inside resolved, to be read (open_regular), so that the
// descriptor is that very file: nothing on the way is followed as a symbolic link, since the
// canonical path holds none. A file or directory swapped for a link since it was confined
// makes the open fail with ELOOP instead of leading elsewhere, perhaps out of the root.
[[nodiscard]] std::expected<OpenFile, IoError> open_confined(const ResolvedPath& where);

// Opens the directory that canonical_inside resolved, to be listed, following no symbolic link
// on the way as open_confined does: a directory swapped for a link since it was confined is
// not entered.
[[nodiscard]] std::expected<Fd, IoError> open_confined_folder(const ResolvedPath& where);

// What lies at the place that canonical_inside resolved, looked at through a descriptor that
// followed no symbolic link (O_PATH: no permission to read the file is needed).
[[nodiscard]] std::expected<struct stat, IoError> look_confined(const ResolvedPath& where);

// Opens the folder at `relative` (names joined by '/', none of them "." or "..") below the
// directory open at `base`, to be listed: every component is looked up in the one before it and
// none may be a symbolic link, so whatever is renamed or swapped meanwhile, the folder opened
// lies below `base`. Fails with ELOOP where a component is a link.
[[nodiscard]] std::expected<Fd, IoError> open_folder_beneath(int base, std::string_view relative);

// The digest of the file opened by open_confined.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_confined(const ResolvedPath& where,
                                                                 const ChunkHashed& on_chunk = {});

// A path typed on the command line to name a project path (a file or a directory of the
// project), in the form normalize_project_path gives: relative paths are taken from the root, an absolute
// one must lie lexically at or below `canonical_root`. A ".." part, or an absolute path
// elsewhere, is refused in one line.
[[nodiscard]] std::expected<std::string, Error> typed_project_path(const std::filesystem::path& canonical_root,
                                                                   const std::filesystem::path& typed);

// The manifest, the lock file and a save's temporary file: files of the tool itself, which
// are never registered. `project_path` is a confined location.
[[nodiscard]] bool is_project_file(std::string_view project_path);

// Refuses a file whose path the manifest could not name again: its components below the root
// are not valid UTF-8. `shown` is the path as the message gives it, `doing` what the refused
// command was doing ("adding", "importing").
[[nodiscard]] std::expected<void, Error> check_nameable(const ResolvedPath& where, const std::filesystem::path& shown,
                                                        std::string_view doing);

// check_nameable, and besides refuses the tool's own files, which are never registered, and
// the files of those names in any folder below the root: another project's.
[[nodiscard]] std::expected<void, Error> check_registrable(const ResolvedPath& where,
                                                           const std::filesystem::path& shown, std::string_view doing);

}  // namespace oskvel
