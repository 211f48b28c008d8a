#include "core/commands/update.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "core/hashing.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/audio_state.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/manifest/succession.hpp"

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
        return fail("asset '{}' is {} '{}'; record the new file with update --supersede", escape_controls(asset.id),
                    n.as, escape_controls(record));
    }
    return {};
}

// A superseded asset is history: its file is another asset's now.
std::expected<void, Error> check_current(const Asset& asset) {
    auto s = supersession(asset.ext);
    if (!s) return {};
    return fail("asset '{}' is superseded by '{}' already", escape_controls(asset.id), escape_controls(s->by));
}

// A named asset that may be updated: `named` when a derivation or evaluation names it, which
// a project with audio on allows only when the audio stays identical (superseding allows it
// always).
struct Chosen {
    std::size_t index = 0;
    bool named = false;
};

// The named assets that may be updated (or superseded), as indices into `manifest.assets`.
std::expected<std::vector<Chosen>, Error> updatable(const Manifest& manifest, const std::vector<std::string>& names,
                                                    bool supersede) {
    TRY_ASSIGN(std::vector<std::size_t> found, find_assets(manifest, names));
    const References refs(manifest);
    const bool audio = audio_enabled(manifest);
    std::vector<Chosen> chosen;
    chosen.reserve(found.size());
    for (std::size_t i : found) {
        TRY(check_current(manifest.assets[i]));
        if (supersede) {
            chosen.push_back({i, false});
            continue;
        }
        auto unnamed = check_unnamed(manifest, refs, manifest.assets[i]);
        if (!unnamed) {
            const auto stored = audio ? stored_audio(manifest.assets[i]) : std::nullopt;
            if (!stored || !stored->essence) return std::unexpected(std::move(unnamed.error()));
        }
        chosen.push_back({i, !unnamed});
    }
    return chosen;
}

struct Hashed {
    std::string path;  // the stored path whose file was hashed
    FileDigest digest;
    std::optional<AudioAnalysis> audio;  // with audio on
};

std::expected<Hashed, Error> hash_stored(const std::filesystem::path& root, const std::filesystem::path& canonical_root,
                                         const Asset& asset, bool with_audio, const ChunkHashed& on_chunk) {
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
    if (with_audio) {
        auto analysis = analyse_confined(*inside, on_chunk);
        if (!analysis) return std::unexpected(read_error(rel, analysis.error()));
        TRY(check_registrable_audio(*analysis, escape_controls(asset.path)));
        FileDigest digest = analysis->file;
        return Hashed{asset.path, std::move(digest), std::move(*analysis)};
    }
    auto digest = sha256_confined(*inside, on_chunk);
    if (!digest) return std::unexpected(read_error(rel, digest.error()));
    return Hashed{asset.path, std::move(*digest), std::nullopt};
}

// Hashes the files of the chosen assets on all cores; on failure, the error of the first
// failing asset in the order named.
std::expected<std::vector<Hashed>, Error> hash_all(const std::filesystem::path& root, const Manifest& manifest,
                                                   const std::vector<Chosen>& chosen, Progress& progress) {
    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    const bool with_audio = audio_enabled(manifest);
    std::uint64_t bytes = 0;
    for (const Chosen& c : chosen) bytes += manifest.assets[c.index].size;  // as recorded: the files may differ now
    const ProgressRun run(progress, chosen.size(), bytes);
    const ChunkHashed on_chunk = chunks_to(progress);
    std::vector<Hashed> hashed(chosen.size());
    auto failure = first_failure_in_parallel<Error>(chosen.size(), [&](std::size_t k) -> std::expected<void, Error> {
        const Asset& asset = manifest.assets[chosen[k].index];
        TRY_ASSIGN(hashed[k], hash_stored(root, canonical, asset, with_audio, on_chunk));
        progress.advance(1, 0);
        return {};
    });
    if (failure) return std::unexpected(std::move(failure->error));
    return hashed;
}

// For an asset that a record names, the audio must be what the record speaks of: the same
// essence digest as stored. Otherwise the refusal of a project without audio.
std::expected<void, Error> check_same_audio(const Manifest& manifest, const Asset& asset, const Hashed& h) {
    const auto stored = stored_audio(asset);
    if (stored && stored->essence && h.audio && h.audio->essence && h.audio->essence->text() == *stored->essence) {
        return {};
    }
    return check_unnamed(manifest, References(manifest), asset);
}

