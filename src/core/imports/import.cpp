#include "core/imports/import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/imports/evaluation.hpp"
#include "core/imports/job_record.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace {

// One stem after its file was found and hashed, before the manifest is consulted.
struct HashedStem {
    std::string name;
    std::string path;
    std::string sha256;
    std::uint64_t size;
};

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

Error invalid_job(const std::filesystem::path& typed_path, std::string_view detail) {
    return make_error("{} is not a valid job record: {}", display_path(typed_path), escape_controls(detail));
}

constexpr UnresolvedMessages JOB_UNRESOLVED{
    .not_found = "no such job record: {}",
    .unreadable = "cannot read {}: {}",
    .outside = "{} resolves outside the project root; job records must live inside the project \u2014 move the job "
               "folder into the project root and import it from there",
};

constexpr UnresolvedMessages STEM_UNRESOLVED{
    .not_found = "stem file not found: {}",
    .unreadable = "cannot read stem {}: {}",
    .outside = "stem {} resolves outside the project root; move the stem inside the project root \u2014 a symlink "
               "pointing out of the tree does not count \u2014 and re-import",
};

constexpr UnresolvedMessages INPUT_UNRESOLVED{
    .not_found = "input file not found: {}",
    .unreadable = "cannot read input {}: {}",
    .outside = "input {} resolves outside the project root; `oskvel-project add` it first",
};

Asset new_asset(std::string id, std::string path, std::string sha256, std::uint64_t size, std::string role,
                const std::string& added_at) {
    Asset a;
    a.id = std::move(id);
    a.path = std::move(path);
    a.sha256 = std::move(sha256);
    a.size = size;
    a.role = std::move(role);
    a.added_at = added_at;
    return a;
}

