#include "core/manifest/stored_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/manifest/paths.hpp"

namespace oskvel {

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

std::string_view status_name(Status status) {
    switch (status) {
        case Status::Verified: return "verified";
        case Status::Modified: return "modified";
        case Status::Missing: return "missing";
    }
    return "unknown";
}

std::expected<StoredFiles, Error> StoredFiles::open_root(const std::filesystem::path& root) {
    auto canonical = canonicalize(root);
    if (!canonical) return std::unexpected(read_error(root, canonical.error()));
    Fd dir(::open(canonical->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(read_error(root, IoError::from_errno()));
    return StoredFiles(root, std::move(*canonical), std::move(dir));
}

std::expected<std::optional<OpenFile>, Error> StoredFiles::open(std::string_view stored) const {
    const std::filesystem::path rel = stored_location(stored);
    // Usually one system call: the kernel resolves the path and refuses to leave the root.
    auto file = open_regular_at(dir_.get(), rel.empty() ? std::filesystem::path(".") : rel,
                                RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (file) return std::move(*file);
    const int code = file.error().code;
    if (code == ENOENT) return std::nullopt;
    if (code != EXDEV && code != ELOOP && code != EAGAIN && code != ENOSYS) {
        return std::unexpected(read_error(given_ / rel, file.error()));
    }
    // An absolute link, a way out of the root and back, or no openat2: resolve the path fully
    // and open what was confined.
    auto inside = canonical_inside(given_, canonical_, rel);
    if (!inside) {
        switch (inside.error().kind) {
            case ResolveError::Kind::NotFound: return std::nullopt;
            case ResolveError::Kind::Outside:
                return fail("cannot read {}: resolves outside the project root", display_path(given_ / rel));
            case ResolveError::Kind::Io: return std::unexpected(read_error(given_ / rel, inside.error().io));
        }
    }
    auto confined = open_confined(*inside);
    if (!confined) return std::unexpected(read_error(given_ / rel, confined.error()));
    return std::move(*confined);
}

std::expected<Status, Error> StoredFiles::check(const RecordedFile& recorded) const {
    TRY_ASSIGN(std::optional<OpenFile> file, open(recorded.path));
    if (!file) return Status::Missing;
    if (recorded.size && static_cast<std::uint64_t>(file->status.st_size) != *recorded.size) return Status::Modified;
    auto digest = sha256_fd(file->fd);
    if (!digest) return std::unexpected(read_error(given_ / stored_location(recorded.path), digest.error()));
    return digest->sha256 == recorded.sha256 ? Status::Verified : Status::Modified;
}

std::expected<std::vector<Status>, Error> StoredFiles::check_all(std::span<const RecordedFile> files) const {
    std::vector<Status> statuses(files.size(), Status::Verified);
    std::mutex mutex;
    std::optional<std::pair<std::size_t, Error>> first_error;
    for_each_index_in_parallel(files.size(), [&](std::size_t i) {
        auto status = check(files[i]);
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

}  // namespace oskvel
