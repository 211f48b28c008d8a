// UTF-8 checks, the lossy display of raw bytes (paths) as text, and the escaping of control
// characters in printed fields.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace oskvel {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// One field of a printed line (a name, a path, a text read from a file) as it is shown: each
// control character, U+0000 to U+001F and U+007F, becomes an escape (\t, \n, \r, otherwise \x
// and two lowercase hex digits, as \x1b), so that no field can end a line or drive a
// terminal. A backslash becomes \\ only in a text that holds a control character, so every
// text without one is shown exactly as it is.
[[nodiscard]] std::string escape_controls(std::string_view text);
// The same, appended to `out`.
void escape_controls(std::string& out, std::string_view text);

// A path's native bytes as text for messages, invalid UTF-8 as U+FFFD, control characters escaped.
[[nodiscard]] std::string display_path(const std::filesystem::path& p);

}  // namespace oskvel
