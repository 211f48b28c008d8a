/*
 * Checks and builds slugs over a lowercase ASCII alphabet, and extracts a file stem as text.
 * slugify maps each character of arbitrary text into that alphabet, then trims both ends so the
 * result meets is_valid_slug.
 */
#include "core/manifest/ids.hpp"

#include "base/text.hpp"

namespace oskvel {

namespace {

bool is_slug_start(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_slug_char(char c) { return is_slug_start(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

bool is_valid_slug(std::string_view text) {
    if (text.empty() || !is_slug_start(text.front())) return false;
    for (char c : text.substr(1)) {
        if (!is_slug_char(c)) return false;
    }
    return true;
}

std::string slugify(std::string_view text) {
    // Work on well-formed UTF-8 so that each non-ASCII character is one lead byte followed by
    // continuation bytes; each becomes a single '-'.
    const std::string chars = lossy_utf8(text);
    std::string out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto c = static_cast<unsigned char>(chars[i]);
        if (c >= 0x80) {
            // Example: "é" is two bytes after lossy_utf8; the lead byte adds one '-' and the
            // continuation byte adds nothing.
            if ((c & 0xC0) != 0x80) out.push_back('-');  // continuation bytes add nothing
            continue;
        }
        const char ch = static_cast<char>(c);
        if (ch >= 'A' && ch <= 'Z') {
            out.push_back(static_cast<char>(ch - 'A' + 'a'));
        } else if (is_slug_char(ch)) {
            out.push_back(ch);
        } else {
            out.push_back('-');
        }
    }
    // Leading '.', '_' and '-' are dropped because a slug must start with a letter or digit. Only
    // a trailing '-' is removed, so "Take 1." keeps its final dot and becomes "take-1.".
    std::size_t start = 0;
    while (start < out.size() && !is_slug_start(out[start])) ++start;
    out.erase(0, start);
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) return "asset";
    return out;
}

std::string file_stem_text(const std::filesystem::path& p) { return lossy_utf8(p.filename().stem().native()); }

}  // namespace oskvel
