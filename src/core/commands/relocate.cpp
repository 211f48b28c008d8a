/*
 * Points an asset's stored path at a new file. The path must be relative, resolve inside the
 * canonical root, be registrable, and hold bytes whose digest and size match the asset's record.
 * Hashing runs before the manifest change begins. The lookup, the duplicate check and the
 * comparison run on the locked manifest, and one commit writes only the new path.
 */
#include "core/commands/relocate.hpp"

#include "base/file.hpp"
#include "base/text.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

namespace {

// Wording for each way the typed new path can fail to resolve inside the root.
constexpr UnresolvedMessages UNRESOLVED{
    .not_found = "no such file: {}",
    .io = "cannot read {}: {}",
    .outside = "{} resolves outside the project root; an asset can only be relocated inside the project",
};

}  // namespace

std::expected<Relocated, Error> relocate(const std::filesystem::path& root, const std::string& asset,
                                         const std::filesystem::path& new_path) {
    TRY(require_project(root));
    if (new_path.is_absolute()) {
        return fail("{} is an absolute path; pass a path relative to the project root", display_path(new_path));
    }

    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    auto inside = canonical_inside(root, canonical, new_path);
    if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(new_path), UNRESOLVED));
    TRY(check_registrable(*inside, new_path, "relocating"));
    // The file is hashed before the lock is taken, as add does: the time under the lock must not
    // grow with the file.
    auto digest = sha256_confined(*inside);
    if (!digest) return std::unexpected(read_error(new_path, digest.error()));

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const std::size_t index, find_asset(manifest, asset));

    // Any asset already stored at the new path is refused, including the one being moved, so
    // relocating an asset onto its current path fails too.
    for (const Asset& other : manifest.assets) {
        if (other.path == inside->project_path) return std::unexpected(already_registered(other));
    }
    Asset& moved = manifest.assets[index];
    if (digest->size != moved.size || digest->sha256 != moved.sha256) {
        return fail("{} does not hold the recorded bytes of asset '{}'; add it as a new asset instead",
                    display_path(new_path), escape_controls(moved.id));
    }

    // The report copies the old path before the move overwrites it.
    Relocated report{moved.id, moved.path, inside->project_path};
    moved.path = std::move(inside->project_path);
    TRY(change.commit());
    return report;
}

}  // namespace oskvel
