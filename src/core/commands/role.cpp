/*
 * Gives one role to every asset found by id, path or folder within a single manifest change,
 * keeping each asset's previous role for the report and writing the manifest only when a role
 * actually differed.
 */
#include "core/commands/role.hpp"

#include "base/text.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"

namespace oskvel {

std::expected<std::vector<RoleChange>, Error> set_role(const std::filesystem::path& root, const std::string& role,
                                                       const std::vector<std::string>& names) {
    TRY(require_project(root));
    if (!is_valid_slug(role)) return fail("role '{}' is not a valid slug {}", escape_controls(role), SLUG_RULE);

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const std::vector<std::size_t> chosen, find_assets_or_folders(manifest, names));
    std::vector<RoleChange> report;
    report.reserve(chosen.size());
    bool changed = false;
    for (std::size_t i : chosen) {
        Asset& asset = manifest.assets[i];
        // Copied before the assignment, so the report shows the role it replaced.
        std::string old_role = asset.role;
        if (asset.role != role) {
            asset.role = role;
            changed = true;
        }
        report.push_back({asset, std::move(old_role)});
    }
    // A failed commit returns its error instead of the report.
    if (changed) TRY(change.commit());
    return report;
}

}  // namespace oskvel
