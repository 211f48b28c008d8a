// A file's contents as a whole: reading them into memory, reading a descriptor in full buffers,
// writing every byte, replacing a file atomically, and the resolved form of a path.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

// Reads into `buffer` until it is full or the file ends; EINTR is retried. Returns the number
// of bytes read, which is smaller than the buffer only at the end of the file.
[[nodiscard]] std::expected<std::size_t, IoError> read_full(int fd, std::span<char> buffer);

// The file's bytes, opened with open_regular: a missing file fails with ENOENT, a directory
// with EISDIR, any other file that is not a regular one with IoError::not_regular().
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The bytes of an open file, from its current offset to its end. The size the metadata gives
// only sizes the buffer: the file is read to its end whatever it says.
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const Fd& fd);

// Writes every byte, retrying interrupted and partial writes; a write that accepts nothing is
// the write-zero error.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// Replaces `target` with a file holding `bytes`: `temporary` (a new name in the target's
// directory) is created, written whole, flushed, closed, then renamed over the target. Every
// failure leaves the target untouched; the temporary file is removed after a failed close or
// rename and left in place after a failed write or flush. The temporary is created afresh (O_EXCL, O_NOFOLLOW), so
// nothing that someone placed at its name is written through. After the rename the directory is
// flushed too (best effort), so that a replacement reported as done survives a power loss.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::filesystem::path& target,
                                                        const std::filesystem::path& temporary, std::string_view bytes);

// The directory that holds the last component of `path`: its parent, "." for a bare name.
[[nodiscard]] std::filesystem::path parent_directory(const std::filesystem::path& path);

// realpath(3): every symbolic link, "." and ".." resolved; the path must exist. A path holding
// a NUL byte names no file (ENOENT) and is never handed to the system.
[[nodiscard]] std::expected<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path);

}  // namespace oskvel
