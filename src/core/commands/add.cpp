#include "core/commands/add.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/hashing.hpp"
#include "core/manifest/audio_state.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/manifest/succession.hpp"
#include "core/manifest/walk.hpp"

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

// ---- many files -------------------------------------------------------------------------

inline constexpr std::uint32_t NOT_WALKED = UINT32_MAX;

// One file of a bulk add. Until it is hashed it is only where it was named; afterwards only
// what its asset needs is kept, so that memory stays small whatever the number of files.
struct Candidate {
    // As typed, or the typed directory joined with the way down. Held as plain bytes: a path
    // object keeps its components besides, several times the memory for each of many files.
    std::string shown;
    bool typed = false;     // named on the command line rather than found by the walk
    bool repeated = false;  // names the same file as an earlier candidate
    // For a regular file that the walk found: which walked directory it lies in, and where in
    // `shown` the way down from it begins.
    std::uint32_t walked_from = NOT_WALKED;
    std::uint32_t relative_at = 0;
    std::uint64_t size = 0;  // as the metadata said at first, then as hashed
    std::string project_path;
    std::string sha256;
    std::optional<json::Value> audio;  // in a project with audio on, when the file is audio
};

// The size to expect of a file that the walk found, for the progress total.
std::uint64_t expected_size(const FoundFile& found) {
    if (S_ISREG(found.status.st_mode)) return static_cast<std::uint64_t>(found.status.st_size);
    if (found.target && S_ISREG(found.target->st_mode)) return static_cast<std::uint64_t>(found.target->st_size);
    return 0;
}

// The candidates that the paths name, in order: typed files as they are, typed directories
// walked when asked to. Stops at the first path that fails, whose error stands at the index
// of the candidate it would have been.
struct Expanded {
    std::vector<Candidate> candidates;
    std::vector<ResolvedPath> walked;  // the directories walked, confined
    std::optional<Error> failure;      // at index candidates.size()
};

Expanded expand(const std::filesystem::path& root, const std::filesystem::path& canonical_root,
                const AddRequest& request) {
    Expanded out;
    for (const auto& path : request.paths) {
        if (path.is_absolute()) {
            out.failure = make_error("{} is an absolute path; pass a path relative to the project root",
                                     display_path(path));
            return out;
        }
        auto inside = canonical_inside(root, canonical_root, path);
        if (!inside) {
            out.failure = unresolved_error(inside.error(), display_path(path), UNRESOLVED);
            return out;
        }
        struct stat st {};
        const bool known = ::stat(inside->canonical.c_str(), &st) == 0;
        if (request.recursive && known && S_ISDIR(st.st_mode)) {
            const auto from = static_cast<std::uint32_t>(out.walked.size());
            out.walked.push_back(*inside);
            auto walked = walk_files(*inside, path, [&](FoundFile&& found) {
                Candidate& c = out.candidates.emplace_back();
                c.size = expected_size(found);
                c.shown = shown_below(path, found.relative).native();
                if (S_ISREG(found.status.st_mode)) {
                    c.walked_from = from;
                    c.relative_at = static_cast<std::uint32_t>(c.shown.size() - found.relative.native().size());
                }
            });
            if (!walked) {
                out.failure = std::move(walked.error());
                return out;
            }
            continue;
        }
        Candidate& c = out.candidates.emplace_back();
        c.shown = path.native();
        c.typed = true;
        c.size = known && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return out;
}

// Where a candidate lies inside the root. A regular file that the walk found is confined
// already: the walk went down from a confined canonical directory through directories alone,
// never a link, so the file's canonical path is that directory's joined with the way down,
// which is what canonical_inside would resolve, without resolving every component again. A
// directory on the way swapped for a link since then makes the open fail (open_confined
// follows no link) rather than lead anywhere.
std::expected<ResolvedPath, ResolveError> locate(const std::filesystem::path& root,
                                                 const std::filesystem::path& canonical_root,
                                                 const std::vector<ResolvedPath>& walked, const Candidate& c,
                                                 const std::filesystem::path& shown) {
    if (c.walked_from == NOT_WALKED) return canonical_inside(root, canonical_root, shown);
    const ResolvedPath& dir = walked[c.walked_from];
    const std::string_view relative = std::string_view(c.shown).substr(c.relative_at);
    std::string canonical = dir.canonical.native();
    if (!canonical.ends_with('/')) canonical += '/';
    canonical += relative;
    std::string project_path = dir.project_path;
    if (!project_path.empty()) project_path += '/';
    project_path += lossy_utf8(relative);
    return ResolvedPath{std::move(canonical), std::move(project_path), dir.exact && is_valid_utf8(relative)};
}

// Confines, checks and hashes one candidate.
std::expected<void, AddError> hash_candidate(const std::filesystem::path& root,
                                             const std::filesystem::path& canonical_root,
                                             const std::vector<ResolvedPath>& walked, Candidate& c, bool with_audio,
                                             const ChunkHashed& on_chunk) {
    const std::filesystem::path shown(c.shown);
    auto inside = locate(root, canonical_root, walked, c, shown);
    if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(shown), UNRESOLVED));
    TRY(check_registrable(*inside, shown, "adding"));
    std::expected<FileDigest, IoError> digest;
    if (with_audio) {
        // The facts come from the same read as the digest.
        auto analysis = analyse_confined(*inside, on_chunk);
        if (!analysis) return std::unexpected(read_error(shown, analysis.error()));
        TRY(check_registrable_audio(*analysis, display_path(shown)));
        c.audio = audio_member(*analysis);
        digest = std::move(analysis->file);
    } else {
        digest = sha256_confined(*inside, on_chunk);
    }
    if (!digest) return std::unexpected(read_error(shown, digest.error()));
    c.project_path = std::move(inside->project_path);
    c.sha256 = std::move(digest->sha256);
    c.size = digest->size;
    return {};
}

