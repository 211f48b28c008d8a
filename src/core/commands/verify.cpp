#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <limits.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/hashing.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

bool VerifyReport::all_verified() const {
    return count(Status::Modified) == 0 && count(Status::Missing) == 0 && count(Status::Unreadable) == 0;
}

std::size_t VerifyReport::count(Status status) const {
    auto is = [status](const VerifyEntry& e) { return e.status == status; };
    return static_cast<std::size_t>(std::ranges::count_if(assets, is) + std::ranges::count_if(records, is));
}

std::filesystem::path stored_location(std::string_view stored) {
    std::filesystem::path rel;
    while (!stored.empty()) {
        const auto slash = stored.find('/');
        const auto part = stored.substr(0, slash);
        if (!part.empty()) rel /= std::filesystem::path(std::string(part));
        if (slash == std::string_view::npos) break;
        stored.remove_prefix(slash + 1);
    }
    return rel;
}

namespace {

// How a stored path is resolved beneath the root, whatever is done with what it names:
// `beneath(dir, rel)` opens it from the root's descriptor under the given RESOLVE_* flags,
// `confined(where)` opens a place that canonical_inside resolved. Nothing for a missing file.
template <class Opened, class Beneath, class Confined>
std::expected<std::optional<Opened>, ResolveError> resolve_stored(const VerifyRoot& root,
                                                                  const std::filesystem::path& rel, Beneath&& beneath,
                                                                  Confined&& confined) {
    // The usual case costs one system call: the kernel resolves the path and refuses to leave
    // the root on the way.
    auto file = beneath(root.dir.get(), rel.empty() ? std::filesystem::path(".") : rel,
                        RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (file) return std::move(*file);
    const int code = file.error().code;
    if (code == ENOENT) return std::nullopt;
    // Anything else that is not about the way the path leads is the file's own error.
    if (code != EXDEV && code != ELOOP && code != EAGAIN && code != ENOSYS) {
        return std::unexpected(ResolveError{ResolveError::Kind::Io, file.error()});
    }
    // An absolute link, a way that leaves the root and comes back, or no openat2: resolve the
    // path fully and open what was confined.
    auto inside = canonical_inside(root.given, root.canonical, rel);
    if (!inside) {
        if (inside.error().kind == ResolveError::Kind::NotFound) return std::nullopt;
        return std::unexpected(inside.error());
    }
    auto opened = confined(*inside);
    if (!opened) return std::unexpected(ResolveError{ResolveError::Kind::Io, opened.error()});
    return std::move(*opened);
}

}  // namespace

std::expected<std::optional<OpenFile>, ResolveError> open_stored(const VerifyRoot& root,
                                                                 const std::filesystem::path& rel) {
    return resolve_stored<OpenFile>(root, rel, open_regular_at, open_confined);
}

std::expected<std::optional<struct stat>, ResolveError> look_stored(const VerifyRoot& root,
                                                                    const std::filesystem::path& rel) {
    auto look_beneath = [](int dir, const std::filesystem::path& path,
                           std::uint64_t resolve) -> std::expected<struct stat, IoError> {
        TRY_ASSIGN(const Fd fd, open_at(dir, path, O_PATH, resolve));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno());
        return st;
    };
    return resolve_stored<struct stat>(root, rel, look_beneath, look_confined);
}

