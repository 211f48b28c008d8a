/*
 * Settles the merge conflicts waiting in the manifest's ext. settle_conflicts reads the pending
 * list, marks the conflicts whose records a given name matches (all of them when no name is
 * given), and, for the theirs side, writes each marked record's stored version into the manifest
 * through take_theirs and put. It then stores back only the unmarked conflicts. A result is
 * refused only for soundness problems that were not there before. resolve runs this inside a
 * ManifestChange, so nothing is committed when settling fails.
 */
#include "core/team/resolve.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/team/check.hpp"
#include "core/team/conflicts.hpp"

namespace oskvel {

namespace {

// Whether `name`, as the user typed it, names `record`.
bool names(std::string_view name, const ConflictRecord& record) {
    // The project is named by "project" alone, never by its id or a kind prefix.
    if (record.kind == "project") return name == "project";
    if (name == record.id) return true;
    // The length check keeps the prefix and suffix from overlapping: asset 'drums' matches
    // "asset:drums" (5 + 1 + 5 = 11 bytes) but not "asset:drum".
    return name.size() == record.kind.size() + 1 + record.id.size() && name.starts_with(record.kind) &&
           name[record.kind.size()] == ':' && name.ends_with(record.id);
}

template <class R>
std::expected<void, Error> put(std::vector<R>& list, const ConflictRecord& record) {
    auto at = std::find_if(list.begin(), list.end(), [&](const R& r) { return r.id == record.id; });
    // No version from their side means they removed the record, so ours is dropped too; an absent
    // record needs nothing.
    if (!record.theirs) {
        if (at != list.end()) list.erase(at);
        return {};
    }
    R theirs;
    // decode_record consumes its input, and the stored conflict is const, so it reads a copy.
    json::Value value = *record.theirs;
    if (auto d = decode_record(theirs, std::move(value)); !d) {
        return fail("their version of {} in ext.oskvel.conflicts is not a record: {}",
                    escape_controls(record_label(record)), escape_controls(d.error()));
    }
    if (at != list.end()) {
        *at = std::move(theirs);
    } else {
        // A record that we do not hold is appended after all existing ones.
        list.push_back(std::move(theirs));
    }
    return {};
}

std::expected<void, Error> take_theirs(Manifest& m, const ConflictRecord& record) {
    if (record.kind == "asset") return put(m.assets, record);
    if (record.kind == "derivation") return put(m.derivations, record);
    if (record.kind == "evaluation") return put(m.evaluations, record);
    // The project's own fields, and the manifest's ext beside the conflicts that still wait.
    const json::Value* project = record.theirs ? record.theirs->as_object().find("project") : nullptr;
    // Their ext, when present, must be an object, because it replaces ours whole.
    const json::Value* ext = record.theirs ? record.theirs->as_object().find("ext") : nullptr;
    if (project == nullptr || (ext != nullptr && !ext->is_object())) {
        return fail("their version of the project in ext.oskvel.conflicts is not a project");
    }
    json::Value value = *project;
    if (auto d = decode_record(m.project, std::move(value)); !d) {
        return fail("their version of the project in ext.oskvel.conflicts is not a project: {}",
                    escape_controls(d.error()));
    }
    // The conflicts still waiting live in our ext. They are taken out before their ext overwrites
    // it and put back after, or they would be lost.
    const json::Value* waiting = pending_conflicts_value(m.ext);
    json::Array kept = waiting != nullptr && waiting->is_array() ? waiting->as_array() : json::Array{};
    m.ext = ext != nullptr ? std::optional(ext->as_object()) : std::nullopt;
    store_conflicts(m.ext, std::move(kept));
    return {};
}

// The problems of soundness that settling may bring in: what names nothing, two assets at a path.
std::vector<Problem> soundness(const Manifest& m) {
    std::vector<Problem> out;
    // Only problems that settling can introduce are kept, so unrelated problems never block a
    // resolve.
    for (Problem& p : check_manifest(m)) {
        if (p.kind == "reference" || (p.kind == "duplicate" && p.field == "path")) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

std::expected<Settled, Error> settle_conflicts(Manifest& manifest, const std::vector<std::string>& wanted,
                                               MergeSide side) {
    auto pending = pending_conflicts(manifest);
    if (!pending) return fail("the manifest's merge conflicts cannot be read: {}", escape_controls(pending.error()));
    if (pending->empty()) return fail("no merge conflict waits to be settled in this project");

    // Every conflict starts chosen when no names are given, and none when some are.
    std::vector<bool> chosen(pending->size(), wanted.empty());
    for (const std::string& name : wanted) {
        std::vector<std::size_t> hits;
        std::vector<std::string> kinds;
        for (std::size_t i = 0; i < pending->size(); ++i) {
            for (const ConflictRecord& r : (*pending)[i].records) {
                if (!names(name, r)) continue;
                // One conflict can hold several records that match a name; it is counted once.
                if (std::find(hits.begin(), hits.end(), i) == hits.end()) hits.push_back(i);
                if (std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end()) kinds.push_back(r.kind);
            }
        }
        if (hits.empty()) return fail("no merge conflict holds a record '{}'", escape_controls(name));
        // For example, "drums" naming both asset:drums and evaluation:drums is refused rather than
        // settling both.
        if (kinds.size() > 1) {
            return fail("'{}' names records of two kinds in conflict; name one as {}:{} or {}:{}",
                        escape_controls(name), kinds[0], escape_controls(name), kinds[1], escape_controls(name));
        }
        for (std::size_t i : hits) chosen[i] = true;
    }

    // Taken before any change, so problems the manifest already had do not refuse the result.
    const std::vector<Problem> before = soundness(manifest);
    Settled settled;
    json::Array kept;
    for (std::size_t i = 0; i < pending->size(); ++i) {
        const Conflict& c = (*pending)[i];
        if (!chosen[i]) {
            kept.push_back(conflict_value(c));
            continue;
        }
        for (const ConflictRecord& r : c.records) {
            // Ours needs no edit: the manifest already holds our side. Only the label is recorded.
            if (side == MergeSide::Theirs) TRY(take_theirs(manifest, r));
            settled.records.push_back(record_label(r));
        }
    }
    settled.left = kept.size();
    // The unchosen conflicts are written back before the soundness check, in their original order.
    store_conflicts(manifest.ext, std::move(kept));

    for (const Problem& p : soundness(manifest)) {
        // Problem needs equality here; an existing problem that is still present is tolerated.
        if (std::find(before.begin(), before.end(), p) != before.end()) continue;
        return fail(
            "settling with {} would leave {}; settle the conflicts of the records it names together, in one "
            "command",
            side == MergeSide::Ours ? "ours" : "theirs", escape_controls(p.line()));
    }
    return settled;
}

std::expected<Settled, Error> resolve(const std::filesystem::path& root, const std::vector<std::string>& wanted,
                                      MergeSide side) {
    // begin is reached only inside a project. The settled manifest is written only by commit,
    // which is reached only when settling succeeds.
    TRY(require_project(root));
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    TRY_ASSIGN(Settled settled, settle_conflicts(change.manifest(), wanted, side));
    TRY(change.commit());
    return settled;
}

}  // namespace oskvel
