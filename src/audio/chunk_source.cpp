/*
 * Taps each chunk as it passes: FileHashing updates the file's SHA-256, the MD5 of one byte range,
 * the running size and the progress callback, and InlineChunks feeds each chunk it reads to a
 * FileHashing before handing it out, so the digests see the same bytes in order.
 */
#include "audio/chunk_source.hpp"

#include <algorithm>

#include "base/file.hpp"
#include "base/try.hpp"

namespace oskvel {

FileHashing::FileHashing(ChunkHashed on_chunk, std::optional<ByteRange> md5_range)
    : on_chunk_(std::move(on_chunk)), md5_range_(md5_range) {
    if (md5_range_) md5_.emplace();
}

void FileHashing::feed(std::span<const char> chunk) {
    sha256_.update(chunk.data(), chunk.size());
    if (md5_range_) {
        // The part of the range that lies in this chunk, if any.
        const std::uint64_t start = std::max(md5_range_->offset, size_);
        const std::uint64_t end = std::min(md5_range_->offset + md5_range_->size, size_ + chunk.size());
        if (start < end) md5_->update(chunk.data() + (start - size_), end - start);
    }
    size_ += chunk.size();
    if (on_chunk_ && !chunk.empty()) on_chunk_(chunk.size());
}

FileHashing::Digests FileHashing::finish() && {
    Digests digests{FileDigest{hex_digest(std::move(sha256_)), size_}, std::nullopt};
    if (md5_) digests.range_md5 = std::move(*md5_).finish();
    return digests;
}

InlineChunks::InlineChunks(int fd, FileHashing& hashing)
    : fd_(fd), hashing_(hashing), buffer_(std::make_unique<char[]>(HASH_BUFFER_SIZE)) {}

std::expected<std::span<const char>, IoError> InlineChunks::next() {
    if (error_) return std::unexpected(*error_);
    if (at_end_) return std::span<const char>{};
    auto got = read_full(fd_, std::span(buffer_.get(), HASH_BUFFER_SIZE));
    if (!got) {
        error_ = got.error();
        return std::unexpected(*error_);
    }
    // A short read means the end of the file, so the next call returns empty without reading
    // again.
    at_end_ = *got < HASH_BUFFER_SIZE;
    const std::span<const char> chunk(buffer_.get(), *got);
    hashing_.feed(chunk);
    return chunk;
}

std::expected<void, IoError> InlineChunks::drain() {
    for (;;) {
        TRY_ASSIGN(const std::span<const char> chunk, next());
        if (chunk.empty()) return {};
    }
}

}  // namespace oskvel
