#include "core/commands/verify.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <limits.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/succession.hpp"

namespace oskvel {

bool VerifyReport::all_verified() const {
    return count(Status::Modified) == 0 && count(Status::Missing) == 0 && count(Status::Unreadable) == 0;
}

std::size_t VerifyReport::count(Status status) const {
    auto is = [status](const VerifyEntry& e) { return e.status == status; };
    return static_cast<std::size_t>(std::ranges::count_if(assets, is) + std::ranges::count_if(records, is));
}

namespace {

// Key of a verified (id, digest) pair: ids may repeat in a hand-edited manifest.
std::string verified_key(const std::string& id, const std::string& sha256) { return id + '\0' + sha256; }

// Whether the file of an asset stamped at `stamp` (seconds) may hold other bytes than those
// the stamp vouched for, by its metadata alone: it is gone, is no regular file, cannot be
// looked at, has another size, or its change time is not before the stamp. The stamp is taken
// after the hashing, so a file changed in the same second is counted as changed: a second
// check costs less than a change gone unseen. A check that fails leaves the stamp as it was:
// a file that was changed, removed or made unreadable by its permissions after its stamp stays
// due so until it verifies again. What the metadata cannot show (bytes that rotted on the disk,
// a read error) waits for the stamp to age, as before.
bool differs(const struct stat& st, const Asset& asset, std::int64_t stamp) {
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != asset.size) return true;
    return st.st_ctim.tv_sec >= stamp;
}

bool changed_since(const ProjectRoot& root, const Asset& asset, std::int64_t stamp) {
    auto looked = look_stored(root, stored_location(asset.path));
    if (!looked || !*looked) return true;
    return differs(**looked, asset, stamp);
}

// A recently stamped asset, by the folder and the name its stored path gives; runs of assets in
// one folder (as a manifest lists them) resolve that folder once for all: one look per file
// after that, as status takes. The folder is resolved as look_stored resolves a path; a file
// that is a link (which could lead anywhere), a folder that cannot be opened so, or a stored
// path in another spelling (an empty or a trailing part) is looked at the whole way.
struct Fresh {
    std::string_view folder;  // "" for the root
    std::string_view name;    // empty: look at the whole path
    std::int64_t stamp = 0;
    std::size_t index = 0;  // among the selected assets
};

Fresh fresh_at(const Asset& asset, std::int64_t stamp, std::size_t index) {
    const std::string_view path = asset.path;
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string_view::npos) {
        return {{}, {}, stamp, index};
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path, stamp, index};
    return {path.substr(0, slash), path.substr(slash + 1), stamp, index};
}

