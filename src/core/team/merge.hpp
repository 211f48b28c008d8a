// The three-way merge of a manifest by record id, as git's merge driver: the common ancestor
// (BASE), our version and theirs.
//
// Records are matched by id within their kind. One added on one side is kept; one removed on
// one side and unchanged on the other (a newer verification stamp is no change) is removed; a
// field changed on one side only takes that side; `last_verified` takes the later stamp among
// the sides that recorded the merged contents; `ext` maps merge by key, our own object by
// member. The result lists the ancestor's surviving records in its order, then our additions,
// then theirs.
//
// What cannot be merged is a conflict: the same field changed differently on both sides, a
// record changed on one side and removed on the other, one id added on both sides with other
// contents, and whatever would leave the result unsound: a record naming one that the other
// side removed, two assets at one path. Records that depend on each other that way are one
// conflict, settled together. The manifest left behind holds our side of each, loads in every
// command, and keeps their side until it is settled (core/team/conflicts.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"
#include "core/team/conflicts.hpp"

namespace oskvel {

struct MergeOutcome {
    Manifest merged;
    std::vector<Conflict> conflicts;  // the new ones; those waiting in the inputs are in merged.ext
};

// `base` is none when the ancestor had no manifest (both sides added it). Fails only when a side
// holds two records of one kind with one id, which a merge by id cannot take apart.
[[nodiscard]] std::expected<MergeOutcome, Error> merge_manifests(std::optional<Manifest> base, Manifest ours,
                                                                 Manifest theirs);

// git's merge driver: reads the three files (relative to the root; an empty BASE is an ancestor
// without a manifest), merges them and replaces OURS with the result in the canonical layout,
// conflicts or not. OURS is left as it was when any of the three cannot be loaded.
[[nodiscard]] std::expected<std::vector<Conflict>, Error> merge_files(const std::filesystem::path& root,
                                                                      const std::filesystem::path& base,
                                                                      const std::filesystem::path& ours,
                                                                      const std::filesystem::path& theirs);

}  // namespace oskvel
