// UTF-8 decoding and checks, hexadecimal digits, the lossy display of raw bytes (paths) as
// text, and the escaping of control characters in printed fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oskvel {

// Lowercase hexadecimal digits, indexed by their value.
inline constexpr std::string_view HEX = "0123456789abcdef";

// The value of a hexadecimal digit (either case), or -1 when `c` is not one.
[[nodiscard]] constexpr int hex_digit_value(char32_t c) noexcept {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

// One character decoded from UTF-8.
struct Utf8Char {
    char32_t code_point;  // U+FFFD when the sequence is malformed
    std::uint8_t length;  // bytes taken, at least 1
    bool valid;
};

// Decodes the character at the start of `bytes`, which must not be empty. Well-formed is as in
// Table 3-7 of the Unicode standard: no overlong forms, surrogates or code points above
// U+10FFFF. A malformed sequence gives U+FFFD and the length of its maximal subpart, the
// longest prefix that could still begin a well-formed sequence; stepping by `length` therefore
// replaces each maximal subpart with one U+FFFD, and every byte after the first of a subpart
// is a continuation byte. Inline: the JSON reader calls it for every non-ASCII character.
[[nodiscard]] constexpr Utf8Char decode_utf8(std::string_view bytes) noexcept {
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    if (b0 < 0x80) return {b0, 1, true};

    constexpr Utf8Char MALFORMED_LEAD{0xFFFD, 1, false};
    std::uint8_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return MALFORMED_LEAD;
    }

    // The lead byte's payload bits: 5, 4 or 3 of them.
    char32_t cp = b0 & (0x3Fu >> need);
    // Only the second byte has a narrowed range; later ones are plain continuation bytes.
    for (std::uint8_t k = 1; k <= need; ++k) {
        if (k >= bytes.size()) return {0xFFFD, k, false};
        const auto b = static_cast<std::uint8_t>(bytes[k]);
        if (b < lo || b > hi) return {0xFFFD, k, false};
        cp = (cp << 6) | (b & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, static_cast<std::uint8_t>(need + 1), true};
}

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The number of characters in `bytes` as lossy_utf8 shows them (a maximal invalid subpart
// counts as its one U+FFFD).
[[nodiscard]] std::size_t code_point_count(std::string_view bytes);

// One field of a printed line (a name, a path, a text read from a file) as it is shown: each
// control character, U+0000 to U+001F and U+007F, becomes an escape (\t, \n, \r, otherwise \x
// and two lowercase hex digits, as \x1b), and each C1 control (U+0080 to U+009F) and
// bidirectional embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069) becomes
// \u and four lowercase hex digits (\u009b, \u202e), so that no field can end a line, drive a
// terminal or reorder what the line shows. A backslash becomes \\ only in a text that holds
// such a character, so every text without one is shown exactly as it is.
[[nodiscard]] std::string escape_controls(std::string_view text);
// The same, appended to `out`.
void escape_controls(std::string& out, std::string_view text);
// Each item escaped so, appended to `out` with ", " between them.
void append_escaped_list(std::string& out, const std::vector<std::string>& items);

// A path's native bytes as text for messages, invalid UTF-8 as U+FFFD, control characters escaped.
[[nodiscard]] std::string display_path(const std::filesystem::path& p);

}  // namespace oskvel
