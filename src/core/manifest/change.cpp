#include "core/manifest/change.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/text.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace {

// The error of a lock or a save that failed, keeping the system's error when it says that the
// project cannot be written by this process at all, rather than that writing it went wrong.
ChangeError write_failed(const IoError& error) {
    const bool unwritable = error.code == EROFS || error.code == EACCES || error.code == EPERM;
    return ChangeError(manifest_write_error(error), unwritable ? std::optional(error) : std::nullopt);
}

std::expected<ProjectLock, ChangeError> lock(const std::filesystem::path& root) {
    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(write_failed(lock.error()));
    return std::move(*lock);
}

}  // namespace

std::expected<ManifestChange, ChangeError> ManifestChange::begin(const std::filesystem::path& root) {
    TRY_ASSIGN(ProjectLock held, lock(root));
    auto manifest = load_records(root);
    if (!manifest) return std::unexpected(ChangeError(std::move(manifest.error())));
    return ManifestChange(std::move(held), manifest_path(root), std::move(*manifest));
}

std::expected<ManifestChange, ChangeError> ManifestChange::create(const std::filesystem::path& root) {
    TRY_ASSIGN(ProjectLock held, lock(root));
    std::filesystem::path file = manifest_path(root);
    // Whatever answers to the name (file, directory, a link to either) counts as existing.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        return std::unexpected(
            ChangeError(make_error("{} already exists; refusing to reinitialize", display_path(file))));
    }
    return ManifestChange(std::move(held), std::move(file), Manifest{});
}

std::expected<void, ChangeError> ManifestChange::commit() {
    if (auto saved = save_manifest(lock_, file_, manifest_); !saved)
        return std::unexpected(write_failed(saved.error()));
    return {};
}

}  // namespace oskvel