std::expected<ImportOutcome, ImportError> import_job(const std::filesystem::path& root,
                                                     const std::filesystem::path& canonical_root,
                                                     const std::filesystem::path& manifest_file,
                                                     const std::filesystem::path& typed_path, const ResolvedPath& record,
                                                     const std::string& record_sha256, const json::Value& value) {
    auto decoded = decode_job_record(value);
    if (!decoded) return std::unexpected(invalid_job(typed_path, decoded.error()));
    const JobRecord& job = *decoded;
    if (job.outcome != "success") {
        return fail("job outcome is '{}', not 'success'; refusing to import a run that did not complete successfully",
                    escape_controls(job.outcome));
    }
    auto created_at = unix_to_rfc3339(job.finished_at_unix);
    if (!created_at) return fail("job finished_at_unix {} is not a representable timestamp", job.finished_at_unix);
    // The preset is copied into the manifest as it is; it must still fit there.
    if (const std::size_t depth = nesting_depth(job.preset); depth > MAX_PRESET_DEPTH) {
        return fail("job preset nests {} levels deep; the manifest allows at most {}", depth, MAX_PRESET_DEPTH);
    }

    // Stems are located and hashed before the lock: they are the large files of an import.
    std::filesystem::path job_folder = record.canonical.parent_path();
    if (job_folder.empty()) job_folder = canonical_root;
    std::vector<HashedStem> stems;
    stems.reserve(job.stems.size());
    for (const auto& name : job.stems) {
        // The name is used as written: a '/' reaches into a subfolder, ".." leaves the folder.
        const std::filesystem::path stem_file(job_folder.native() + "/" + name + ".wav");
        auto inside = canonical_inside(root, canonical_root, stem_file);
        if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(stem_file), STEM_UNRESOLVED));
        TRY(check_registrable(*inside, stem_file, "importing"));
        auto digest = sha256_confined(*inside);
        if (!digest) return fail("cannot read stem {}: {}", display_path(stem_file), digest.error().text());
        stems.push_back({name, std::move(inside->project_path), std::move(digest->sha256), digest->size});
    }

    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(manifest_write_error(lock.error()));
    TRY_ASSIGN(Manifest manifest, load_records(root));

    for (const auto& d : manifest.derivations) {
        if (d.job && d.job->sha256 == record_sha256) return outcome::AlreadyImported{d.id};
    }

    const std::string now = now_rfc3339();
    IdSet taken;
    taken.reserve(manifest.assets.size() + stems.size() + 1);
    for (const auto& a : manifest.assets) taken.insert(a.id);
    std::vector<Asset> registered;

    // The input: found by digest first; only then is the recorded path consulted.
    ImportedAsset input;
    const Asset* by_digest = nullptr;
    for (const auto& a : manifest.assets) {
        if (a.sha256 == job.input_sha256) {
            by_digest = &a;
            break;
        }
    }
    if (by_digest) {
        input = {*by_digest, true};
    } else {
        const std::filesystem::path input_path(job.input_path);
        const std::string shown = escape_controls(job.input_path);
        if (input_path.is_absolute()) {
            return fail("the job records an absolute input_path ({}); recorded paths must be relative to the project "
                        "root \u2014 `oskvel-project add` the input so import resolves it by hash instead",
                        shown);
        }
        auto inside = canonical_inside(root, canonical_root, input_path);
        if (!inside) return std::unexpected(unresolved_error(inside.error(), shown, INPUT_UNRESOLVED));
        TRY(check_registrable(*inside, input_path, "importing"));
        auto digest = sha256_confined(*inside);
        if (!digest) return fail("cannot read input {}: {}", shown, digest.error().text());
        if (digest->sha256 != job.input_sha256) {
            return fail("input {} now hashes to {} but the job records {}; the file has changed since the separation",
                        escape_controls(inside->project_path), digest->sha256, escape_controls(job.input_sha256));
        }
        for (const auto& a : manifest.assets) {
            if (a.path == inside->project_path) {
                return fail("input {} is registered with sha256 {} but the file now hashes to {}; resolve the "
                            "conflict before importing",
                            escape_controls(a.path), escape_controls(a.sha256), digest->sha256);
            }
        }
        std::string id = mint_id(slugify(file_stem_text(std::filesystem::path(inside->project_path))), taken);
        taken.insert(id);
        registered.push_back(new_asset(std::move(id), inside->project_path, std::move(digest->sha256),
                                       digest->size, "mix", now));
        input = {registered.back(), false};
    }

    // Stems: matched by path, first among the manifest's assets, then among this import's.
    std::unordered_map<std::string, const Asset*> existing_by_path;
    existing_by_path.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) existing_by_path.try_emplace(a.path, &a);
    std::vector<ImportedAsset> stem_assets;
    stem_assets.reserve(stems.size());
    for (auto& stem : stems) {
        const Asset* found = nullptr;
        bool reused = false;
        if (auto it = existing_by_path.find(stem.path); it != existing_by_path.end()) {
            found = it->second;
            reused = true;
        } else {
            for (const auto& a : registered) {
                if (a.path == stem.path) {
                    found = &a;
                    break;
                }
            }
        }
        if (found) {
            if (found->sha256 != stem.sha256) {
                return fail("stem {} is registered with sha256 {} but the file now hashes to {}; resolve the "
                            "conflict before importing",
                            escape_controls(stem.path), escape_controls(found->sha256), stem.sha256);
            }
            stem_assets.push_back({*found, reused});
            continue;
        }
        std::string id = mint_id(slugify(stem.name), taken);
        taken.insert(id);
        registered.push_back(new_asset(std::move(id), std::move(stem.path), std::move(stem.sha256), stem.size,
                                       "stem", now));
        stem_assets.push_back({registered.back(), false});
    }

    IdSet derivation_ids;
    derivation_ids.reserve(manifest.derivations.size());
    for (const auto& d : manifest.derivations) derivation_ids.insert(d.id);
    const std::string folder_name = job_folder.filename().native();
    const std::string derivation_id = mint_id(slugify(is_valid_utf8(folder_name) ? folder_name : ""), derivation_ids);

    Derivation derivation;
    derivation.id = derivation_id;
    derivation.inputs.push_back(input.asset.id);
    for (const auto& s : stem_assets) derivation.outputs.push_back(s.asset.id);
    derivation.tool = "oskvel";
    derivation.tool_version = job.engine_version;
    derivation.params.emplace();
    derivation.params->push_back("preset", job.preset);
    derivation.created_at = std::move(*created_at);
    derivation.job = Job{record.project_path, record_sha256, std::nullopt};

    for (auto& a : registered) manifest.assets.push_back(std::move(a));
    manifest.derivations.push_back(std::move(derivation));
    if (auto w = save_manifest(*lock, manifest_file, manifest); !w) {
        return std::unexpected(manifest_write_error(w.error()));
    }
    return outcome::Imported{ImportReport{std::move(input), std::move(stem_assets), derivation_id}};
}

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

}  // namespace

std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root, const std::filesystem::path& job) {
    const std::filesystem::path manifest_file = manifest_path(root);
    struct stat st {};
    if (::stat(manifest_file.c_str(), &st) != 0) return std::unexpected(not_a_project(root));
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(manifest_write_error(canonical_root.error()));

    auto record = canonical_inside(root, *canonical_root, job);
    if (!record) return std::unexpected(unresolved_error(record.error(), display_path(job), JOB_UNRESOLVED));
    // The record's path is stored too, and verify looks for a comparison record by it.
    TRY(check_nameable(*record, job, "importing"));
    auto file = open_confined(*record);
    if (!file) return std::unexpected(read_error(job, file.error()));
    TRY_ASSIGN(RecordFile read, read_record(file->fd, job));
    const std::string& record_sha256 = read.sha256;
    json::Value& value = read.value;

    if (value.is_object()) {
        const json::Value* schema = value.as_object().find("schema");
        if (schema != nullptr && schema->is_string()) {
            if (schema->as_string() != COMPARE_SCHEMA) {
                return fail("the file declares schema '{}', which import does not recognize; expected a job record "
                            "(no 'schema' field) or a compare record ('{}')",
                            escape_controls(schema->as_string()), COMPARE_SCHEMA);
            }
            return import_evaluation(root, manifest_file, job, record->project_path, record_sha256,
                                     std::move(value));
        }
    }
    return import_job(root, *canonical_root, manifest_file, job, *record, record_sha256, value);
}

}  // namespace oskvel
