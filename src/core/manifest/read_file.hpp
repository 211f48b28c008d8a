// Reading a whole file into memory in one pass.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

// The file's bytes, opened with open_regular: a missing file fails with ENOENT, a directory
// with EISDIR, any other file that is not a regular one with IoError::not_regular().
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The bytes of an open file, from its current offset to its end.
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const Fd& fd);

}  // namespace oskvel
