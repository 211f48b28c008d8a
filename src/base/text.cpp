#include "base/text.hpp"

#include <algorithm>

namespace oskvel {

namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The code point of a character that escape_controls escapes besides the C0 controls, found
// from its UTF-8 bytes at the start of `text`: a C1 control (U+0080 to U+009F, C2 80 to C2 9F)
// or a bidirectional embedding, override or isolate (U+202A to U+202E, E2 80 AA to E2 80 AE;
// U+2066 to U+2069, E2 81 A6 to E2 81 A9). Zero for anything else.
char32_t hidden_format_character(std::string_view text) {
    if (text.size() < 2) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b0 == 0xC2) return b1 >= 0x80 && b1 <= 0x9F ? b1 : 0;
    if (b0 != 0xE2 || text.size() < 3) return 0;
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 0x2000 + (b2 - 0x80);
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 0x2040 + (b2 - 0x80);
    return 0;
}

// Whether anything in `text` needs an escape: only the bytes that can begin one are looked at
// further, so the usual text costs one pass over its bytes.
bool needs_escapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_control(c)) return true;
        if ((c == '\xC2' || c == '\xE2') && hidden_format_character(text.substr(i)) != 0) return true;
    }
    return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes.substr(i));
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes.substr(i));
        if (c.valid) {
            out.append(bytes.substr(i, c.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += c.length;
    }
    return out;
}

std::size_t code_point_count(std::string_view bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++n) i += decode_utf8(bytes.substr(i)).length;
    return n;
}

void escape_controls(std::string& out, std::string_view text) {
    if (!needs_escapes(text)) {
        out.append(text);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out.append("\\\\"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (is_control(c)) {
                    const auto b = static_cast<unsigned char>(c);
                    out.append("\\x");
                    out += HEX[b >> 4];
                    out += HEX[b & 0xF];
                } else if (const char32_t hidden = hidden_format_character(text.substr(i)); hidden != 0) {
                    out.append("\\u");
                    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(hidden >> shift) & 0xF];
                    i += hidden < 0x100 ? 1 : 2;
                } else {
                    out += c;
                }
        }
    }
}

void append_escaped_list(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        escape_controls(out, items[i]);
    }
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_controls(out, text);
    return out;
}

std::string display_path(const std::filesystem::path& p) { return escape_controls(lossy_utf8(p.native())); }

}  // namespace oskvel
