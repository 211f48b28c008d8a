// `role`: the role of assets changed, named by id, path or folder, all in one change.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

struct RoleChange {
    Asset asset;           // as recorded now
    std::string old_role;  // equal to asset.role when it had the role already
};

// Gives every named asset the role `role` (a slug). A name is an id, a stored path or a folder
// (every asset recorded below it). The manifest is written only when some role changed.
// Results come in the order the assets were named.
[[nodiscard]] std::expected<std::vector<RoleChange>, Error> set_role(const std::filesystem::path& root,
                                                                     const std::string& role,
                                                                     const std::vector<std::string>& names);

}  // namespace oskvel
