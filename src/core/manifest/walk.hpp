// The files below a directory of the project, found in a fixed order: what a recursive add
// registers. (status lists the whole tree its own way, on several threads: it needs every
// file's size rather than an order, and leaves symbolic links out.)
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "core/manifest/paths.hpp"

namespace oskvel {

// One entry that the walk yields.
struct FoundFile {
    // Below the walked directory: the names of the components joined by '/', raw bytes.
    std::filesystem::path relative;
    // What lstat said of the entry: a regular file, a symbolic link that does not lead to a
    // directory, or another kind (FIFO, socket, device). Nothing is opened: a caller that reads
    // the file confines it first, as it would a typed path.
    struct stat status {};
    // For a symbolic link, what it leads to; nothing when it leads nowhere (or nowhere we may
    // look).
    std::optional<struct stat> target;
};

// How to name `relative` below a directory the user named as `shown`: joined, except that the
// root named as "." adds nothing in front.
[[nodiscard]] std::filesystem::path shown_below(const std::filesystem::path& shown,
                                                const std::filesystem::path& relative);

using FoundFileVisitor = std::function<void(FoundFile&&)>;

// Calls `visit` for every file below `dir` (a directory confined to the root, which is opened
// following no symbolic link). The entries of each directory are taken in byte order of their
// names, and a subdirectory's files come at the place of its name, depth first, so the order
// depends on the tree alone. Skipped: every entry whose name begins with '.', the symbolic
// links that lead to a directory (they are never descended into, so the walk cannot loop), the
// tool's own files when `dir` is the root, and every folder below `dir` that holds a manifest
// of its own: another project. A `dir` other than the root that holds one is refused. A
// directory that cannot be read, or that lies so deep that its path is longer than the system
// can open, ends the walk with the read error naming it as `shown` (how the caller names
// `dir`) joined with the way down. Memory grows with the depth and the largest folder, and a
// bounded number of folders is held open whatever the depth.
[[nodiscard]] std::expected<void, Error> walk_files(const ResolvedPath& dir, const std::filesystem::path& shown,
                                                    const FoundFileVisitor& visit);

}  // namespace oskvel
