// `relocate`: the record of an asset follows its file to where it was moved. Only the
// manifest is rewritten, all or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace oskvel {

struct Relocated {
    // What moved: an asset's file, a derivation's job record or an evaluation's comparison
    // record; `id` is that asset's, derivation's or evaluation's.
    enum class Kind { Asset, JobRecord, ComparisonRecord };
    std::string id;
    std::string old_path;
    std::string new_path;
    Kind kind = Kind::Asset;
};

// Records that the file of `asset` (an id or a stored path) now lies at `new_path`, typed
// relative to the root. The file there must be confined to the root, registered as no asset,
// and hold exactly the recorded bytes (digest and size); only the asset's path changes.
[[nodiscard]] std::expected<Relocated, Error> relocate(const std::filesystem::path& root, const std::string& asset,
                                                       const std::filesystem::path& new_path);

// relocate() for anything `from` names: an asset (exactly as relocate()), else the recorded
// path of a job or comparison record, else a folder, whose current assets and records below it
// all move to the same places below `to`. Each file at its new place is confined, registered as
// nothing else and must hold the recorded bytes; all or nothing. Superseded assets and runs are
// history and stay as recorded. Results in manifest order: assets, job records, comparison
// records.
[[nodiscard]] std::expected<std::vector<Relocated>, Error> relocate_all(const std::filesystem::path& root,
                                                                        const std::string& from,
                                                                        const std::filesystem::path& to);

}  // namespace oskvel
