/*
 * Fills a newly created manifest change with the schema, a fresh ULID as project id, the given
 * name and the current time, then commits it and returns the manifest file's path.
 */
#include "core/commands/init.hpp"

#include "base/clock.hpp"
#include "base/ulid.hpp"
#include "core/manifest/change.hpp"

namespace oskvel {

std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root, const std::string& name) {
    TRY_ASSIGN(ManifestChange change, ManifestChange::create(root));
    Manifest& manifest = change.manifest();
    manifest.schema = std::string(PROJECT_SCHEMA);
    manifest.project.id = new_ulid();
    manifest.project.name = name;
    manifest.project.created_at = now_rfc3339();
    TRY(change.commit());
    return change.file();
}

}  // namespace oskvel
