#include "core/commands/remove.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"

namespace oskvel {

namespace {

// Marks the records of `list` whose ids are named, each id once; the first record of an id is
// the one named, should a hand edit have doubled it.
template <class Record>
std::expected<std::vector<bool>, Error> mark(const std::vector<Record>& list, const std::vector<std::string>& ids,
                                             std::string_view kind) {
    std::unordered_map<std::string_view, std::size_t> by_id;
    by_id.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) by_id.try_emplace(list[i].id, i);
    std::vector<bool> marked(list.size(), false);
    for (const std::string& id : ids) {
        auto it = by_id.find(id);
        if (it == by_id.end()) return fail("no {} '{}' in this project", kind, escape_controls(id));
        if (marked[it->second]) return fail("{} '{}' is given twice", kind, escape_controls(id));
        marked[it->second] = true;
    }
    return marked;
}

// Drops the marked records, keeping the order of the rest, and returns them in list order.
template <class Record>
std::vector<Record> take_marked(std::vector<Record>& list, const std::vector<bool>& marked) {
    std::vector<Record> kept;
    std::vector<Record> taken;
    kept.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) (marked[i] ? taken : kept).push_back(std::move(list[i]));
    list = std::move(kept);
    return taken;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

std::expected<Removed, Error> remove_records(const std::filesystem::path& root, const RemoveRequest& request) {
    TRY(require_project(root));

    // Nothing to check on disk: everything is decided on the manifest under the lock.
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();

    TRY_ASSIGN(const std::vector<bool> derivations, mark(manifest.derivations, request.derivations, "derivation"));
    TRY_ASSIGN(const std::vector<bool> evaluations, mark(manifest.evaluations, request.evaluations, "evaluation"));
    TRY_ASSIGN(const std::vector<std::size_t> chosen, find_assets(manifest, request.assets));

    Removed removed;
    for (Derivation& d : take_marked(manifest.derivations, derivations)) removed.derivations.push_back(std::move(d.id));
    for (Evaluation& e : take_marked(manifest.evaluations, evaluations)) removed.evaluations.push_back(std::move(e.id));

    // What the records that stay name, after those removed in the same change are gone: a
    // wrong import and the assets it registered go in one command.
    const References refs(manifest);
    for (std::size_t i : chosen) {
        const Asset& asset = manifest.assets[i];
        const std::vector<std::string> users = describe_uses(manifest, refs.uses(asset.id));
        if (users.empty()) continue;
        return fail("asset '{}' is still named by {}; remove {} first", escape_controls(asset.id), joined(users),
                    users.size() == 1 ? "it" : "those");
    }
    std::vector<bool> assets(manifest.assets.size(), false);
    for (std::size_t i : chosen) assets[i] = true;
    removed.assets = take_marked(manifest.assets, assets);

    TRY(change.commit());
    return removed;
}

}  // namespace oskvel