void look_in_folder(const ProjectRoot& root, const std::vector<const Asset*>& assets, std::span<const Fresh> files,
                    std::vector<char>& due) {
    auto folder = open_at(root.dir.get(), files.front().folder.empty() ? "." : std::string(files.front().folder),
                          O_PATH | O_DIRECTORY, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    for (const Fresh& f : files) {
        const Asset& asset = *assets[f.index];
        if (folder && !f.name.empty()) {
            struct stat st {};
            // The name as a C string without a copy on the heap: names are short.
            std::array<char, NAME_MAX + 1> name;  // filled below, terminator included
            const bool fits = f.name.size() < name.size();
            if (fits) {
                std::ranges::copy(f.name, name.begin());
                name[f.name.size()] = '\0';
            }
            if (fits && ::fstatat(folder->get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISLNK(st.st_mode)) {
                    due[f.index] = differs(st, asset, f.stamp);
                    continue;
                }
            } else if (fits && errno == ENOENT) {
                due[f.index] = 1;
                continue;
            }
        }
        due[f.index] = changed_since(root, asset, f.stamp);
    }
}

// The entries that a selection keeps, in manifest order.
struct Selected {
    std::vector<const Asset*> assets;
    std::vector<const Evaluation*> records;
};

// A stored path at or below one of `dirs` (lexical project paths, "" for the root).
bool path_selected(const std::vector<std::string>& dirs, std::string_view stored) {
    const std::string path = normalize_project_path(stored);
    return std::ranges::any_of(dirs, [&](const std::string& dir) { return at_or_below(path, dir); });
}

std::expected<Selected, VerifyError> select(const Manifest& manifest, const ProjectRoot& root,
                                            const VerifySelection& selection) {
    std::vector<std::string> dirs;
    dirs.reserve(selection.paths.size());
    for (const auto& typed : selection.paths) {
        TRY_ASSIGN(std::string dir, typed_project_path(root.canonical, typed));
        dirs.push_back(std::move(dir));
    }
    auto by_path = [&](std::string_view stored) { return dirs.empty() || path_selected(dirs, stored); };

    Selected selected;
    for (const Asset& asset : manifest.assets) {
        if (is_superseded(asset)) continue;  // history: its file is not expected
        if (selection.role && asset.role != *selection.role) continue;
        if (by_path(asset.path)) selected.assets.push_back(&asset);
    }
    if (!selection.role) {
        for (const Evaluation& evaluation : manifest.evaluations) {
            if (by_path(evaluation.record.path)) selected.records.push_back(&evaluation);
        }
    }
    const bool narrowed = !dirs.empty() || selection.role;
    if (narrowed && selected.assets.empty() && selected.records.empty()) {
        return std::unexpected(Error("no asset or record matches the selection"));
    }

    // The share after the check above: a path or a role that names something keeps naming it,
    // whichever share its files fall in, and a share of a small project may well be empty.
    if (selection.shard) {
        std::erase_if(selected.assets, [&](const Asset* a) { return !in_shard(a->id, *selection.shard); });
        std::erase_if(selected.records, [&](const Evaluation* e) { return !in_shard(e->id, *selection.shard); });
    }

    // By age last: an archive checked in turns has nothing due on most days, and that is no
    // error. A last_verified that is no timestamp proves nothing, so its asset is due.
    if (selection.older_than) {
        const std::int64_t cutoff = now_seconds() - *selection.older_than;
        // A recent stamp vouches only for a file that has not changed since: one whose check
        // failed, or that was changed, resized or removed after it, is due all the same.
        std::vector<char> due(selected.assets.size(), 1);
        std::vector<Fresh> fresh;
        for (std::size_t i = 0; i < selected.assets.size(); ++i) {
            const Asset& asset = *selected.assets[i];
            if (!asset.last_verified) continue;
            const auto at = parse_utc(*asset.last_verified);
            if (!at || *at < cutoff) continue;
            // A NUL names no file: missing, so due.
            if (asset.path.find('\0') != std::string::npos) continue;
            fresh.push_back(fresh_at(asset, *at, i));
        }
        std::vector<std::span<const Fresh>> folders;
        for (std::size_t at = 0; at < fresh.size();) {
            std::size_t end = at + 1;
            while (end < fresh.size() && fresh[end].folder == fresh[at].folder) ++end;
            folders.emplace_back(fresh.data() + at, end - at);
            at = end;
        }
        for_each_index_in_parallel(folders.size(), [&](std::size_t f) {
            look_in_folder(root, selected.assets, folders[f], due);
            return true;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < selected.assets.size(); ++i) {
            if (due[i]) selected.assets[kept++] = selected.assets[i];
        }
        selected.assets.resize(kept);
    }
    return selected;
}

}  // namespace

std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root, const VerifyOptions& options,
                                                Progress& progress) {
    // The budget counts from the start, loading included: it is the time the caller can wait.
    CheckPace pace{.keep_going = options.keep_going};
    if (options.max_duration) {
        // Beyond a century the deadline is never reached; capped so that it cannot overflow.
        constexpr std::int64_t CENTURY = 100LL * 366 * 86400;
        pace.deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::min(*options.max_duration, CENTURY));
    }

    TRY_ASSIGN(Manifest manifest, load_records(root));
    TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
    TRY_ASSIGN(const Selected selected, select(manifest, where, options.selection));

    // Files are hashed on all cores; the entries come back in manifest order. The record
    // files' sizes are not stored: the byte total counts the assets alone.
    std::uint64_t bytes = 0;
    for (const Asset* asset : selected.assets) bytes += asset->size;
    std::optional<ProgressRun> run(std::in_place, progress, selected.assets.size() + selected.records.size(), bytes);
    VerifyReport report;
    // Without keep_going, the first unreadable entry in report order ends the run: the records
    // are not begun when an asset was unreadable.
    auto check = [&](const auto& selection, std::vector<VerifyEntry>& entries) -> std::expected<void, Error> {
        const std::vector<RecordedFile> files(selection.begin(), selection.end());
        entries = check_files(where, files, pace, progress);
        if (options.keep_going) return {};
        if (const VerifyEntry* failed = first_unreadable(entries))
            return std::unexpected(unreadable_error(where, *failed));
        return {};
    };
    TRY(check(selected.assets, report.assets));
    TRY(check(selected.records, report.records));
    run.reset();  // the reading is over: the display goes before the lock's notice can come
    if (!options.stamp) return report;

    std::unordered_set<std::string> verified;
    for (const VerifyEntry& entry : report.assets) {
        if (entry.status == Status::Verified) verified.insert(verified_key(entry.id, entry.sha256));
    }
    manifest = Manifest{};  // the checking pass is over: free it before the re-load
    if (verified.empty()) return report;

    // Stamp under the lock, on the manifest as it is now: anything added meanwhile stays, and
    // an asset whose recorded digest changed meanwhile is not stamped. A project that cannot be
    // written (an archive on a write-protected drive) is verified all the same: only the stamps
    // are lost, and the report says so.
    auto change = ManifestChange::begin(root);
    if (!change) {
        if (!change.error().unwritable()) return std::unexpected(std::move(change.error()));
        report.stamps_not_saved = change.error().unwritable();
        return report;
    }
    Manifest& current = change->manifest();
    const std::string now = now_rfc3339();
    std::size_t stamped = 0;
    for (auto& asset : current.assets) {
        if (verified.contains(verified_key(asset.id, asset.sha256))) {
            asset.last_verified = now;
            ++stamped;
        }
    }
    if (stamped > 0) {
        if (auto saved = change->commit(); !saved) {
            if (!saved.error().unwritable()) return std::unexpected(std::move(saved.error()));
            report.stamps_not_saved = saved.error().unwritable();
            return report;
        }
        report.stamped = stamped;
        report.stamped_at = now;
    }
    return report;
}

}  // namespace oskvel
