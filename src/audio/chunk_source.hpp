// A file's bytes as they stream past, front to back, in chunks: read on the spot, or taken from a
// ring that a reader thread fills; and the digests of the whole file taken on the way.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "audio/byte_ring.hpp"
#include "audio/md5.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"

namespace oskvel {

// Bytes [offset, offset + size) of a file.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// What the file's own bytes give: the SHA-256 and size exactly as sha256_fd gives them, the
// progress told per chunk, and the MD5 of one range when asked (a WAV's `data` chunk, which a BWF
// `MD5 ` chunk records).
class FileHashing {
public:
    FileHashing(ChunkHashed on_chunk, std::optional<ByteRange> md5_range);

    // The next chunk of the file, in order.
    void feed(std::span<const char> chunk);

    struct Digests {
        FileDigest file;
        // The range's MD5, of as much of it as the file held; none when none was asked.
        std::optional<std::array<unsigned char, 16>> range_md5;
    };
    [[nodiscard]] Digests finish() &&;

private:
    Sha256 sha256_;
    std::uint64_t size_ = 0;
    ChunkHashed on_chunk_;
    std::optional<ByteRange> md5_range_;
    std::optional<Md5> md5_;
};

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The next chunk, valid until the next call; empty at the end of the file.
    [[nodiscard]] virtual std::expected<std::span<const char>, IoError> next() = 0;
};

// Reads the chunks on the calling thread, from the descriptor's offset on, each fed to `hashing`
// before it is handed out.
class InlineChunks final : public ChunkSource {
public:
    InlineChunks(int fd, FileHashing& hashing);
    [[nodiscard]] std::expected<std::span<const char>, IoError> next() override;
    // Reads and hashes what nobody asked for, to the end of the file.
    [[nodiscard]] std::expected<void, IoError> drain();

private:
    int fd_;
    FileHashing& hashing_;
    std::unique_ptr<char[]> buffer_;
    bool at_end_ = false;
    std::optional<IoError> error_;
};

// Consumer `consumer` of a ring that a reader thread fills with the file's chunks.
class RingChunks final : public ChunkSource {
public:
    RingChunks(ByteRing& ring, std::size_t consumer) : ring_(ring), consumer_(consumer) {}
    [[nodiscard]] std::expected<std::span<const char>, IoError> next() override { return ring_.next(consumer_); }

private:
    ByteRing& ring_;
    std::size_t consumer_;
};

}  // namespace oskvel
