/*
 * Connects SHA-256 hashing to the Progress reporter.
 */
#include "core/hashing.hpp"

#include <cstdint>

#include "base/try.hpp"

namespace oskvel {

ChunkHashed chunks_to(Progress& progress) {
    // The shared no_progress() instance is recognised by its address and gets an empty callback.
    if (&progress == &no_progress()) return {};
    return [&progress](std::size_t bytes) { progress.advance(0, bytes); };
}

std::expected<FileDigest, IoError> sha256_confined_one(const ResolvedPath& where, Progress& progress) {
    TRY_ASSIGN(const OpenFile file, open_confined(where));
    const ProgressRun run(progress, 1, static_cast<std::uint64_t>(file.status.st_size));
    auto digest = sha256_fd(file.fd, chunks_to(progress));
    // Bytes already arrived through the chunk callback; the file itself counts only once hashing
    // succeeds.
    if (digest) progress.advance(1, 0);
    return digest;
}

}  // namespace oskvel
