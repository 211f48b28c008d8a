/*
 * Walks a JSON pointer from a starting value one unescaped reference token at a time, using each
 * token as a member key or an array index, and escapes keys into tokens for building pointers.
 */
#include "jsonschema/pointer.hpp"

namespace oskvel::jsonschema {

// v is dereferenced once the pointer is non-empty, so it must then be non-null.
const json::Value* follow_pointer(const json::Value* v, std::string_view pointer) {
    if (pointer.empty()) return v;
    if (!pointer.starts_with('/')) return nullptr;
    pointer.remove_prefix(1);
    for (;;) {
        const auto slash = pointer.find('/');
        const std::string_view raw = pointer.substr(0, slash);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // One left-to-right pass, so "~01" decodes to "~1"; a '~' before any other character
            // stays as it is.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += raw[i];
            }
        }
        if (v->is_object()) {
            v = v->as_object().find(token);
        } else if (v->is_array()) {
            // At most 18 digits keeps stoull from overflowing; "-" and "01" lead nowhere.
            if (token.empty() || token.size() > 18 || token.find_first_not_of("0123456789") != std::string::npos ||
                (token.size() > 1 && token[0] == '0')) {
                return nullptr;
            }
            const auto index = std::stoull(token);
            if (index >= v->as_array().size()) return nullptr;
            v = &v->as_array()[index];
        } else {
            return nullptr;
        }
        if (v == nullptr) return nullptr;
        if (slash == std::string_view::npos) return v;
        pointer = pointer.substr(slash + 1);
    }
}

std::string pointer_token(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace oskvel::jsonschema
