#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.hpp"
#include "base/overloaded.hpp"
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

}  // namespace

std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root) {
    auto loaded = load_records(root);
    if (!loaded) return std::unexpected(verify_error::Load{std::move(loaded.error())});
    const Manifest& manifest = *loaded;  // valid until the checking pass ends

    VerifyReport report;
    report.assets.reserve(manifest.assets.size());
    std::unordered_set<std::string> verified;
    for (const auto& asset : manifest.assets) {
        const std::filesystem::path file = locate(root, asset.path);
        Status status = Status::Verified;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected(verify_error::Read{file, IoError::from_errno()});
            status = Status::Missing;
        } else if (static_cast<std::uint64_t>(st.st_size) != asset.size) {
            status = Status::Modified;  // a different length needs no hashing
        } else {
            auto digest = sha256_file(file);
            if (!digest) return std::unexpected(verify_error::Read{file, digest.error()});
            if (digest->sha256 == asset.sha256) {
                verified.insert(verified_key(asset.id, asset.sha256));
            } else {
                status = Status::Modified;
            }
        }
        report.assets.push_back({asset.id, asset.path, status});
    }

    report.records.reserve(manifest.evaluations.size());
    for (const auto& evaluation : manifest.evaluations) {
        const std::filesystem::path file = locate(root, evaluation.record.path);
        Status status = Status::Verified;
        auto digest = sha256_file(file);
        if (!digest) {
            if (digest.error().code != ENOENT) return std::unexpected(verify_error::Read{file, digest.error()});
            status = Status::Missing;
        } else if (digest->sha256 != evaluation.record.sha256) {
            status = Status::Modified;
        }
        report.records.push_back({evaluation.id, evaluation.record.path, status});
    }

    *loaded = Manifest{};  // the checking pass is over: free it before the re-load
    if (verified.empty()) return report;

    // Stamp under the lock, on the manifest as it is now: anything added meanwhile stays, and
    // an asset whose recorded digest changed meanwhile is not stamped.
    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(verify_error::Write{lock.error()});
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
        if (auto w = write_atomic(manifest_path(root), current->to_canonical_json()); !w) {
            return std::unexpected(verify_error::Write{w.error()});
        }
    }
    return report;
}

}  // namespace oskvel
