// Replacing the manifest file atomically (replace_file) through a temporary file of a name of
// our own, clearing what killed saves left behind, and the words for a save that failed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

// replace_file through a new temporary file named by temporary_file_name() in the target's
// directory.
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// ".oskvel.project.json.<ULID>.tmp"
[[nodiscard]] std::string temporary_file_name();

// Whether `name` has exactly the form of temporary_file_name().
[[nodiscard]] bool is_temporary_file_name(std::string_view name);

// Removes from `dir` the temporary files that saves left behind: the regular files whose name
// has exactly the form of temporary_file_name(). A link of that name is never followed, a
// directory or anything else of that name is left alone, and errors are ignored. Only the
// holder of the project lock may call it: then no save of another process is under way, and
// every such file is the remains of a save that died before its rename.
void remove_stale_temporaries(const std::filesystem::path& dir);

// Replaces the manifest file (the root joined with the manifest's name) with the canonical text
// of `manifest`, with write_atomic, after clearing the leftovers of earlier saves from the root
// (remove_stale_temporaries). `held` is the caller's project lock, which makes both safe.
[[nodiscard]] std::expected<void, IoError> save_manifest(const ProjectLock& held,
                                                         const std::filesystem::path& manifest_file,
                                                         const Manifest& manifest);

// "failed to write manifest: <the system's words>", for a save or a lock that failed.
[[nodiscard]] Error manifest_write_error(const IoError& error);

}  // namespace oskvel
