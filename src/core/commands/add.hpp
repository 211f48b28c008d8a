// `add`: files registered as assets, one or many at once, all or nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

using AddError = Error;

[[nodiscard]] std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 const std::optional<std::string>& id, const std::string& role,
                                                 Progress& progress = no_progress());

// What to register in one go: paths as typed (relative to the root), in order.
struct AddRequest {
    std::vector<std::filesystem::path> paths;
    bool recursive = false;         // a directory among the paths is walked (walk_files)
    std::optional<std::string> id;  // only when the paths name exactly one file
    std::string role;
};

// A new asset whose audio is the audio of an asset registered before it (a FLAC of a WAV, a
// re-tagged copy): the same essence digest.
struct SameAudio {
    std::size_t added = 0;  // index in AddManyReport::added
    std::string asset_id;   // the earlier asset: one already registered, or one added before
    std::string asset_path;
};

struct AddManyReport {
    std::vector<Asset> added;            // the new assets, in the order of the paths
    std::size_t already_registered = 0;  // files found by the walk that are registered as they are
    // In a project with audio on: for each new asset, the first earlier current asset with the
    // same essence digest, in the order of `added`.
    std::vector<SameAudio> same_audio;
};

// Registers every file the paths name, all or nothing, with one lock and one save. Each file
// is checked and hashed as add() does it, all before the lock and on all cores; the error is
// the one add() would give for the first file that fails, in order. A typed path that is
// already registered is refused as add() refuses it; a file found by the walk that is
// registered with the same digest and size is skipped, one whose contents changed is refused.
// A file named twice counts once.
[[nodiscard]] std::expected<AddManyReport, AddError> add_many(const std::filesystem::path& root,
                                                              const AddRequest& request,
                                                              Progress& progress = no_progress());

}  // namespace oskvel
