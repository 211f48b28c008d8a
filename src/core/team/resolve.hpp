// Settling the conflicts a merge left: per conflict, one side's version of every record in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

enum class MergeSide { Ours, Theirs };

struct Settled {
    std::vector<std::string> records;  // "asset 'drums'", "the project", in the order of the conflicts
    std::size_t left = 0;              // conflicts still waiting
};

// Settles, in `manifest`, the conflicts that hold a record named in `names` (an id, or "asset:ID",
// "derivation:ID", "evaluation:ID"; "project" for the project's own fields), or every conflict
// when `names` is empty, with `side`: ours keeps what the manifest holds, theirs puts their
// version of each record in its place (removing a record they do not have, appending one the
// manifest does not have). Refused when the result would name a record that is not there, or
// put two assets at one path, where the manifest had no such problem before; `manifest` may be
// half changed then.
[[nodiscard]] std::expected<Settled, Error> settle_conflicts(Manifest& manifest, const std::vector<std::string>& names,
                                                             MergeSide side);

// settle_conflicts on the project's manifest: one change under the lock, all or nothing.
[[nodiscard]] std::expected<Settled, Error> resolve(const std::filesystem::path& root,
                                                    const std::vector<std::string>& names, MergeSide side);

}  // namespace oskvel
