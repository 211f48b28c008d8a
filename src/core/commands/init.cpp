#include <sys/stat.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/commands/commands.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root, const std::string& name) {
    const std::filesystem::path path = manifest_path(root);
    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(manifest_write_error(lock.error()));

    // Whatever answers to the name (file, directory, a link to either) counts as existing; a
    // dangling link does not, and the rename below replaces it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return fail("{} already exists; refusing to reinitialize", display_path(path));

    Manifest manifest;
    manifest.schema = std::string(PROJECT_SCHEMA);
    manifest.project.id = new_ulid();
    manifest.project.name = name;
    manifest.project.created_at = now_rfc3339();

    if (auto w = save_manifest(*lock, path, manifest); !w) return std::unexpected(manifest_write_error(w.error()));
    return path;
}

}  // namespace oskvel
