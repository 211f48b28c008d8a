#include "core/imports/import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/hashing.hpp"
#include "core/imports/evaluation.hpp"
#include "core/imports/import_context.hpp"
#include "core/imports/job_record.hpp"
#include "core/manifest/audio_state.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/manifest/succession.hpp"

namespace oskvel {

namespace {

Error invalid_job(const std::filesystem::path& typed_path, std::string_view detail) {
    return make_error("{} is not a valid job record: {}", display_path(typed_path), escape_controls(detail));
}

// ---- the record on its own ----------------------------------------------------------------

// How many arrays and objects nest in `value`: 0 for a scalar, 1 for [] or {"a": 1}. The
// value came from the reader, so the recursion is bounded by its limit.
std::size_t nesting_depth(const json::Value& value) {
    std::size_t deepest = 0;
    if (value.is_array()) {
        for (const auto& element : value.as_array()) deepest = std::max(deepest, nesting_depth(element));
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.as_object()) deepest = std::max(deepest, nesting_depth(member));
    } else {
        return 0;
    }
    return deepest + 1;
}

// A job record decoded, and found fit to become a derivation, before any other file is read.
struct CheckedJob {
    JobRecord record;
    std::string created_at;
};

std::expected<CheckedJob, ImportError> check_job(const ImportContext& context, const json::Value& value) {
    auto decoded = decode_job_record(value);
    if (!decoded) return std::unexpected(invalid_job(context.typed_path, decoded.error()));
    CheckedJob job{std::move(*decoded), {}};
    if (job.record.outcome != "success") {
        return fail("job outcome is '{}', not 'success'; refusing to import a run that did not complete successfully",
                    escape_controls(job.record.outcome));
    }
    auto created_at = unix_to_rfc3339(job.record.finished_at_unix);
    if (!created_at) {
        return fail("job finished_at_unix {} is not a representable timestamp", job.record.finished_at_unix);
    }
    job.created_at = std::move(*created_at);
    // The preset is copied into the manifest as it is; it must still fit there.
    if (const std::size_t depth = nesting_depth(job.record.preset); depth > MAX_PRESET_DEPTH) {
        return fail("job preset nests {} levels deep; the manifest allows at most {}", depth, MAX_PRESET_DEPTH);
    }
    return job;
}

// ---- the stems' files ---------------------------------------------------------------------

// The folder that holds the record: stem names are resolved against it, and the derivation is
// named after it.
std::filesystem::path job_folder(const ImportContext& context) {
    std::filesystem::path folder = context.record.canonical.parent_path();
    if (folder.empty()) folder = context.canonical_root;
    return folder;
}

// One stem after its file was found and hashed, before the manifest is consulted.
struct HashedStem {
    std::string name;
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<json::Value> audio;  // with audio on, when the file is audio
};

// The digest of a new file, and with audio on its audio member, from one read; a file that is
// damaged audio is refused as add refuses it.
struct NewFile {
    FileDigest digest;
    std::optional<json::Value> audio;
};

std::expected<NewFile, Error> read_new_file(const ResolvedPath& inside, const std::filesystem::path& shown,
                                            bool with_audio, const ChunkHashed& on_chunk,
                                            const Pattern<2>& io_message) {
    if (!with_audio) {
        auto digest = sha256_confined(inside, on_chunk);
        if (!digest) return fail(io_message, display_path(shown), digest.error().text());
        return NewFile{std::move(*digest), std::nullopt};
    }
    auto analysis = analyse_confined(inside, on_chunk);
    if (!analysis) return fail(io_message, display_path(shown), analysis.error().text());
    TRY(check_registrable_audio(*analysis, display_path(shown)));
    auto audio = audio_member(*analysis);
    return NewFile{std::move(analysis->file), std::move(audio)};
}

constexpr UnresolvedMessages STEM_UNRESOLVED{
    .not_found = "stem file not found: {}",
    .io = "cannot read stem {}: {}",
    .outside =
        "stem {} resolves outside the project root; move the stem inside the project root \u2014 a symlink "
        "pointing out of the tree does not count \u2014 and re-import",
};

// Stems are located and hashed before the lock, on all cores: they are the large files of an
// import. The error is that of the first stem, in the job's order, that fails.
std::expected<std::vector<HashedStem>, ImportError> hash_stems(const ImportContext& context,
                                                               const std::vector<std::string>& names) {
    const std::filesystem::path folder = job_folder(context);
    // The name is used as written: a '/' reaches into a subfolder, ".." leaves the folder.
    auto stem_file = [&](const std::string& name) {
        return std::filesystem::path(folder.native() + "/" + name + ".wav");
    };
    std::uint64_t bytes = 0;
    for (const auto& name : names) {
        struct stat st {};
        if (::stat(stem_file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    const ProgressRun run(context.progress, names.size(), bytes);
    const ChunkHashed on_chunk = chunks_to(context.progress);
    std::vector<HashedStem> stems(names.size());
    auto failure = first_failure_in_parallel<Error>(names.size(), [&](std::size_t i) -> std::expected<void, Error> {
        const std::filesystem::path file = stem_file(names[i]);
        auto inside = canonical_inside(context.root, context.canonical_root, file);
        if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(file), STEM_UNRESOLVED));
        TRY(check_registrable(*inside, file, "importing"));
        TRY_ASSIGN(NewFile read, read_new_file(*inside, file, context.with_audio, on_chunk, STEM_UNRESOLVED.io));
        stems[i] = {names[i], std::move(inside->project_path), std::move(read.digest.sha256), read.digest.size,
                    std::move(read.audio)};
        context.progress.advance(1, 0);
        return {};
    });
    if (failure) return std::unexpected(std::move(failure->error));
    return stems;
}

// ---- the input and the stems as assets, under the lock ------------------------------------

// The assets that this import adds, their ids minted against the manifest's and each other's.
class NewAssets {
public:
    NewAssets(const Manifest& manifest, std::size_t most) : added_at_(now_rfc3339()) {
        // Ids of superseded assets stay taken: they are history that records name.
        taken_.reserve(manifest.assets.size() + most);
        for (const auto& a : manifest.assets) taken_.insert(a.id);
    }

    // The new asset, its id minted from `name`.
    const Asset& add(std::string_view name, std::string path, std::string sha256, std::uint64_t size, std::string role,
                     std::optional<json::Value> audio = std::nullopt) {
        Asset& a = assets_.emplace_back();
        a.id = mint_id(slugify(name), taken_);
        taken_.insert(a.id);
        a.path = std::move(path);
        a.sha256 = std::move(sha256);
        a.size = size;
        a.role = std::move(role);
        a.added_at = added_at_;
        if (audio) set_own_ext(a.ext, AUDIO_MEMBER, std::move(*audio));
        return a;
    }

    [[nodiscard]] const Asset* find_by_path(const std::string& path) const {
        auto it = std::ranges::find(assets_, path, &Asset::path);
        return it == assets_.end() ? nullptr : &*it;
    }

    [[nodiscard]] std::vector<Asset> take() && { return std::move(assets_); }
    [[nodiscard]] const std::string& added_at() const { return added_at_; }

private:
    IdSet taken_;
    std::vector<Asset> assets_;
    std::string added_at_;
};

constexpr UnresolvedMessages INPUT_UNRESOLVED{
    .not_found = "input file not found: {}",
    .io = "cannot read input {}: {}",
    .outside = "input {} resolves outside the project root; `oskvel-project add` it first",
};

// The input: found by digest first; only then is the recorded path consulted.
std::expected<ImportedAsset, ImportError> resolve_input(const ImportContext& context, const Manifest& manifest,
                                                        const JobRecord& job, NewAssets& added) {
    // A current asset first; a superseded one is the very version that was separated, when
    // the input was made again since.
    const Asset* by_digest = nullptr;
    for (const auto& a : manifest.assets) {
        if (a.sha256 != job.input_sha256) continue;
        if (!is_superseded(a)) return ImportedAsset{a, true};
        if (by_digest == nullptr) by_digest = &a;
    }
    if (by_digest != nullptr) return ImportedAsset{*by_digest, true};
    const std::string shown = escape_controls(job.input_path);
    const std::filesystem::path input_path(job.input_path);
    if (input_path.is_absolute()) {
        return fail(
            "the job records an absolute input_path ({}); recorded paths must be relative to the project root "
            "\u2014 `oskvel-project add` the input so import resolves it by hash instead",
            shown);
    }
    auto inside = canonical_inside(context.root, context.canonical_root, input_path);
    if (!inside) return std::unexpected(unresolved_error(inside.error(), shown, INPUT_UNRESOLVED));
    TRY(check_registrable(*inside, input_path, "importing"));
    std::optional<json::Value> audio;
    std::expected<FileDigest, IoError> digest;
    if (audio_enabled(manifest)) {
        const ProgressRun run(context.progress, 1, 0);
        auto analysis = analyse_confined(*inside, chunks_to(context.progress));
        if (!analysis) return fail(INPUT_UNRESOLVED.io, shown, analysis.error().text());
        TRY(check_registrable_audio(*analysis, shown));
        audio = audio_member(*analysis);
        digest = std::move(analysis->file);
    } else {
        digest = sha256_confined_one(*inside, context.progress);
        if (!digest) return fail(INPUT_UNRESOLVED.io, shown, digest.error().text());
    }
    if (digest->sha256 != job.input_sha256) {
        return fail("input {} now hashes to {} but the job records {}; the file has changed since the separation",
                    escape_controls(inside->project_path), digest->sha256, escape_controls(job.input_sha256));
    }
    for (const auto& a : manifest.assets) {
        if (a.path == inside->project_path && !is_superseded(a)) {
            return fail(
                "input {} is registered with sha256 {} but the file now hashes to {}; resolve the conflict "
                "before importing",
                escape_controls(a.path), escape_controls(a.sha256), digest->sha256);
        }
    }
    const std::string name = file_stem_text(std::filesystem::path(inside->project_path));
    return ImportedAsset{
        added.add(name, inside->project_path, std::move(digest->sha256), digest->size, "mix", std::move(audio)), false};
}

// Stems: matched by path, first among the manifest's current assets, then among this
// import's. On a re-run a stem whose file holds other bytes than its asset is a new asset
// that supersedes it.
std::expected<std::vector<ImportedAsset>, ImportError> match_stems(const Manifest& manifest,
                                                                   std::vector<HashedStem> stems, NewAssets& added,
                                                                   bool rerun) {
    std::unordered_map<std::string, const Asset*> existing_by_path;
    existing_by_path.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) {
        if (!is_superseded(a)) existing_by_path.try_emplace(a.path, &a);
    }
    std::vector<ImportedAsset> matched;
    matched.reserve(stems.size());
    for (auto& stem : stems) {
        const auto existing = existing_by_path.find(stem.path);
        const bool reused = existing != existing_by_path.end();
        const Asset* found = reused ? existing->second : added.find_by_path(stem.path);
        if (!found) {
            matched.push_back({added.add(stem.name, std::move(stem.path), std::move(stem.sha256), stem.size, "stem",
                                         std::move(stem.audio)),
                               false});
            continue;
        }
        if (found->sha256 != stem.sha256 && rerun && reused) {
            const std::string replaced = found->id;
            existing_by_path.erase(stem.path);
            matched.push_back({added.add(stem.name, std::move(stem.path), std::move(stem.sha256), stem.size,
                                         found->role, std::move(stem.audio)),
                               false, replaced});
            continue;
        }
        if (found->sha256 != stem.sha256) {
            return fail(
                "stem {} is registered with sha256 {} but the file now hashes to {}; resolve the conflict "
                "before importing",
                escape_controls(stem.path), escape_controls(found->sha256), stem.sha256);
        }
        matched.push_back({*found, reused});
    }
    return matched;
}

// The job's input and stems as the derivation names them, and the assets new to the manifest.
struct MatchedAssets {
    ImportedAsset input;
    std::vector<ImportedAsset> stems;
    std::vector<Asset> added;
    std::string added_at;
};

std::expected<MatchedAssets, ImportError> match_assets(const ImportContext& context, const Manifest& manifest,
                                                       const JobRecord& job, std::vector<HashedStem> stems) {
    NewAssets added(manifest, stems.size() + 1);
    TRY_ASSIGN(ImportedAsset input, resolve_input(context, manifest, job, added));
    TRY_ASSIGN(std::vector<ImportedAsset> matched, match_stems(manifest, std::move(stems), added, context.rerun));
    std::string added_at = added.added_at();
    return MatchedAssets{std::move(input), std::move(matched), std::move(added).take(), std::move(added_at)};
}

// ---- the derivation -------------------------------------------------------------------------

std::expected<ImportOutcome, ImportError> save_derivation(const ImportContext& context, ManifestChange& change,
                                                          CheckedJob&& job, MatchedAssets&& matched) {
    Manifest& manifest = change.manifest();
    IdSet derivation_ids;
    derivation_ids.reserve(manifest.derivations.size());
    for (const auto& d : manifest.derivations) derivation_ids.insert(d.id);
    const std::string folder_name = job_folder(context).filename().native();
    const std::string derivation_id = mint_id(slugify(is_valid_utf8(folder_name) ? folder_name : ""), derivation_ids);

    Derivation derivation;
    derivation.id = derivation_id;
    derivation.inputs.push_back(matched.input.asset.id);
    for (const auto& s : matched.stems) derivation.outputs.push_back(s.asset.id);
    derivation.tool = "oskvel";
    derivation.tool_version = std::move(job.record.engine_version);
    derivation.params.emplace();
    derivation.params->push_back("preset", std::move(job.record.preset));
    derivation.created_at = std::move(job.created_at);
    derivation.job = Job{context.record.project_path, context.record_sha256, std::nullopt};

    // A re-run: the earlier run and the stems whose files it replaced become history.
    std::optional<std::string> earlier;
    if (context.rerun) {
        for (auto it = manifest.derivations.rbegin(); it != manifest.derivations.rend(); ++it) {
            if (it->job && it->job->path == context.record.project_path && !is_superseded(*it)) {
                mark_superseded(it->ext, derivation_id, matched.added_at);
                earlier = it->id;
                break;
            }
        }
        for (const ImportedAsset& stem : matched.stems) {
            if (!stem.supersedes) continue;
            for (Asset& a : manifest.assets) {
                if (a.id == *stem.supersedes && !is_superseded(a)) {
                    mark_superseded(a.ext, stem.asset.id, matched.added_at);
                    break;
                }
            }
        }
    }
    for (auto& a : matched.added) manifest.assets.push_back(std::move(a));
    manifest.derivations.push_back(std::move(derivation));
    TRY(change.commit());
    return outcome::Imported{
        ImportReport{std::move(matched.input), std::move(matched.stems), derivation_id, std::move(earlier)}};
}

std::expected<ImportOutcome, ImportError> import_job(const ImportContext& context, const json::Value& value) {
    TRY_ASSIGN(CheckedJob job, check_job(context, value));
    TRY_ASSIGN(std::vector<HashedStem> stems, hash_stems(context, job.record.stems));

    // Under the lock the input, when no asset has its digest, is looked for and hashed: whether
    // it must be depends on the manifest as it is now.
    TRY_ASSIGN(ManifestChange change, context.begin_change());
    for (const auto& d : change.manifest().derivations) {
        if (d.job && d.job->sha256 == context.record_sha256) return outcome::AlreadyImported{d.id};
    }
    TRY_ASSIGN(MatchedAssets matched, match_assets(context, change.manifest(), job.record, std::move(stems)));
    return save_derivation(context, change, std::move(job), std::move(matched));
}

// ---- reading the record ---------------------------------------------------------------------

// A record file as its digest and its parsed value.
struct RecordFile {
    std::string sha256;
    json::Value value;
};

// A record too large for the memory at hand, as bytes or as parsed values, cannot be read.
std::expected<RecordFile, ImportError> read_record(const Fd& file, const std::filesystem::path& typed_path) {
    try {
        auto bytes = read_whole_file(file);
        if (!bytes) return std::unexpected(read_error(typed_path, bytes.error()));
        std::string sha256 = sha256_hex(*bytes);
        auto value = json::parse(*bytes);
        if (!value) return std::unexpected(invalid_job(typed_path, value.error().text()));
        return RecordFile{std::move(sha256), std::move(*value)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(read_error(typed_path, IoError{ENOMEM}));
    }
}

constexpr UnresolvedMessages JOB_UNRESOLVED{
    .not_found = "no such job record: {}",
    .io = "cannot read {}: {}",
    .outside =
        "{} resolves outside the project root; job records must live inside the project \u2014 move the job "
        "folder into the project root and import it from there",
};

}  // namespace

std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root, const std::filesystem::path& job,
                                                 Progress& progress) {
    return import(root, job, ImportOptions{}, progress);
}

