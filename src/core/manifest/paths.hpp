// Which files the tool may touch: the confinement of paths to the project root, the opening of
// a confined file, and the files that belong to the tool itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"

namespace oskvel {

namespace inside_error {
struct NotFound {};
struct Io { IoError error; };
struct Outside {};
}  // namespace inside_error
using InsideError = std::variant<inside_error::NotFound, inside_error::Io, inside_error::Outside>;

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
[[nodiscard]] std::expected<ResolvedPath, InsideError> canonical_inside(const std::filesystem::path& base,
                                                                  const std::filesystem::path& canonical_root,
                                                                  const std::filesystem::path& path);

// Opens the file that canonical_inside resolved, to be read (open_regular), so that the
// descriptor is that very file: nothing on the way is followed as a symbolic link, since the
// canonical path holds none. A file or directory swapped for a link since it was confined
// makes the open fail with ELOOP instead of leading elsewhere, perhaps out of the root.
[[nodiscard]] std::expected<OpenFile, IoError> open_confined(const ResolvedPath& where);

// The digest of the file opened by open_confined.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_confined(const ResolvedPath& where);

// The manifest, the lock file and a save's temporary file: files of the tool itself, which
// are never registered. `project_path` is a confined location.
[[nodiscard]] bool is_project_file(std::string_view project_path);

}  // namespace oskvel
