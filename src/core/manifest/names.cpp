#include "core/manifest/names.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>

#include "base/file.hpp"
#include "base/text.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/save.hpp"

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
    std::size_t start = 0;
    while (start < out.size() && !is_slug_start(out[start])) ++start;
    out.erase(0, start);
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) return "asset";
    return out;
}

std::string mint_id_with(const std::string& base, const std::function<bool(const std::string&)>& taken) {
    if (!taken(base)) return base;
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::string file_stem_text(const std::filesystem::path& p) {
    return lossy_utf8(p.filename().stem().native());
}

std::expected<Inside, InsideError> canonical_inside(const std::filesystem::path& base,
                                                    const std::filesystem::path& canonical_root,
                                                    const std::filesystem::path& path) {
    const std::filesystem::path joined = path.is_absolute() ? path : base / path;
    auto canonical = canonicalize(joined);
    if (!canonical) {
        if (canonical.error().code == ENOENT) return std::unexpected(inside_error::NotFound{});
        return std::unexpected(inside_error::Io{canonical.error()});
    }
    // Component-wise prefix test on the canonical forms: /work/proj is not a prefix of
    // /work/project2.
    const std::string& root = canonical_root.native();
    const std::string& full = canonical->native();
    std::string_view rest;
    if (full == root) {
        rest = {};
    } else if (root == "/") {
        rest = std::string_view(full).substr(1);
    } else if (full.size() > root.size() && full.compare(0, root.size(), root) == 0 && full[root.size()] == '/') {
        rest = std::string_view(full).substr(root.size() + 1);
    } else {
        return std::unexpected(inside_error::Outside{});
    }
    // realpath never yields empty, "." or ".." components, so the remainder is already the
    // components joined by '/'; only their bytes need to become text.
    return Inside{std::move(*canonical), lossy_utf8(rest), is_valid_utf8(rest)};
}

std::expected<OpenFile, IoError> open_confined(const Inside& where) {
    auto file = open_regular_at(AT_FDCWD, where.canonical, RESOLVE_NO_SYMLINKS);
    if (file || file.error().code != ENOSYS) return file;
    // Without openat2: open, then ask the kernel where the descriptor leads. Any other place
    // than the confined one means the path changed in between, as a link met would.
    file = open_regular(where.canonical);
    if (!file) return file;
    auto real = descriptor_path(file->fd.get());
    if (!real) return std::unexpected(real.error());
    if (*real != where.canonical) return std::unexpected(IoError{ELOOP});
    return file;
}

std::expected<FileDigest, IoError> sha256_confined(const Inside& where) {
    auto file = open_confined(where);
    if (!file) return std::unexpected(file.error());
    return sha256_fd(file->fd);
}

bool is_project_file(std::string_view project_path) {
    return project_path == MANIFEST_FILE || project_path == LOCK_FILE || is_temporary_file_name(project_path);
}

}  // namespace oskvel
