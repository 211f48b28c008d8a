// Hashing the files a command registers or checks, with the work told to a Progress.
#pragma once

#include <expected>

#include "base/io_error.hpp"
#include "base/sha256.hpp"
#include "core/manifest/paths.hpp"
#include "core/progress.hpp"

namespace oskvel {

// The callback that tells `progress` of every chunk hashed; empty for no_progress(), which
// spares the hashing loop the calls.
[[nodiscard]] ChunkHashed chunks_to(Progress& progress);

// sha256_confined for one file hashed on its own: a run of one file in `progress`, its size
// as the open file says.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_confined_one(const ResolvedPath& where, Progress& progress);

}  // namespace oskvel