std::expected<std::vector<UpdatedAsset>, Error> record_new_bytes(const std::filesystem::path& root,
                                                                 const std::vector<std::string>& assets, bool supersede,
                                                                 Progress& progress) {
    TRY(require_project(root));

    // A first look without the lock finds the files to hash and refuses early what would be
    // refused anyway; the hashing then runs without holding up other commands.
    std::vector<Hashed> hashed;
    TRY_ASSIGN(RecordsSeen before, load_records_seen(root));
    {
        TRY_ASSIGN(const std::vector<Chosen> chosen, updatable(before.manifest, assets, supersede));
        TRY_ASSIGN(hashed, hash_all(root, before.manifest, chosen, progress));
    }

    // Under the lock everything is decided again on the manifest as it is now (the records
    // seen, when its bytes are still the same).
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root, std::move(before)));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const std::vector<Chosen> chosen, updatable(manifest, assets, supersede));
    const bool with_audio = audio_enabled(manifest);

    IdSet taken;
    if (supersede) {
        taken.reserve(manifest.assets.size() + chosen.size());
        for (const Asset& a : manifest.assets) taken.insert(a.id);
    }
    const std::string now = now_rfc3339();
    std::vector<UpdatedAsset> report;
    report.reserve(chosen.size());
    std::vector<Asset> successors;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        Asset& asset = manifest.assets[chosen[k].index];
        const Hashed& h = hashed[k];
        if (asset.path != h.path) {
            return fail("asset '{}' was relocated while its file was being hashed; run update again",
                        escape_controls(asset.id));
        }
        if (with_audio != h.audio.has_value()) {
            return fail("audio was turned {} while asset '{}' was being hashed; run update again",
                        with_audio ? "on" : "off", escape_controls(asset.id));
        }
        const bool changed = asset.size != h.digest.size || asset.sha256 != h.digest.sha256;
        if (!changed) {
            report.push_back({asset, false, std::nullopt, false});
            continue;
        }
        // Audio facts of the file as hashed now; loudness measured of the same audio still holds.
        bool audio_identical = false;
        std::optional<json::Value> audio;
        if (h.audio) {
            const auto stored = stored_audio(asset);
            audio_identical = stored && stored->essence && h.audio->essence &&
                              h.audio->essence->text() == *stored->essence;
            audio = audio_member(*h.audio, audio_identical ? stored->loudness : std::nullopt);
        }
        if (!supersede) {
            if (chosen[k].named) TRY(check_same_audio(manifest, asset, h));
            if (h.audio) {
                if (audio) {
                    set_own_ext(asset.ext, AUDIO_MEMBER, std::move(*audio));
                } else {
                    erase_own_ext(asset.ext, AUDIO_MEMBER);
                }
            }
            asset.sha256 = h.digest.sha256;
            asset.size = h.digest.size;
            asset.last_verified.reset();
            report.push_back({asset, true, std::nullopt, audio_identical});
        } else {
            Asset& next = successors.emplace_back();
            next.id = mint_id(slugify(file_stem_text(std::filesystem::path(asset.path))), taken);
            taken.insert(next.id);
            next.path = asset.path;
            next.sha256 = h.digest.sha256;
            next.size = h.digest.size;
            next.role = asset.role;
            next.added_at = now;
            if (audio) set_own_ext(next.ext, AUDIO_MEMBER, std::move(*audio));
            mark_superseded(asset.ext, next.id, now);
            report.push_back({next, true, asset.id, audio_identical});
        }
    }
    const bool changed_any = std::ranges::any_of(report, &UpdatedAsset::changed);
    for (Asset& a : successors) manifest.assets.push_back(std::move(a));
    if (changed_any) TRY(change.commit());
    return report;
}

}  // namespace

std::expected<std::vector<UpdatedAsset>, Error> update(const std::filesystem::path& root,
                                                       const std::vector<std::string>& assets, Progress& progress) {
    return record_new_bytes(root, assets, false, progress);
}

std::expected<std::vector<UpdatedAsset>, Error> supersede(const std::filesystem::path& root,
                                                          const std::vector<std::string>& assets, Progress& progress) {
    return record_new_bytes(root, assets, true, progress);
}

}  // namespace oskvel
