// UTF-8 checks and the lossy display of raw bytes (paths) as text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace oskvel {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path's native bytes as text for messages.
[[nodiscard]] std::string display_path(const std::filesystem::path& p);

}  // namespace oskvel
