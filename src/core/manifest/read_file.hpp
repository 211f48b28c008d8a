// Reading a whole file into memory in one pass.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.hpp"

namespace oskvel {

// The file's bytes; a directory fails with EISDIR on the read, a missing file with ENOENT.
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace oskvel
