#include "base/text.hpp"

#include <algorithm>

namespace oskvel {

namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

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
    if (std::ranges::none_of(text, is_control)) {
        out.append(text);
        return;
    }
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
