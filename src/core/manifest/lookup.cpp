#include "core/manifest/lookup.hpp"

#include <unordered_map>

#include "base/text.hpp"

namespace oskvel {

std::string normalize_project_path(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    while (!typed.empty()) {
        const std::size_t slash = typed.find('/');
        const std::string_view part = typed.substr(0, slash);
        typed = slash == std::string_view::npos ? std::string_view{} : typed.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::expected<std::size_t, Error> find_asset(const Manifest& manifest, std::string_view name) {
    const auto& assets = manifest.assets;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (assets[i].id == name) return i;
    }
    const std::string path = normalize_project_path(name);
    if (!path.empty()) {
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (assets[i].path == path) return i;
        }
    }
    return fail("no asset '{}' in this project", escape_controls(name));
}

std::expected<std::vector<std::size_t>, Error> find_assets(const Manifest& manifest,
                                                           const std::vector<std::string>& names) {
    // Many names are looked up through two indexes built once, never by a scan per name; the
    // first asset of an id or a path wins, as in find_asset.
    const auto& assets = manifest.assets;
    std::unordered_map<std::string_view, std::size_t> by_id;
    std::unordered_map<std::string_view, std::size_t> by_path;
    by_id.reserve(assets.size());
    by_path.reserve(assets.size());
    for (std::size_t i = 0; i < assets.size(); ++i) {
        by_id.try_emplace(assets[i].id, i);
        by_path.try_emplace(assets[i].path, i);
    }
    std::vector<std::size_t> found;
    found.reserve(names.size());
    std::vector<bool> seen(assets.size(), false);
    for (const std::string& name : names) {
        std::size_t i = 0;
        if (auto id = by_id.find(name); id != by_id.end()) {
            i = id->second;
        } else if (auto path = by_path.find(normalize_project_path(name));
                   path != by_path.end() && !path->first.empty()) {
            i = path->second;
        } else {
            return fail("no asset '{}' in this project", escape_controls(name));
        }
        if (seen[i]) return fail("asset '{}' is given twice", escape_controls(assets[i].id));
        seen[i] = true;
        found.push_back(i);
    }
    return found;
}

bool at_or_below(std::string_view path, std::string_view dir) {
    return dir.empty() || path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

Error already_registered(const Asset& existing) {
    return make_error("{} is already registered as asset '{}'", escape_controls(existing.path),
                      escape_controls(existing.id));
}

}  // namespace oskvel
