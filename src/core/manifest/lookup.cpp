/*
 * Turns the names a user types into indexes in manifest.assets: an exact id first, else the stored
 * path equal to the name once normalised, where an asset not superseded wins over a superseded one
 * at the same path. find_asset scans for one name, and find_assets builds id and path maps once
 * for many. find_assets_or_folders passes single names to find_assets and expands the rest into
 * folders, then merges both in the order the names were given. normalize_project_path and
 * at_or_below are the shared lexical path helpers.
 */
#include "core/manifest/lookup.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/text.hpp"
#include "core/manifest/succession.hpp"

namespace oskvel {

// Splits on '/' and keeps only non-empty parts other than ".", so "./a//b/" becomes "a/b" and "."
// or "/" becomes "".
std::string normalize_project_path(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    while (!typed.empty()) {
        const std::size_t slash = typed.find('/');
        const std::string_view part = typed.substr(0, slash);
        // With no slash left, the part just taken was the last one, so emptying typed ends the
        // loop.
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
    // An empty normalised name, as from "." or "/", matches no asset by path.
    const std::string path = normalize_project_path(name);
    if (!path.empty()) {
        // A path names the asset that holds it now; a superseded one only when none does.
        std::optional<std::size_t> history;
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (assets[i].path != path) continue;
            if (!is_superseded(assets[i])) return i;
            if (!history) history = i;
        }
        if (history) return *history;
    }
    return fail("no asset '{}' in this project", escape_controls(name));
}

std::expected<std::vector<std::size_t>, Error> find_assets(const Manifest& manifest,
                                                           const std::vector<std::string>& names) {
    // Many names are looked up through two indexes built once, never by a scan per name; the
    // first asset of an id or a path wins, as in find_asset.
    const auto& assets = manifest.assets;
    // The keys view the manifest's own strings, so the maps are valid only while the manifest is
    // unchanged.
    std::unordered_map<std::string_view, std::size_t> by_id;
    std::unordered_map<std::string_view, std::size_t> by_path;
    by_id.reserve(assets.size());
    by_path.reserve(assets.size());
    // try_emplace keeps the first index per key. This pass puts current assets at their paths
    // first; the next pass adds superseded ones only at paths no current asset holds.
    for (std::size_t i = 0; i < assets.size(); ++i) {
        by_id.try_emplace(assets[i].id, i);
        if (!is_superseded(assets[i])) by_path.try_emplace(assets[i].path, i);
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (is_superseded(assets[i])) by_path.try_emplace(assets[i].path, i);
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
        // The check is by index, so an id and a path that reach the same asset count as given
        // twice.
        if (seen[i]) return fail("asset '{}' is given twice", escape_controls(assets[i].id));
        seen[i] = true;
        found.push_back(i);
    }
    return found;
}

std::expected<std::vector<std::size_t>, Error> find_assets_or_folders(const Manifest& manifest,
                                                                      const std::vector<std::string>& names) {
    // Each name on its own: an asset it names, else the folder whose assets it gathers.
    // Whether a name names an asset is told by two indexes built once, as find_assets does.
    std::unordered_set<std::string_view> ids;
    // Superseded assets are included, so a path that only a superseded asset holds is still a
    // single asset, not a folder.
    std::unordered_set<std::string_view> paths;
    ids.reserve(manifest.assets.size());
    paths.reserve(manifest.assets.size());
    for (const Asset& a : manifest.assets) {
        ids.insert(a.id);
        paths.insert(a.path);
    }
    std::vector<std::string> single;
    std::vector<std::vector<std::size_t>> gathered(names.size());
    std::vector<bool> is_folder(names.size(), false);
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string path = normalize_project_path(names[n]);
        if (ids.contains(names[n]) || (!path.empty() && paths.contains(path))) {
            single.push_back(names[n]);
            continue;
        }
        // An empty path, as from ".", makes at_or_below true for every asset, so the root gathers
        // them all.
        for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
            if (at_or_below(manifest.assets[i].path, path)) gathered[n].push_back(i);
        }
        if (gathered[n].empty()) return fail("no asset '{}' in this project", escape_controls(names[n]));
        is_folder[n] = true;
    }
    // Duplicates among the single names still fail in find_assets. A single name that a folder
    // also gathers is merged below.
    TRY_ASSIGN(const std::vector<std::size_t> named, find_assets(manifest, single));
    // In the order of the names; an asset that a folder gathers again counts once.
    std::vector<std::size_t> found;
    std::vector<bool> seen(manifest.assets.size(), false);
    std::size_t next_named = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
        // named follows the order of the single names, so next_named advances only on non-folder
        // names.
        const std::vector<std::size_t> one = is_folder[n] ? gathered[n] : std::vector{named[next_named++]};
        for (std::size_t i : one) {
            if (seen[i]) continue;
            seen[i] = true;
            found.push_back(i);
        }
    }
    return found;
}

bool at_or_below(std::string_view path, std::string_view dir) {
    // at_or_below("takes/a.wav", "takes") is true. For "takes2/a.wav" the character after the
    // prefix is '2', not '/', so it is false.
    return dir.empty() || path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

Error already_registered(const Asset& existing) {
    return make_error("{} is already registered as asset '{}'", escape_controls(existing.path),
                      escape_controls(existing.id));
}

}  // namespace oskvel
