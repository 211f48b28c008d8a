// One change of the manifest, as every changing command makes it: the project lock taken, the
// records loaded as they are now, changed by the caller, and saved in the canonical layout by
// commit(). A change dropped without commit() writes nothing, and the lock goes with it. Each
// failure is put into the one set of words the commands share: a lock or a save that failed is
// "failed to write manifest: <the system's words>", a load that failed is the load's own error.
//
//   TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
//   Manifest& manifest = change.manifest();
//   ...                                      // decide on the manifest as it is now
//   TRY(change.commit());
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

// A change that failed. It is an Error, and passes up as one; besides, when the lock or the
// save failed because the project cannot be written at all (a read-only file system, no
// permission), it keeps what the system said, for a caller that goes on without writing.
class ChangeError : public Error {
public:
    explicit ChangeError(Error error, std::optional<IoError> unwritable = std::nullopt)
        : Error(std::move(error)), unwritable_(unwritable) {}

    [[nodiscard]] const std::optional<IoError>& unwritable() const { return unwritable_; }

private:
    std::optional<IoError> unwritable_;
};

class ManifestChange {
public:
    // Takes the lock, waiting for it as ProjectLock does, then loads the records.
    [[nodiscard]] static std::expected<ManifestChange, ChangeError> begin(const std::filesystem::path& root);

    // Takes the lock of a project that has no manifest yet: refused when anything answers to
    // the manifest's name (a dangling link does not, and the save replaces it). The records
    // start empty.
    [[nodiscard]] static std::expected<ManifestChange, ChangeError> create(const std::filesystem::path& root);

    [[nodiscard]] Manifest& manifest() { return manifest_; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Saves the records with save_manifest, under the lock still held.
    [[nodiscard]] std::expected<void, ChangeError> commit();

private:
    ManifestChange(ProjectLock lock, std::filesystem::path file, Manifest manifest)
        : lock_(std::move(lock)), file_(std::move(file)), manifest_(std::move(manifest)) {}

    ProjectLock lock_;
    std::filesystem::path file_;
    Manifest manifest_;
};

}  // namespace oskvel
