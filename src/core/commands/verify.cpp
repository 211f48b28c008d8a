#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

bool VerifyReport::all_verified() const {
    auto ok = [](const VerifyEntry& s) { return s.status == Status::Verified; };
    return std::ranges::all_of(assets, ok) && std::ranges::all_of(records, ok);
}

namespace {

// A stored project path as a path relative to the root; empty parts (doubled or leading '/')
// add nothing.
std::filesystem::path locate(std::string_view stored) {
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

// The project root three ways: as given (for messages), canonical (for confinement) and open
// (to resolve stored paths beneath it).
struct Root {
    std::filesystem::path given;
    std::filesystem::path canonical;
    Fd dir;
};

// The file that a stored path names, opened for reading, or nothing when it does not exist.
// A stored path is confined as a new one is: whatever resolves outside the root is an error,
// and the file outside is never opened. Fails as Io or Outside, never as NotFound.
std::expected<std::optional<OpenFile>, ResolveError> open_stored(const Root& root, const std::filesystem::path& rel) {
    // The usual case costs one system call: the kernel resolves the path and refuses to leave
    // the root on the way.
    auto file = open_regular_at(root.dir.get(), rel.empty() ? std::filesystem::path(".") : rel,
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
    auto confined = open_confined(*inside);
    if (!confined) return std::unexpected(ResolveError{ResolveError::Kind::Io, confined.error()});
    return std::move(*confined);
}

// What verify says of a stored path that open_stored could not open.
Error stored_error(const Root& root, const std::filesystem::path& rel, const ResolveError& e) {
    if (e.kind == ResolveError::Kind::Outside) {
        return make_error("cannot read {}: resolves outside the project root", display_path(root.given / rel));
    }
    return read_error(root.given / rel, e.io);
}

// Key of a verified (id, digest) pair: ids may repeat in a hand-edited manifest.
std::string verified_key(const std::string& id, const std::string& sha256) { return id + '\0' + sha256; }

// Checks every entry of `entries` with `check`, spread over the cores. The statuses come back
// in entry order; when any check fails, the error of the first failing entry in that order.
template <class Entry, class Check>
std::expected<std::vector<Status>, VerifyError> check_all(const std::vector<Entry>& entries, Check&& check) {
    std::vector<Status> statuses(entries.size(), Status::Verified);
    std::mutex mutex;
    std::optional<std::pair<std::size_t, VerifyError>> first_error;
    for_each_index_in_parallel(entries.size(), [&](std::size_t i) {
        auto status = check(entries[i]);
        if (status) {
            statuses[i] = *status;
            return true;
        }
        std::lock_guard guard(mutex);
        if (!first_error || i < first_error->first) first_error.emplace(i, std::move(status.error()));
        return false;
    });
    if (first_error) return std::unexpected(std::move(first_error->second));
    return statuses;
}

// A file we may not read can still be told apart by its size, as its metadata alone shows.
bool unreadable_but_resized(const Root& root, const std::filesystem::path& rel, const Asset& asset,
                            const ResolveError& error) {
    if (error.kind != ResolveError::Kind::Io || error.io.code != EACCES) return false;
    struct stat st {};
    return ::fstatat(root.dir.get(), rel.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) != asset.size;
}

std::expected<Status, VerifyError> check_asset(const Root& root, const Asset& asset) {
    const std::filesystem::path rel = locate(asset.path);
    auto file = open_stored(root, rel);
    if (!file) {
        if (unreadable_but_resized(root, rel, asset, file.error())) return Status::Modified;  // as without the open
        return std::unexpected(stored_error(root, rel, file.error()));
    }
    if (!*file) return Status::Missing;
    const OpenFile& opened = **file;
    if (static_cast<std::uint64_t>(opened.status.st_size) != asset.size) return Status::Modified;  // no hashing needed
    auto digest = sha256_fd(opened.fd);
    if (!digest) return std::unexpected(read_error(root.given / rel, digest.error()));
    return digest->sha256 == asset.sha256 ? Status::Verified : Status::Modified;
}

std::expected<Status, VerifyError> check_record(const Root& root, const EvalRecord& record) {
    const std::filesystem::path rel = locate(record.path);
    auto file = open_stored(root, rel);
    if (!file) return std::unexpected(stored_error(root, rel, file.error()));
    if (!*file) return Status::Missing;
    auto digest = sha256_fd((*file)->fd);
    if (!digest) return std::unexpected(read_error(root.given / rel, digest.error()));
    return digest->sha256 == record.sha256 ? Status::Verified : Status::Modified;
}

// Errors that say the project cannot be written by this process at all, rather than that
// something went wrong while writing it.
bool is_unwritable(const IoError& e) { return e.code == EROFS || e.code == EACCES || e.code == EPERM; }

}  // namespace

std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root) {
    TRY_ASSIGN(Manifest manifest, load_records(root));  // its ids and paths move into the report once checked

    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(read_error(root, canonical_root.error()));
    const Root where{root, *canonical_root, Fd(::open(canonical_root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))};
    if (!where.dir) return std::unexpected(read_error(root, IoError::from_errno()));

    // Files are hashed on all cores; only the results are gathered here, in manifest order.
    TRY_ASSIGN(const std::vector<Status> asset_statuses,
               check_all(manifest.assets, [&](const Asset& asset) { return check_asset(where, asset); }));
    TRY_ASSIGN(const std::vector<Status> record_statuses,
               check_all(manifest.evaluations,
                         [&](const Evaluation& evaluation) { return check_record(where, evaluation.record); }));

    VerifyReport report;
    std::unordered_set<std::string> verified;
    report.assets.reserve(manifest.assets.size());
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        Asset& asset = manifest.assets[i];
        const Status status = asset_statuses[i];
        if (status == Status::Verified) verified.insert(verified_key(asset.id, asset.sha256));
        report.assets.push_back({std::move(asset.id), std::move(asset.path), status});
    }
    report.records.reserve(manifest.evaluations.size());
    for (std::size_t i = 0; i < manifest.evaluations.size(); ++i) {
        Evaluation& evaluation = manifest.evaluations[i];
        report.records.push_back({std::move(evaluation.id), std::move(evaluation.record.path), record_statuses[i]});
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
    bool stamped = false;
    for (auto& asset : current.assets) {
        if (verified.contains(verified_key(asset.id, asset.sha256))) {
            asset.last_verified = now;
            stamped = true;
        }
    }
    if (stamped) {
        if (auto w = save_manifest(*lock, manifest_path(root), current); !w) {
            if (!is_unwritable(w.error())) return std::unexpected(manifest_write_error(w.error()));
            report.stamps_not_saved = w.error();
        }
    }
    return report;
}

}  // namespace oskvel
