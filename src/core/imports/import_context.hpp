// What an import knows once its record file has been confined and read: shared by the branch
// for job records and the one for comparison records.
#pragma once

#include <filesystem>
#include <string>

#include "core/manifest/paths.hpp"
#include "core/progress.hpp"

namespace oskvel {

struct ImportContext {
    std::filesystem::path root;            // as given, for the lock and the manifest
    std::filesystem::path canonical_root;  // for confinement
    std::filesystem::path typed_path;      // the record's path as typed, for messages
    ResolvedPath record;                   // where the record lies in the project
    std::string record_sha256;
    Progress& progress;  // told of the hashing of the input and the stems
};

}  // namespace oskvel