// Marks every candidate that names the same file as an earlier one; the earlier one counts as
// typed when any of them was. Found by sorting their indices, which takes a fraction of the
// memory of a hash map over many files.
void mark_repeats(std::vector<Candidate>& candidates, std::size_t count) {
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto path_of = [&](std::uint32_t i) -> std::string_view { return candidates[i].project_path; };
    std::ranges::stable_sort(order, {}, path_of);
    for (std::size_t at = 0; at < count;) {
        Candidate& first = candidates[order[at]];  // the earliest of its path: the sort is stable
        std::size_t next = at + 1;
        for (; next < count && candidates[order[next]].project_path == first.project_path; ++next) {
            Candidate& repeat = candidates[order[next]];
            repeat.repeated = true;
            first.typed = first.typed || repeat.typed;
        }
        at = next;
    }
}

// What the manifest says of the first `count` candidates: the error for the first one that
// cannot be registered, and otherwise which are new and how many are registered as they are.
struct Sorted {
    std::vector<std::size_t> fresh;
    std::size_t unchanged = 0;
};

std::expected<Sorted, AddError> sort_out(const Manifest& manifest, std::vector<Candidate>& candidates,
                                         std::size_t count) {
    mark_repeats(candidates, count);
    std::unordered_map<std::string_view, const Asset*> by_path;
    by_path.reserve(manifest.assets.size());
    // The first asset of a path in manifest order is the one named; a superseded asset is
    // history, and its path is free for the file that replaced it.
    for (const auto& a : manifest.assets) {
        if (!is_superseded(a)) by_path.try_emplace(a.path, &a);
    }
    Sorted sorted;
    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& c = candidates[i];
        if (c.repeated) continue;
        const auto existing = by_path.find(c.project_path);
        if (existing == by_path.end()) {
            sorted.fresh.push_back(i);
            continue;
        }
        const Asset& a = *existing->second;
        if (c.typed) return std::unexpected(already_registered(a));
        if (a.sha256 != c.sha256 || a.size != c.size) {
            return fail(
                "{} is registered as asset '{}' with sha256 {} but the file now hashes to {}; "
                "nothing was added",
                escape_controls(a.path), escape_controls(a.id), escape_controls(a.sha256), c.sha256);
        }
        ++sorted.unchanged;
    }
    return sorted;
}

// For each asset from `first` on, the first earlier current asset whose essence digest is its
// own. Assets without an essence digest (not audio, lossy, faulty) match nothing.
std::vector<SameAudio> find_same_audio(const Manifest& manifest, std::size_t first) {
    std::vector<SameAudio> found;
    // Views into the records, which stay where they are meanwhile.
    std::unordered_map<std::string_view, std::size_t> by_essence;
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        const Asset& asset = manifest.assets[i];
        if (is_superseded(asset)) continue;
        const std::optional<std::string_view> essence = stored_essence(asset);
        if (!essence) continue;
        const auto [at, fresh] = by_essence.try_emplace(*essence, i);
        if (i >= first && !fresh) {
            const Asset& earlier = manifest.assets[at->second];
            found.push_back(SameAudio{i - first, earlier.id, earlier.path});
        }
    }
    return found;
}

}  // namespace

// One typed path is a bulk add of one file: the same checks in the same order, and exactly
// one new asset, since a typed path that is registered already is refused.
std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                   const std::optional<std::string>& id, const std::string& role, Progress& progress) {
    TRY_ASSIGN(AddManyReport report, add_many(root, AddRequest{{path}, false, id, role}, progress));
    return std::move(report.added.front());
}

