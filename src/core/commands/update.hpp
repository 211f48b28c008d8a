// `update`: the record of an asset follows its file's new bytes, where no derivation or
// evaluation speaks of the old ones. Only the manifest is rewritten, all or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

struct UpdatedAsset {
    Asset asset;                            // as recorded now: with supersede, the new asset when changed
    bool changed = false;                   // false: the file still held the recorded bytes, nothing was written
    std::optional<std::string> superseded;  // with supersede: the id of the asset it replaced
    // With audio on: the bytes changed but the audio (its essence digest) did not.
    bool audio_identical = false;
};

// Re-hashes the files of the named assets and records their digest and size; a changed asset
// loses its verification time, which vouched for the old bytes. Refused for an asset that a
// derivation or an evaluation names: those records speak of the old bytes. With audio on, such
// an asset whose audio is identical (the same essence digest) may be updated all the same:
// what the record made or judged is unchanged. The manifest is
// written only when some asset changed. Results come in the order the assets were named. The
// hashing is told to `progress`.
[[nodiscard]] std::expected<std::vector<UpdatedAsset>, Error> update(const std::filesystem::path& root,
                                                                     const std::vector<std::string>& assets,
                                                                     Progress& progress = no_progress());

// The same for files made again that records speak of: each changed file becomes a new asset
// (same path and role, its id minted from the file name as add mints it), and the old asset
// stays as history, superseded by it. Allowed whatever names the old asset; refused for an
// asset that is superseded already. Unchanged files are reported as update reports them.
[[nodiscard]] std::expected<std::vector<UpdatedAsset>, Error> supersede(const std::filesystem::path& root,
                                                                        const std::vector<std::string>& assets,
                                                                        Progress& progress = no_progress());

}  // namespace oskvel
