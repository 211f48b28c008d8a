/*
 * Resolves URI references as $id and $ref need them: parse_uri splits a string into scheme,
 * authority, path, query and fragment, resolve_uri merges a reference's parts with a base's, and
 * to_string joins them again. remove_dot_segments cleans each merged path. split_fragment and
 * percent_decode then cut and decode the fragment for the lookup in Resources.
 */
#include "jsonschema/uri.hpp"

#include <optional>

#include "base/text.hpp"

namespace oskvel::jsonschema {

namespace {

struct Uri {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Uri parse_uri(std::string_view s) {
    Uri u;
    if (const auto hash = s.find('#'); hash != std::string_view::npos) {
        u.fragment = std::string(s.substr(hash + 1));
        s = s.substr(0, hash);
    }
    if (const auto colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
        const auto stop = s.find_first_of("/?");
        if (stop == std::string_view::npos || colon < stop) {
            u.scheme = std::string(s.substr(0, colon));
            s = s.substr(colon + 1);
        }
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        const auto end = s.find_first_of("/?");
        u.authority = std::string(s.substr(0, end));
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    }
    if (const auto q = s.find('?'); q != std::string_view::npos) {
        u.query = std::string(s.substr(q + 1));
        s = s.substr(0, q);
    }
    u.path = std::string(s);
    return u;
}

// Moves segments from `in` to `out` one at a time; "/a/b/../c" copies "/a" and "/b", then "/../"
// removes "/b" from `out`, leaving "/a/c".
std::string remove_dot_segments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./") || in == "/.") {
            in.erase(1, 2);  // leaves the '/'
        } else if (in.starts_with("/../") || in == "/..") {
            in.erase(1, 3);
            const auto slash = out.rfind('/');
            // A ".." above the top of `out` empties it instead of failing.
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const auto next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string to_string(const Uri& u) {
    std::string s;
    if (u.scheme) s += *u.scheme + ":";
    if (u.authority) s += "//" + *u.authority;
    s += u.path;
    if (u.query) s += "?" + *u.query;
    if (u.fragment) s += "#" + *u.fragment;
    return s;
}

}  // namespace

std::string resolve_uri(std::string_view base, std::string_view reference) {
    const Uri b = parse_uri(base);
    const Uri r = parse_uri(reference);
    Uri t;
    if (r.scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = remove_dot_segments(r.path);
                } else if (b.authority && b.path.empty()) {
                    // A base with an authority and an empty path merges as if its path were "/".
                    t.path = remove_dot_segments("/" + r.path);
                } else {
                    const auto slash = b.path.rfind('/');
                    const std::string dir = slash == std::string::npos ? "" : b.path.substr(0, slash + 1);
                    t.path = remove_dot_segments(dir + r.path);
                }
                t.query = r.query;
            }
        }
    }
    t.fragment = r.fragment;
    return to_string(t);
}

std::pair<std::string, std::string> split_fragment(const std::string& uri) {
    const auto hash = uri.find('#');
    if (hash == std::string::npos) return {uri, ""};
    return {uri.substr(0, hash), uri.substr(hash + 1)};
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The guard needs both hex characters present, so a '%' among the last two characters is
        // copied literally; "a%20b" gives "a b", "100%" stays "100%".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int high = hex_digit_value(static_cast<unsigned char>(s[i + 1]));
            const int low = hex_digit_value(static_cast<unsigned char>(s[i + 2]));
            // A negative value from hex_digit_value leaves the '%' and what follows it as plain
            // characters.
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace oskvel::jsonschema
