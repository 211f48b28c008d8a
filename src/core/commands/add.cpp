#include <sys/stat.h>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/overloaded.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

std::string error_text(const AddError& e) {
    return std::visit(
        overloaded{
            [](const add_error::Load& x) { return error_text(x.error); },
            [](const add_error::AbsolutePath& x) {
                return display_path(x.path) + " is an absolute path; pass a path relative to the project root";
            },
            [](const add_error::OutsideRoot& x) {
                return display_path(x.path) +
                       " resolves outside the project root; only files inside the project can be added";
            },
            [](const add_error::NotFound& x) { return "no such file: " + display_path(x.path); },
            [](const add_error::Read& x) { return "cannot read " + display_path(x.path) + ": " + x.error.text(); },
            [](const add_error::DuplicatePath& x) {
                return escape_controls(x.path) + " is already registered as asset '" + escape_controls(x.id) + "'";
            },
            [](const add_error::InvalidSlug& x) {
                return x.label + " '" + escape_controls(x.value) + "' is not a valid slug " + std::string(SLUG_RULE);
            },
            [](const add_error::IdInUse& x) { return "asset id '" + escape_controls(x.id) + "' is already in use"; },
            [](const add_error::Write& x) { return "failed to write manifest: " + x.error.text(); },
            [](const add_error::NotUtf8& x) {
                return display_path(x.path) + ": the file name is not valid UTF-8; rename it before adding it";
            },
            [](const add_error::OwnFile& x) {
                return display_path(x.path) + " is the project's own file; it cannot be registered";
            },
        },
        e);
}

std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                   const std::optional<std::string>& id, const std::string& role) {
    const std::filesystem::path manifest_file = manifest_path(root);
    struct stat st {};
    if (::stat(manifest_file.c_str(), &st) != 0) {
        return std::unexpected(add_error::Load{load_error::NotAProject{root}});
    }
    if (!is_valid_slug(role)) return std::unexpected(add_error::InvalidSlug{"role", role});
    if (path.is_absolute()) return std::unexpected(add_error::AbsolutePath{path});

    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(add_error::Read{root, canonical_root.error()});
    auto inside = canonical_inside(root, *canonical_root, path);
    if (!inside) {
        return std::unexpected(std::visit(overloaded{
                                              [&](const inside_error::NotFound&) -> AddError {
                                                  return add_error::NotFound{path};
                                              },
                                              [&](const inside_error::Io& x) -> AddError {
                                                  return add_error::Read{path, x.error};
                                              },
                                              [&](const inside_error::Outside&) -> AddError {
                                                  return add_error::OutsideRoot{path};
                                              },
                                          },
                                          inside.error()));
    }

    // What the manifest could not name again, or the tool's own files, is never registered.
    if (!inside->exact) return std::unexpected(add_error::NotUtf8{path});
    if (is_project_file(inside->project_path)) return std::unexpected(add_error::OwnFile{path});

    // Hash before taking the lock: the time under the lock must not grow with the file. The
    // bytes hashed are those of the file just confined, whatever happens to its path meanwhile.
    auto digest = sha256_confined(*inside);
    if (!digest) return std::unexpected(add_error::Read{path, digest.error()});

    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(add_error::Write{lock.error()});
    auto loaded = load_records(root);
    if (!loaded) return std::unexpected(add_error::Load{std::move(loaded.error())});
    Manifest& manifest = *loaded;

    IdSet taken;
    taken.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) {
        if (a.path == inside->project_path) return std::unexpected(add_error::DuplicatePath{a.path, a.id});
        taken.insert(a.id);
    }

    std::string asset_id;
    if (id) {
        if (!is_valid_slug(*id)) return std::unexpected(add_error::InvalidSlug{"id", *id});
        if (taken.contains(*id)) return std::unexpected(add_error::IdInUse{*id});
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
        return std::unexpected(add_error::Write{w.error()});
    }
    return asset;
}

}  // namespace oskvel
