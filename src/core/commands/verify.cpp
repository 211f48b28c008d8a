#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "base/overloaded.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/names.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

bool VerifyReport::all_verified() const {
    auto ok = [](const AssetStatus& s) { return s.status == Status::Verified; };
    return std::ranges::all_of(assets, ok) && std::ranges::all_of(records, ok);
}

std::string error_text(const VerifyError& e) {
    return std::visit(overloaded{
                          [](const verify_error::Load& x) { return error_text(x.error); },
                          [](const verify_error::Read& x) {
                              return "cannot read " + display_path(x.path) + ": " + x.error.text();
                          },
                          [](const verify_error::Write& x) { return "failed to write manifest: " + x.error.text(); },
                      },
                      e);
}

namespace {

// A stored project path under the root; empty parts (doubled or leading '/') add nothing.
std::filesystem::path locate(const std::filesystem::path& root, std::string_view stored) {
    std::filesystem::path rel;
    while (!stored.empty()) {
        const auto slash = stored.find('/');
        const auto part = stored.substr(0, slash);
        if (!part.empty()) rel /= std::filesystem::path(std::string(part));
        if (slash == std::string_view::npos) break;
        stored.remove_prefix(slash + 1);
    }
    return root / rel;
}

// Key of a verified (id, digest) pair: ids may repeat in a hand-edited manifest.
std::string verified_key(const std::string& id, const std::string& sha256) { return id + '\0' + sha256; }

// Checks every entry of `entries` with `check`, spread over the cores. The statuses come back
// in entry order; when any check fails, the error of the first failing entry in that order.
template <class Entry, class Check>
std::expected<std::vector<Status>, verify_error::Read> check_all(const std::vector<Entry>& entries, Check&& check) {
    std::vector<Status> statuses(entries.size(), Status::Verified);
    std::mutex mutex;
    std::optional<std::pair<std::size_t, verify_error::Read>> first_error;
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

std::expected<Status, verify_error::Read> check_asset(const std::filesystem::path& root, const Asset& asset) {
    const std::filesystem::path file = locate(root, asset.path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(verify_error::Read{file, IoError::from_errno()});
        return Status::Missing;
    }
    if (static_cast<std::uint64_t>(st.st_size) != asset.size) return Status::Modified;  // no hashing needed
    auto digest = sha256_file(file);
    if (!digest) return std::unexpected(verify_error::Read{file, digest.error()});
    return digest->sha256 == asset.sha256 ? Status::Verified : Status::Modified;
}

std::expected<Status, verify_error::Read> check_record(const std::filesystem::path& root, const EvalRecord& record) {
    const std::filesystem::path file = locate(root, record.path);
    auto digest = sha256_file(file);
    if (!digest) {
        if (digest.error().code != ENOENT) return std::unexpected(verify_error::Read{file, digest.error()});
        return Status::Missing;
    }
    return digest->sha256 == record.sha256 ? Status::Verified : Status::Modified;
}

// Errors that say the project cannot be written by this process at all, rather than that
// something went wrong while writing it.
bool is_unwritable(const IoError& e) { return e.code == EROFS || e.code == EACCES || e.code == EPERM; }

}  // namespace

std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root) {
    auto loaded = load_records(root);
    if (!loaded) return std::unexpected(verify_error::Load{std::move(loaded.error())});
    Manifest& manifest = *loaded;  // its ids and paths move into the report once checked

    // Files are hashed on all cores; only the results are gathered here, in manifest order.
    auto asset_statuses =
        check_all(manifest.assets, [&](const Asset& asset) { return check_asset(root, asset); });
    if (!asset_statuses) return std::unexpected(std::move(asset_statuses.error()));
    auto record_statuses = check_all(manifest.evaluations,
                                     [&](const Evaluation& evaluation) { return check_record(root, evaluation.record); });
    if (!record_statuses) return std::unexpected(std::move(record_statuses.error()));

    VerifyReport report;
    std::unordered_set<std::string> verified;
    report.assets.reserve(manifest.assets.size());
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        Asset& asset = manifest.assets[i];
        const Status status = (*asset_statuses)[i];
        if (status == Status::Verified) verified.insert(verified_key(asset.id, asset.sha256));
        report.assets.push_back({std::move(asset.id), std::move(asset.path), status});
    }
    report.records.reserve(manifest.evaluations.size());
    for (std::size_t i = 0; i < manifest.evaluations.size(); ++i) {
        Evaluation& evaluation = manifest.evaluations[i];
        report.records.push_back({std::move(evaluation.id), std::move(evaluation.record.path), (*record_statuses)[i]});
    }

    *loaded = Manifest{};  // the checking pass is over: free it before the re-load
    if (verified.empty()) return report;

    // Stamp under the lock, on the manifest as it is now: anything added meanwhile stays, and
    // an asset whose recorded digest changed meanwhile is not stamped. A project that cannot be
    // written (an archive on a write-protected drive) is verified all the same: only the stamps
    // are lost, and the report says so.
    auto lock = ProjectLock::acquire(root);
    if (!lock) {
        if (!is_unwritable(lock.error())) return std::unexpected(verify_error::Write{lock.error()});
        report.stamps_not_saved = lock.error();
        return report;
    }
    auto current = load_records(root);
    if (!current) return std::unexpected(verify_error::Load{std::move(current.error())});
    const std::string now = now_rfc3339();
    bool stamped = false;
    for (auto& asset : current->assets) {
        if (verified.contains(verified_key(asset.id, asset.sha256))) {
            asset.last_verified = now;
            stamped = true;
        }
    }
    if (stamped) {
        if (auto w = save_manifest(*lock, manifest_path(root), *current); !w) {
            if (!is_unwritable(w.error())) return std::unexpected(verify_error::Write{w.error()});
            report.stamps_not_saved = w.error();
        }
    }
    return report;
}

}  // namespace oskvel
