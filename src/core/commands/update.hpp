// `update`: the record of an asset follows its file's new bytes, where no derivation or
// evaluation speaks of the old ones. Only the manifest is rewritten, all or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

struct UpdatedAsset {
    Asset asset;           // as recorded now
    bool changed = false;  // false: the file still held the recorded bytes, nothing was written
};

// Re-hashes the files of the named assets and records their digest and size; a changed asset
// loses its verification time, which vouched for the old bytes. Refused for an asset that a
// derivation or an evaluation names: those records speak of the old bytes. The manifest is
// written only when some asset changed. Results come in the order the assets were named. The
// hashing is told to `progress`.
[[nodiscard]] std::expected<std::vector<UpdatedAsset>, Error> update(const std::filesystem::path& root,
                                                                     const std::vector<std::string>& assets,
                                                                     Progress& progress = no_progress());

}  // namespace oskvel
