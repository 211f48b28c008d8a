/*
 * Serves positioned reads from the chunks a ChunkSource streams past, copying from the current
 * chunk and moving on as requests go forward. A request behind the current chunk, or made with no
 * source set, falls back to pread on the descriptor. The first error from either path is kept, and
 * later reads then return nothing.
 */
#include "audio/file_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace oskvel {

void FileInput::follow(ChunkSource& chunks) {
    chunks_ = &chunks;
    chunk_ = {};
    chunk_start_ = 0;
    stream_ended_ = false;
}

std::size_t FileInput::read_again(std::uint64_t pos, std::span<char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + filled, out.size() - filled, static_cast<off_t>(pos + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = IoError::from_errno();
            break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

bool FileInput::advance_to(std::uint64_t pos) {
    // Skips whole chunks until pos lies in the current one; skipped chunks are gone, so reads
    // behind them must use pread. An error ends the stream and is kept.
    while (!stream_ended_ && pos >= chunk_start_ + chunk_.size()) {
        chunk_start_ += chunk_.size();
        auto next = chunks_->next();
        if (!next) error_ = next.error();
        chunk_ = next ? *next : std::span<const char>{};
        if (chunk_.empty()) stream_ended_ = true;
    }
    return !stream_ended_;
}

std::size_t FileInput::read(std::uint64_t pos, std::span<char> out) {
    if (error_) return 0;
    if (chunks_ == nullptr || pos < chunk_start_) return read_again(pos, out);
    std::size_t filled = 0;
    while (filled < out.size() && advance_to(pos + filled)) {
        const std::uint64_t at = pos + filled - chunk_start_;
        const std::size_t n = std::min<std::uint64_t>(out.size() - filled, chunk_.size() - at);
        std::memcpy(out.data() + filled, chunk_.data() + at, n);
        filled += n;
    }
    return filled;
}

std::span<const char> FileInput::view(std::uint64_t pos) {
    if (error_ || chunks_ == nullptr || pos < chunk_start_ || !advance_to(pos)) return {};
    return chunk_.subspan(pos - chunk_start_);
}

}  // namespace oskvel
