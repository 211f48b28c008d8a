#include <sys/stat.h>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace {

std::expected<void, AddError> check_slug(std::string_view label, const std::string& value) {
    if (is_valid_slug(value)) return {};
    return fail("{} '{}' is not a valid slug {}", label, escape_controls(value), SLUG_RULE);
}

constexpr UnresolvedMessages UNRESOLVED{
    .not_found = "no such file: {}",
    .io = "cannot read {}: {}",
    .outside = "{} resolves outside the project root; only files inside the project can be added",
};

}  // namespace

std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                   const std::optional<std::string>& id, const std::string& role) {
    const std::filesystem::path manifest_file = manifest_path(root);
    struct stat st {};
    if (::stat(manifest_file.c_str(), &st) != 0) return std::unexpected(not_a_project(root));
    TRY(check_slug("role", role));
    if (path.is_absolute()) {
        return fail("{} is an absolute path; pass a path relative to the project root", display_path(path));
    }

    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(read_error(root, canonical_root.error()));
    auto inside = canonical_inside(root, *canonical_root, path);
    if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(path), UNRESOLVED));
    // What the manifest could not name again, or the tool's own files, is never registered.
    TRY(check_registrable(*inside, path, "adding"));

    // Hash before taking the lock: the time under the lock must not grow with the file. The
    // bytes hashed are those of the file just confined, whatever happens to its path meanwhile.
    auto digest = sha256_confined(*inside);
    if (!digest) return std::unexpected(read_error(path, digest.error()));

    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(manifest_write_error(lock.error()));
    TRY_ASSIGN(Manifest manifest, load_records(root));

    IdSet taken;
    taken.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) {
        if (a.path == inside->project_path) {
            return fail("{} is already registered as asset '{}'", escape_controls(a.path), escape_controls(a.id));
        }
        taken.insert(a.id);
    }

    std::string asset_id;
    if (id) {
        TRY(check_slug("id", *id));
        if (taken.contains(*id)) return fail("asset id '{}' is already in use", escape_controls(*id));
        asset_id = *id;
    } else {
        asset_id = mint_id(slugify(file_stem_text(path)), taken);
    }

    Asset asset;
    asset.id = std::move(asset_id);
    asset.path = std::move(inside->project_path);
    asset.sha256 = std::move(digest->sha256);
    asset.size = digest->size;
    asset.role = role;
    asset.added_at = now_rfc3339();
    manifest.assets.push_back(asset);

    if (auto w = save_manifest(*lock, manifest_file, manifest); !w) {
        return std::unexpected(manifest_write_error(w.error()));
    }
    return asset;
}

}  // namespace oskvel