namespace {

// Why a stored path that open_stored could not open is unreadable.
std::string unreadable_reason(const ResolveError& e) {
    if (e.kind == ResolveError::Kind::Outside) return "resolves outside the project root";
    return e.io.text();
}

// Key of a verified (id, digest) pair: ids may repeat in a hand-edited manifest.
std::string verified_key(const std::string& id, const std::string& sha256) { return id + '\0' + sha256; }

// A file we may not read can still be told apart by its size, as its metadata alone shows:
// the size found when it differs from the stored one.
std::optional<std::uint64_t> unreadable_but_resized(const VerifyRoot& root, const std::filesystem::path& rel,
                                                    const Asset& asset, const ResolveError& error) {
    if (error.kind != ResolveError::Kind::Io || error.io.code != EACCES) return std::nullopt;
    struct stat st {};
    if (::fstatat(root.dir.get(), rel.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto found = static_cast<std::uint64_t>(st.st_size);
    if (found == asset.size) return std::nullopt;
    return found;
}

// The file's digest against the stored one, and what a mismatch found.
void compare_digest(VerifyEntry& entry, FileDigest&& digest) {
    if (digest.sha256 == entry.sha256) {
        entry.status = Status::Verified;
        return;
    }
    entry.status = Status::Modified;
    entry.found_size = digest.size;
    entry.found_sha256 = std::move(digest.sha256);
}

void set_unreadable(VerifyEntry& entry, std::string reason) {
    entry.status = Status::Unreadable;
    entry.error = std::move(reason);
}

VerifyEntry unchecked(const Asset& asset) { return {asset.id, asset.path, Status::Skipped, asset.sha256, asset.size}; }

VerifyEntry unchecked(const Evaluation& evaluation) {
    return {evaluation.id, evaluation.record.path, Status::Skipped, evaluation.record.sha256};
}

// Errors that say the project cannot be written by this process at all, rather than that
// something went wrong while writing it.
bool is_unwritable(const IoError& e) { return e.code == EROFS || e.code == EACCES || e.code == EPERM; }

}  // namespace

namespace {

void fill_asset(const VerifyRoot& root, const Asset& asset, VerifyEntry& entry, const ChunkHashed& on_chunk = {}) {
    const std::filesystem::path rel = stored_location(asset.path);
    auto file = open_stored(root, rel);
    if (!file) {
        if (auto resized = unreadable_but_resized(root, rel, asset, file.error())) {
            entry.status = Status::Modified;  // as without the open
            entry.found_size = resized;
            return;
        }
        return set_unreadable(entry, unreadable_reason(file.error()));
    }
    if (!*file) {
        entry.status = Status::Missing;
        return;
    }
    const OpenFile& opened = **file;
    const auto length = static_cast<std::uint64_t>(opened.status.st_size);
    if (length != asset.size) {  // no hashing needed
        entry.status = Status::Modified;
        entry.found_size = length;
        return;
    }
    auto digest = sha256_fd(opened.fd, on_chunk);
    if (!digest) return set_unreadable(entry, digest.error().text());
    compare_digest(entry, std::move(*digest));
}

void fill_record(const VerifyRoot& root, const Evaluation& evaluation, VerifyEntry& entry,
                 const ChunkHashed& on_chunk = {}) {
    const std::filesystem::path rel = stored_location(evaluation.record.path);
    auto file = open_stored(root, rel);
    if (!file) return set_unreadable(entry, unreadable_reason(file.error()));
    if (!*file) {
        entry.status = Status::Missing;
        return;
    }
    auto digest = sha256_fd((*file)->fd, on_chunk);
    if (!digest) return set_unreadable(entry, digest.error().text());
    compare_digest(entry, std::move(*digest));
}

using Clock = std::chrono::steady_clock;

// How the checks of one run go on.
struct Pace {
    bool keep_going = false;
    std::optional<Clock::time_point> deadline;
};

// Fills entries[i] for items[i], spread over the cores; the entries are in the items' order
// and start out Skipped. No further item is started once the deadline has passed, nor,
// without keep_going, once one was found unreadable: the indices are handed out in order,
// so every item before that one has been checked, and the first unreadable entry of the list
// is the one the run reports, whichever thread finished first.
template <class Item, class Fill>
void check_all(const std::vector<const Item*>& items, std::vector<VerifyEntry>& entries, const Pace& pace,
               Progress& progress, Fill&& fill) {
    entries.reserve(items.size());
    for (const Item* item : items) entries.push_back(unchecked(*item));
    for_each_index_in_parallel(items.size(), [&](std::size_t i) {
        if (pace.deadline && Clock::now() >= *pace.deadline) return false;
        fill(*items[i], entries[i]);
        progress.advance(1, 0);
        return pace.keep_going || entries[i].status != Status::Unreadable;
    });
}

const VerifyEntry* first_unreadable(const std::vector<VerifyEntry>& entries) {
    auto it = std::ranges::find(entries, Status::Unreadable, &VerifyEntry::status);
    return it == entries.end() ? nullptr : &*it;
}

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

bool changed_since(const VerifyRoot& root, const Asset& asset, std::int64_t stamp) {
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

void look_in_folder(const VerifyRoot& root, const std::vector<const Asset*>& assets, std::span<const Fresh> files,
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

std::expected<Selected, VerifyError> select(const Manifest& manifest, const VerifyRoot& root,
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

std::expected<VerifyRoot, VerifyError> open_verify_root(const std::filesystem::path& root) {
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(read_error(root, canonical_root.error()));
    Fd dir(::open(canonical_root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(read_error(root, IoError::from_errno()));
    return VerifyRoot{root, std::move(*canonical_root), std::move(dir)};
}

VerifyEntry check_asset(const VerifyRoot& root, const Asset& asset) {
    VerifyEntry entry = unchecked(asset);
    fill_asset(root, asset, entry);
    return entry;
}

VerifyEntry check_record(const VerifyRoot& root, const Evaluation& evaluation) {
    VerifyEntry entry = unchecked(evaluation);
    fill_record(root, evaluation, entry);
    return entry;
}

VerifyError unreadable_error(const VerifyRoot& root, const VerifyEntry& entry) {
    return make_error("cannot read {}: {}", display_path(root.given / stored_location(entry.path)), entry.error);
}

std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root, const VerifyOptions& options,
                                                Progress& progress) {
    // The budget counts from the start, loading included: it is the time the caller can wait.
    Pace pace{options.keep_going, std::nullopt};
    if (options.max_duration) {
        // Beyond a century the deadline is never reached; capped so that it cannot overflow.
        constexpr std::int64_t CENTURY = 100LL * 366 * 86400;
        pace.deadline = Clock::now() + std::chrono::seconds(std::min(*options.max_duration, CENTURY));
    }

    TRY_ASSIGN(Manifest manifest, load_records(root));
    TRY_ASSIGN(const VerifyRoot where, open_verify_root(root));
    TRY_ASSIGN(const Selected selected, select(manifest, where, options.selection));

    // Files are hashed on all cores; the entries come back in manifest order. The record
    // files' sizes are not stored: the byte total counts the assets alone.
    std::uint64_t bytes = 0;
    for (const Asset* asset : selected.assets) bytes += asset->size;
    std::optional<ProgressRun> run(std::in_place, progress, selected.assets.size() + selected.records.size(), bytes);
    const ChunkHashed on_chunk = chunks_to(progress);
    VerifyReport report;
    check_all(selected.assets, report.assets, pace, progress,
              [&](const Asset& asset, VerifyEntry& entry) { fill_asset(where, asset, entry, on_chunk); });
    if (!options.keep_going) {
        if (const VerifyEntry* failed = first_unreadable(report.assets)) {
            return std::unexpected(unreadable_error(where, *failed));
        }
    }
    check_all(selected.records, report.records, pace, progress, [&](const Evaluation& evaluation, VerifyEntry& entry) {
        fill_record(where, evaluation, entry, on_chunk);
    });
    if (!options.keep_going) {
        if (const VerifyEntry* failed = first_unreadable(report.records)) {
            return std::unexpected(unreadable_error(where, *failed));
        }
    }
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
    auto lock = ProjectLock::acquire(root);
    if (!lock) {
        if (!is_unwritable(lock.error())) return std::unexpected(manifest_write_error(lock.error()));
        report.stamps_not_saved = lock.error();
        return report;
    }
    TRY_ASSIGN(Manifest current, load_records(root));
    const std::string now = now_rfc3339();
    std::size_t stamped = 0;
    for (auto& asset : current.assets) {
        if (verified.contains(verified_key(asset.id, asset.sha256))) {
            asset.last_verified = now;
            ++stamped;
        }
    }
    if (stamped > 0) {
        if (auto w = save_manifest(*lock, manifest_path(root), current); !w) {
            if (!is_unwritable(w.error())) return std::unexpected(manifest_write_error(w.error()));
            report.stamps_not_saved = w.error();
            return report;
        }
        report.stamped = stamped;
        report.stamped_at = now;
    }
    return report;
}

}  // namespace oskvel
