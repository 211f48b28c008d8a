// How the tool names things and which files it may touch: slugs, minted ids, and the
// confinement of paths to the project root.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"

namespace oskvel {

// Non-empty; first character a-z or 0-9; the rest a-z, 0-9, '.', '_' or '-'.
[[nodiscard]] bool is_valid_slug(std::string_view text);

// Lowercases ASCII letters, maps every other character outside the slug alphabet to '-'
// (one per character, runs kept), strips leading punctuation and trailing '-'; "asset" when
// nothing is left.
[[nodiscard]] std::string slugify(std::string_view text);

// The base itself when free, else the first free "base-N" for N = 2, 3, ...
[[nodiscard]] std::string mint_id_with(const std::string& base, const std::function<bool(const std::string&)>& taken);

using IdSet = std::unordered_set<std::string>;

// Convenience over mint_id_with for the usual case of a set of taken ids.
[[nodiscard]] inline std::string mint_id(const std::string& base, const IdSet& taken) {
    return mint_id_with(base, [&](const std::string& id) { return taken.contains(id); });
}

// The last component without its final extension, as text (lossy UTF-8); empty when none.
[[nodiscard]] std::string file_stem_text(const std::filesystem::path& p);

namespace inside_error {
struct NotFound {};
struct Io { IoError error; };
struct Outside {};
}  // namespace inside_error
using InsideError = std::variant<inside_error::NotFound, inside_error::Io, inside_error::Outside>;

struct Inside {
    std::filesystem::path canonical;  // the resolved absolute path
    std::string project_path;         // components below the root joined by '/'
    // False when those components are not valid UTF-8: project_path then holds U+FFFD in their
    // place and names no file on disk.
    bool exact = true;
};

// Resolves `path` (relative paths against `base`, never the working directory) through the
// file system and refuses it unless it lies at or below `canonical_root`.
[[nodiscard]] std::expected<Inside, InsideError> canonical_inside(const std::filesystem::path& base,
                                                                  const std::filesystem::path& canonical_root,
                                                                  const std::filesystem::path& path);

// Opens the file that canonical_inside resolved, to be read (open_regular), so that the
// descriptor is that very file: nothing on the way is followed as a symbolic link, since the
// canonical path holds none. A file or directory swapped for a link since it was confined
// makes the open fail with ELOOP instead of leading elsewhere, perhaps out of the root.
[[nodiscard]] std::expected<OpenFile, IoError> open_confined(const Inside& where);

// The digest of the file opened by open_confined.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_confined(const Inside& where);

// The manifest, the lock file and a save's temporary file: files of the tool itself, which
// are never registered. `project_path` is a confined location.
[[nodiscard]] bool is_project_file(std::string_view project_path);

}  // namespace oskvel