std::expected<AddManyReport, AddError> add_many(const std::filesystem::path& root, const AddRequest& request,
                                                Progress& progress) {
    TRY(require_project(root));
    TRY(check_slug("role", request.role));
    if (request.id && request.paths.size() > 1) {
        return fail("--id names one asset, but {} files were given", request.paths.size());
    }

    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    // Whether the files are analysed as audio is read before the lock, as the hashing is done
    // before it; the records seen are taken again under the lock when the manifest is still the
    // same. A manifest that does not load is reported under the lock, as without audio.
    auto seen = load_records_seen(root);
    const bool with_audio = seen && audio_enabled(seen->manifest);
    Expanded expanded = expand(root, canonical, request);
    std::vector<Candidate>& candidates = expanded.candidates;
    if (request.id && !expanded.failure && candidates.size() != 1) {
        return fail("--id names one asset, but {} files were given", candidates.size());
    }

    // Hash before taking the lock, on all cores: the time under the lock must not grow with
    // the files. Only the files before the first failure matter; an error stands at its index.
    std::optional<IndexedFailure<Error>> failure;
    if (expanded.failure) failure.emplace(IndexedFailure<Error>{candidates.size(), std::move(*expanded.failure)});
    {
        std::uint64_t bytes = 0;
        for (const auto& c : candidates) bytes += c.size;
        const ProgressRun run(progress, candidates.size(), bytes);
        const ChunkHashed on_chunk = chunks_to(progress);
        auto hashed = first_failure_in_parallel<Error>(candidates.size(), [&](std::size_t i) {
            auto done = hash_candidate(root, canonical, expanded.walked, candidates[i], with_audio, on_chunk);
            if (done) progress.advance(1, 0);
            return done;
        });
        if (hashed && (!failure || hashed->index < failure->index)) failure = std::move(hashed);
    }
    if (failure) {
        // The files before the failing one would each have met the manifest first: an earlier
        // refusal there is the error of the first file that fails. A look without the lock
        // suffices, as nothing is written.
        if (failure->index > 0) {
            TRY_ASSIGN(const Manifest current, load_records(root));
            TRY(sort_out(current, candidates, failure->index));
        }
        return std::unexpected(std::move(failure->error));
    }

    TRY_ASSIGN(ManifestChange change,
               seen ? ManifestChange::begin(root, std::move(*seen)) : ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const Sorted sorted, sort_out(manifest, candidates, candidates.size()));

    AddManyReport report;
    report.already_registered = sorted.unchanged;
    if (sorted.fresh.empty()) return report;  // nothing to write
    const std::size_t before = manifest.assets.size();
    manifest.assets.reserve(before + sorted.fresh.size());
    // Views of the ids where they are kept: no asset moves once the room is reserved, and a
    // set of copies would cost as much again as the ids themselves.
    std::unordered_set<std::string_view> taken;
    taken.reserve(manifest.assets.size() + sorted.fresh.size());
    for (const auto& a : manifest.assets) taken.insert(a.id);
    auto is_taken = [&](const std::string& id) { return taken.contains(id); };
    const std::string added_at = now_rfc3339();
    for (const std::size_t i : sorted.fresh) {
        Candidate& c = candidates[i];
        std::string asset_id;
        if (request.id) {
            TRY(check_slug("id", *request.id));
            if (taken.contains(*request.id)) {
                return fail("asset id '{}' is already in use", escape_controls(*request.id));
            }
            asset_id = *request.id;
        } else {
            asset_id = mint_id_with(slugify(file_stem_text(std::filesystem::path(c.shown))), is_taken);
        }
        Asset& asset = manifest.assets.emplace_back();
        asset.id = std::move(asset_id);
        taken.insert(asset.id);
        asset.path = std::move(c.project_path);
        asset.sha256 = std::move(c.sha256);
        asset.size = c.size;
        asset.role = request.role;
        asset.added_at = added_at;
        if (c.audio) set_own_ext(asset.ext, AUDIO_MEMBER, std::move(*c.audio));
    }
    if (with_audio) report.same_audio = find_same_audio(manifest, before);
    // What is no longer needed goes before the manifest's text is built beside it.
    // (Swapped out: assigning {} would keep the storage.)
    std::vector<Candidate>().swap(candidates);
    std::unordered_set<std::string_view>().swap(taken);
    TRY(change.commit());
    report.added.assign(std::make_move_iterator(manifest.assets.begin() + static_cast<std::ptrdiff_t>(before)),
                        std::make_move_iterator(manifest.assets.end()));
    return report;
}

}  // namespace oskvel
