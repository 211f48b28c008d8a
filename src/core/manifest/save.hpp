// Replacing the manifest file atomically: a temporary file in the same directory, written
// whole, flushed, then renamed over the target.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/io_error.hpp"

namespace oskvel {

// Every failure leaves the target untouched. A temporary file is removed after a failed
// rename and left in place after a failed write or flush. After the rename the directory is
// flushed too (best effort), so that a save reported as done survives a power loss.
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// ".oskvel.project.json.<ULID>.tmp"
[[nodiscard]] std::string temporary_file_name();

// Whether `name` has the form of temporary_file_name().
[[nodiscard]] bool is_temporary_file_name(std::string_view name);

}  // namespace oskvel
