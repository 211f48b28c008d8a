// `remove`: records taken back from the manifest, all in one change, refusing whatever would
// leave a derivation or an evaluation naming an asset that is gone. No file is touched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

struct RemoveRequest {
    std::vector<std::string> assets;  // ids or stored paths
    std::vector<std::string> derivations;
    std::vector<std::string> evaluations;
};

struct Removed {
    std::vector<std::string> derivations;
    std::vector<std::string> evaluations;
    std::vector<Asset> assets;
};

// Removes the named records from the manifest in one change: derivations and evaluations by
// id, then assets, each of which nothing left may name. Files are never touched.
[[nodiscard]] std::expected<Removed, Error> remove_records(const std::filesystem::path& root,
                                                           const RemoveRequest& request);

}  // namespace oskvel
