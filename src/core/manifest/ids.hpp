// How the tool names things: slugs, and the ids it mints from them.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace oskvel {

// Non-empty; first character a-z or 0-9; the rest a-z, 0-9, '.', '_' or '-'.
[[nodiscard]] bool is_valid_slug(std::string_view text);

// The rule above as messages state it.
inline constexpr std::string_view SLUG_RULE =
    "(lowercase letters, digits, '.', '_', '-'; must start with a letter or digit)";

// Lowercases ASCII letters, maps every other character outside the slug alphabet to '-'
// (one per character, runs kept), strips leading punctuation and trailing '-'; "asset" when
// nothing is left.
[[nodiscard]] std::string slugify(std::string_view text);

// The base itself when free, else the first free "base-N" for N = 2, 3, ...; `taken` says
// whether an id is in use.
template <class Taken>
requires std::predicate<Taken&, const std::string&>
[[nodiscard]] std::string mint_id_with(const std::string& base, Taken&& taken) {
    if (!taken(base)) return base;
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

using IdSet = std::unordered_set<std::string>;

// mint_id_with for the usual case of a set of taken ids.
[[nodiscard]] inline std::string mint_id(const std::string& base, const IdSet& taken) {
    return mint_id_with(base, [&](const std::string& id) { return taken.contains(id); });
}

// The last component without its final extension, as text (lossy UTF-8); empty when none.
[[nodiscard]] std::string file_stem_text(const std::filesystem::path& p);

}  // namespace oskvel
