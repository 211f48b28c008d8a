// What an import knows once its record file has been confined and read: shared by the branch
// for job records and the one for comparison records.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/paths.hpp"
#include "core/progress.hpp"

namespace oskvel {

struct ImportContext {
    std::filesystem::path root;            // as given, for the lock and the manifest
    std::filesystem::path canonical_root;  // for confinement
    std::filesystem::path typed_path;      // the record's path as typed, for messages
    ResolvedPath record;                   // where the record lies in the project
    std::string record_sha256;
    Progress& progress;       // told of the hashing of the input and the stems
    bool with_audio = false;  // the project has audio on: new files are analysed as they are hashed
    bool rerun = false;       // see ImportOptions
    // The records of the first look without the lock, taken again by the change when the
    // manifest still holds the same bytes; the one change of an import takes them.
    mutable std::optional<RecordsSeen> seen;

    [[nodiscard]] std::expected<ManifestChange, ChangeError> begin_change() const {
        if (!seen) return ManifestChange::begin(root);
        RecordsSeen taken = std::move(*seen);
        seen.reset();
        return ManifestChange::begin(root, std::move(taken));
    }
};

}  // namespace oskvel
