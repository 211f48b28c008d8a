#include "base/text.hpp"

#include <algorithm>
#include <cstdint>

namespace oskvel {

namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or, when it is invalid, the
// negated length of its maximal subpart (at least 1): the longest prefix that could still
// begin a well-formed sequence. Follows Table 3-7 of the Unicode standard, which rules out
// overlong forms, surrogates and code points above U+10FFFF.
int scan(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) return 1;

    int need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        return -1;
    }

    // Only the second byte has a narrowed range; later ones are plain continuation bytes.
    for (int k = 1; k <= need; ++k) {
        const std::size_t j = i + static_cast<std::size_t>(k);
        if (j >= bytes.size()) return -k;
        const auto b = static_cast<std::uint8_t>(bytes[j]);
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = scan(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = scan(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

void escape_controls(std::string& out, std::string_view text) {
    if (std::ranges::none_of(text, is_control)) {
        out.append(text);
        return;
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    for (const char c : text) {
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
                } else {
                    out += c;
                }
        }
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
