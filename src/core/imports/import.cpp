#include "core/imports/import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/overloaded.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/imports/evaluation.hpp"
#include "core/imports/job_record.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace ie = import_error;

std::string error_text(const ImportError& e) {
    const std::string compare_schema(COMPARE_SCHEMA);
    return std::visit(
        overloaded{
            [](const ie::Load& x) { return error_text(x.error); },
            [](const ie::NoSuchJob& x) { return "no such job record: " + display_path(x.path); },
            [](const ie::Read& x) { return "cannot read " + display_path(x.path) + ": " + x.error.text(); },
            [](const ie::JobOutsideRoot& x) {
                return display_path(x.path) +
                       " resolves outside the project root; job records must live inside the project \u2014 move the "
                       "job folder into the project root and import it from there";
            },
            [](const ie::InvalidJob& x) {
                return display_path(x.path) + " is not a valid job record: " + escape_controls(x.detail);
            },
            [&](const ie::UnknownSchema& x) {
                return "the file declares schema '" + escape_controls(x.found) +
                       "', which import does not recognize; expected a job record (no 'schema' field) or a compare "
                       "record ('" +
                       compare_schema + "')";
            },
            [](const ie::JobNotSuccessful& x) {
                return "job outcome is '" + escape_controls(x.outcome) +
                       "', not 'success'; refusing to import a run that did not complete successfully";
            },
            [](const ie::BadTimestamp& x) {
                return "job finished_at_unix " + std::to_string(x.seconds) + " is not a representable timestamp";
            },
            [](const ie::PresetTooDeep& x) {
                return "job preset nests " + std::to_string(x.depth) + " levels deep; the manifest allows at most " +
                       std::to_string(MAX_PRESET_DEPTH);
            },
            [](const ie::StemNotFound& x) { return "stem file not found: " + display_path(x.path); },
            [](const ie::ReadStem& x) { return "cannot read stem " + display_path(x.path) + ": " + x.error.text(); },
            [](const ie::StemOutsideRoot& x) {
                return "stem " + display_path(x.path) +
                       " resolves outside the project root; move the stem inside the project root \u2014 a symlink "
                       "pointing out of the tree does not count \u2014 and re-import";
            },
            [](const ie::AbsoluteInput& x) {
                return "the job records an absolute input_path (" + escape_controls(x.input_path) +
                       "); recorded paths must be relative to the project root \u2014 `oskvel-project add` the input "
                       "so import resolves it by hash instead";
            },
            [](const ie::InputNotFound& x) { return "input file not found: " + escape_controls(x.input_path); },
            [](const ie::ReadInput& x) {
                return "cannot read input " + escape_controls(x.input_path) + ": " + x.error.text();
            },
            [](const ie::InputOutsideRoot& x) {
                return "input " + escape_controls(x.input_path) +
                       " resolves outside the project root; `oskvel-project add` it first";
            },
            [](const ie::InputChanged& x) {
                return "input " + escape_controls(x.path) + " now hashes to " + x.current + " but the job records " +
                       escape_controls(x.recorded) +
                       "; the file has changed since the separation";
            },
            [](const ie::InputConflict& x) {
                return "input " + escape_controls(x.path) + " is registered with sha256 " +
                       escape_controls(x.registered) + " but the file now hashes to " +
                       x.current + "; resolve the conflict before importing";
            },
            [](const ie::StemConflict& x) {
                return "stem " + escape_controls(x.path) + " is registered with sha256 " +
                       escape_controls(x.registered) + " but the file now hashes to " +
                       x.current + "; resolve the conflict before importing";
            },
            [](const ie::Write& x) { return "failed to write manifest: " + x.error.text(); },
            [&](const ie::NonConformingComparison& x) {
                return display_path(x.path) +
                       " does not conform to comparison record v0: " + escape_controls(x.violation) +
                       "; the record must validate against '" + compare_schema +
                       "' \u2014 re-export it from oskvel-compare rather than editing it by hand";
            },
            [](const ie::InvalidComparison& x) {
                return display_path(x.path) + " is not a valid comparison record: " + escape_controls(x.detail);
            },
            [](const ie::CandidateWithoutAsset&) {
                return std::string(
                    "a comparison candidate has no 'asset' reference; only project-launched records (every "
                    "candidate an asset in this project) can be imported");
            },
            [](const ie::UnregisteredAsset& x) {
                return "the comparison record references asset '" + escape_controls(x.id) +
                       "', which is not registered in this project; `oskvel-project add` it first";
            },
            [](const ie::PreferenceNotCandidate& x) {
                return "the comparison record prefers candidate '" + escape_controls(x.label) +
                       "', which is not among its candidates";
            },
            [](const ie::NotUtf8& x) {
                return display_path(x.path) + ": the file name is not valid UTF-8; rename it before importing it";
            },
            [](const ie::OwnFile& x) {
                return display_path(x.path) + " is the project's own file; it cannot be registered";
            },
        },
        e);
}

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

