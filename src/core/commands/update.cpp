#include "core/commands/update.hpp"

#include <optional>
#include <utility>

#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "core/hashing.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

namespace {

// A derivation or an evaluation that names the asset speaks of the bytes it had then: they
// were made from, made into, or judged. New bytes are a new asset.
std::expected<void, Error> check_unnamed(const Manifest& manifest, const References& refs, const Asset& asset) {
    const AssetUses& uses = refs.uses(asset.id);
    struct Naming {
        const std::vector<std::size_t>& records;
        std::string_view as;
        bool derivation;
    };
    const Naming namings[] = {
        {uses.input_of, "an input of derivation", true},
        {uses.output_of, "an output of derivation", true},
        {uses.candidate_of, "a candidate of evaluation", false},
        {uses.preferred_by, "the preference of evaluation", false},
    };
    for (const Naming& n : namings) {
        if (n.records.empty()) continue;
        const std::string& record = n.derivation ? manifest.derivations[n.records.front()].id
                                                 : manifest.evaluations[n.records.front()].id;
        return fail("asset '{}' is {} '{}'; add the new file as a new asset instead", escape_controls(asset.id), n.as,
                    escape_controls(record));
    }
    return {};
}

// The named assets that may be updated, as indices into `manifest.assets`.
std::expected<std::vector<std::size_t>, Error> updatable(const Manifest& manifest,
                                                         const std::vector<std::string>& names) {
    TRY_ASSIGN(std::vector<std::size_t> found, find_assets(manifest, names));
    const References refs(manifest);
    for (std::size_t i : found) TRY(check_unnamed(manifest, refs, manifest.assets[i]));
    return found;
}

struct Hashed {
    std::string path;  // the stored path whose file was hashed
    FileDigest digest;
};

std::expected<FileDigest, Error> hash_stored(const std::filesystem::path& root,
                                             const std::filesystem::path& canonical_root, const Asset& asset,
                                             const ChunkHashed& on_chunk) {
    const std::filesystem::path rel = stored_location(asset.path);
    auto inside = canonical_inside(root, canonical_root, rel);
    if (!inside) {
        switch (inside.error().kind) {
            case ResolveError::Kind::NotFound:
                return fail("no such file: {} (asset '{}')", escape_controls(asset.path), escape_controls(asset.id));
            case ResolveError::Kind::Outside:
                return fail("cannot read {}: resolves outside the project root", escape_controls(asset.path));
            case ResolveError::Kind::Io: break;
        }
        return std::unexpected(read_error(rel, inside.error().io));
    }
    auto digest = sha256_confined(*inside, on_chunk);
    if (!digest) return std::unexpected(read_error(rel, digest.error()));
    return std::move(*digest);
}

// Hashes the files of the chosen assets on all cores; on failure, the error of the first
// failing asset in the order named.
std::expected<std::vector<Hashed>, Error> hash_all(const std::filesystem::path& root, const Manifest& manifest,
                                                   const std::vector<std::size_t>& chosen, Progress& progress) {
    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    std::uint64_t bytes = 0;
    for (std::size_t i : chosen) bytes += manifest.assets[i].size;  // as recorded: the files may differ now
    const ProgressRun run(progress, chosen.size(), bytes);
    const ChunkHashed on_chunk = chunks_to(progress);
    std::vector<Hashed> hashed(chosen.size());
    auto failure = first_failure_in_parallel<Error>(chosen.size(), [&](std::size_t k) -> std::expected<void, Error> {
        const Asset& asset = manifest.assets[chosen[k]];
        TRY_ASSIGN(FileDigest digest, hash_stored(root, canonical, asset, on_chunk));
        hashed[k] = Hashed{asset.path, std::move(digest)};
        progress.advance(1, 0);
        return {};
    });
    if (failure) return std::unexpected(std::move(failure->error));
    return hashed;
}

}  // namespace

std::expected<std::vector<UpdatedAsset>, Error> update(const std::filesystem::path& root,
                                                       const std::vector<std::string>& assets, Progress& progress) {
    TRY(require_project(root));

    // A first look without the lock finds the files to hash and refuses early what would be
    // refused anyway; the hashing then runs without holding up other commands.
    std::vector<Hashed> hashed;
    {
        TRY_ASSIGN(const Manifest before, load_records(root));
        TRY_ASSIGN(const std::vector<std::size_t> chosen, updatable(before, assets));
        TRY_ASSIGN(hashed, hash_all(root, before, chosen, progress));
    }

    // Under the lock everything is decided again on the manifest as it is now.
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const std::vector<std::size_t> chosen, updatable(manifest, assets));

    std::vector<UpdatedAsset> report;
    report.reserve(chosen.size());
    bool changed_any = false;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        Asset& asset = manifest.assets[chosen[k]];
        const Hashed& h = hashed[k];
        if (asset.path != h.path) {
            return fail("asset '{}' was relocated while its file was being hashed; run update again",
                        escape_controls(asset.id));
        }
        const bool changed = asset.size != h.digest.size || asset.sha256 != h.digest.sha256;
        if (changed) {
            asset.sha256 = h.digest.sha256;
            asset.size = h.digest.size;
            asset.last_verified.reset();
            changed_any = true;
        }
        report.push_back({asset, changed});
    }
    if (changed_any) TRY(change.commit());
    return report;
}

}  // namespace oskvel
