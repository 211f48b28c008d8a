// The bytes of one file as the decoders read them, at any position: straight from the file, or,
// once it follows a stream of the file's chunks, from that stream, so that decoding takes its
// bytes from the same read that hashes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio/chunk_source.hpp"
#include "base/io_error.hpp"

namespace oskvel {

class FileInput {
public:
    // `size` is what the file's metadata said when it was opened.
    FileInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    [[nodiscard]] std::uint64_t size() const { return size_; }

    // From now on, reads at or ahead of the stream's position come from `chunks`, which skips
    // ahead as far as they ask (the bytes skipped are still hashed by whoever reads the file);
    // a read behind it reads the file again. A decoder that reads front to back, as every
    // decoder does after its header, reads each byte once.
    void follow(ChunkSource& chunks);

    // Up to out.size() bytes at `pos`; fewer only at the end of the file or after a read error.
    [[nodiscard]] std::size_t read(std::uint64_t pos, std::span<char> out);

    // Following a stream: the bytes at `pos` up to the end of the chunk that holds them, without
    // a copy; `pos` must not lie behind the stream. Empty at the end or after a read error.
    [[nodiscard]] std::span<const char> view(std::uint64_t pos);

    // The first read error. The decoders see the end of the file there; the one who asked for
    // the decoding reports the error instead of what the decoders made of it.
    [[nodiscard]] const std::optional<IoError>& error() const { return error_; }

private:
    [[nodiscard]] std::size_t read_again(std::uint64_t pos, std::span<char> out);
    // Moves the stream until its chunk holds `pos` or the stream ends; false at its end.
    bool advance_to(std::uint64_t pos);

    int fd_;
    std::uint64_t size_;
    ChunkSource* chunks_ = nullptr;
    std::span<const char> chunk_;    // the stream's current chunk
    std::uint64_t chunk_start_ = 0;  // its offset in the file
    bool stream_ended_ = false;
    std::optional<IoError> error_;
};

}  // namespace oskvel
