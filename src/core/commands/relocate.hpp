// `relocate`: the record of an asset follows its file to where it was moved. Only the
// manifest is rewritten, all or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace oskvel {

struct Relocated {
    std::string id;
    std::string old_path;
    std::string new_path;
};

// Records that the file of `asset` (an id or a stored path) now lies at `new_path`, typed
// relative to the root. The file there must be confined to the root, registered as no asset,
// and hold exactly the recorded bytes (digest and size); only the asset's path changes.
[[nodiscard]] std::expected<Relocated, Error> relocate(const std::filesystem::path& root, const std::string& asset,
                                                       const std::filesystem::path& new_path);

}  // namespace oskvel