template <class NotFoundKind, class IoKind, class OutsideKind, class Subject>
ImportError inside_failure(const InsideError& e, const Subject& subject) {
    return std::visit(overloaded{
                          [&](const inside_error::NotFound&) -> ImportError { return NotFoundKind{subject}; },
                          [&](const inside_error::Io& x) -> ImportError { return IoKind{subject, x.error}; },
                          [&](const inside_error::Outside&) -> ImportError { return OutsideKind{subject}; },
                      },
                      e);
}

// A file that the manifest could not name again, or one of the tool's own files, is never
// registered; `shown` is the path as the messages give it.
std::optional<ImportError> refuse_unregistrable(const ResolvedPath& where, const std::filesystem::path& shown) {
    if (!where.exact) return ie::NotUtf8{shown};
    if (is_project_file(where.project_path)) return ie::OwnFile{shown};
    return std::nullopt;
}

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
    if (!decoded) return std::unexpected(ie::InvalidJob{typed_path, std::move(decoded.error())});
    const JobRecord& job = *decoded;
    if (job.outcome != "success") return std::unexpected(ie::JobNotSuccessful{job.outcome});
    auto created_at = unix_to_rfc3339(job.finished_at_unix);
    if (!created_at) return std::unexpected(ie::BadTimestamp{job.finished_at_unix});
    // The preset is copied into the manifest as it is; it must still fit there.
    if (const std::size_t depth = nesting_depth(job.preset); depth > MAX_PRESET_DEPTH) {
        return std::unexpected(ie::PresetTooDeep{depth});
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
        if (!inside) {
            return std::unexpected(
                inside_failure<ie::StemNotFound, ie::ReadStem, ie::StemOutsideRoot>(inside.error(), stem_file));
        }
        if (auto refused = refuse_unregistrable(*inside, stem_file)) return std::unexpected(std::move(*refused));
        auto digest = sha256_confined(*inside);
        if (!digest) return std::unexpected(ie::ReadStem{stem_file, digest.error()});
        stems.push_back({name, std::move(inside->project_path), std::move(digest->sha256), digest->size});
    }

    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(ie::Write{lock.error()});
    auto loaded = load_records(root);
    if (!loaded) return std::unexpected(ie::Load{std::move(loaded.error())});
    Manifest& manifest = *loaded;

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
        if (input_path.is_absolute()) return std::unexpected(ie::AbsoluteInput{job.input_path});
        auto inside = canonical_inside(root, canonical_root, input_path);
        if (!inside) {
            return std::unexpected(inside_failure<ie::InputNotFound, ie::ReadInput, ie::InputOutsideRoot>(
                inside.error(), job.input_path));
        }
        if (auto refused = refuse_unregistrable(*inside, input_path)) return std::unexpected(std::move(*refused));
        auto digest = sha256_confined(*inside);
        if (!digest) return std::unexpected(ie::ReadInput{job.input_path, digest.error()});
        if (digest->sha256 != job.input_sha256) {
            return std::unexpected(ie::InputChanged{inside->project_path, digest->sha256, job.input_sha256});
        }
        for (const auto& a : manifest.assets) {
            if (a.path == inside->project_path) {
                return std::unexpected(ie::InputConflict{a.path, a.sha256, digest->sha256});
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
                return std::unexpected(ie::StemConflict{stem.path, found->sha256, stem.sha256});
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
        return std::unexpected(ie::Write{w.error()});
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
        if (!bytes) return std::unexpected(ie::Read{typed_path, bytes.error()});
        std::string sha256 = sha256_hex(*bytes);
        auto value = json::parse(*bytes);
        if (!value) return std::unexpected(ie::InvalidJob{typed_path, value.error().text()});
        return RecordFile{std::move(sha256), std::move(*value)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(ie::Read{typed_path, IoError{ENOMEM}});
    }
}

}  // namespace

std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root, const std::filesystem::path& job) {
    const std::filesystem::path manifest_file = manifest_path(root);
    struct stat st {};
    if (::stat(manifest_file.c_str(), &st) != 0) return std::unexpected(ie::Load{load_error::NotAProject{root}});
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(ie::Write{canonical_root.error()});

    auto record = canonical_inside(root, *canonical_root, job);
    if (!record) {
        return std::unexpected(inside_failure<ie::NoSuchJob, ie::Read, ie::JobOutsideRoot>(record.error(), job));
    }
    // The record's path is stored too, and verify looks for a comparison record by it.
    if (!record->exact) return std::unexpected(ie::NotUtf8{job});
    auto file = open_confined(*record);
    if (!file) return std::unexpected(ie::Read{job, file.error()});
    auto read = read_record(file->fd, job);
    if (!read) return std::unexpected(std::move(read.error()));
    const std::string& record_sha256 = read->sha256;
    json::Value& value = read->value;

    if (value.is_object()) {
        const json::Value* schema = value.as_object().find("schema");
        if (schema != nullptr && schema->is_string()) {
            if (schema->as_string() != COMPARE_SCHEMA) return std::unexpected(ie::UnknownSchema{schema->as_string()});
            return import_evaluation(root, manifest_file, job, record->project_path, record_sha256,
                                     std::move(value));
        }
    }
    return import_job(root, *canonical_root, manifest_file, job, *record, record_sha256, value);
}

}  // namespace oskvel