std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root, const std::filesystem::path& job,
                                                 const ImportOptions& options, Progress& progress) {
    TRY(require_project(root));
    TRY_ASSIGN(std::filesystem::path canonical, canonical_root(root));

    auto record = canonical_inside(root, canonical, job);
    if (!record) return std::unexpected(unresolved_error(record.error(), display_path(job), JOB_UNRESOLVED));
    // The record's path is stored too, and verify looks for a comparison record by it.
    TRY(check_nameable(*record, job, "importing"));
    auto file = open_confined(*record);
    if (!file) return std::unexpected(read_error(job, file.error()));
    TRY_ASSIGN(RecordFile read, read_record(file->fd, job));

    // Whether new files are analysed as audio is read before the lock, as the stems are hashed
    // before it; a manifest that does not load is reported under the lock, as without audio.
    auto before = load_records_seen(root);
    const ImportContext context{root,
                                std::move(canonical),
                                job,
                                std::move(*record),
                                std::move(read.sha256),
                                progress,
                                before && audio_enabled(before->manifest),
                                options.rerun,
                                before ? std::optional(std::move(*before)) : std::nullopt};
    if (read.value.is_object()) {
        const json::Value* schema = read.value.as_object().find("schema");
        if (schema != nullptr && schema->is_string()) {
            if (schema->as_string() != COMPARE_SCHEMA) {
                return fail(
                    "the file declares schema '{}', which import does not recognize; expected a job record "
                    "(no 'schema' field) or a compare record ('{}')",
                    escape_controls(schema->as_string()), COMPARE_SCHEMA);
            }
            return import_evaluation(context, std::move(read.value));
        }
    }
    return import_job(context, read.value);
}

}  // namespace oskvel
