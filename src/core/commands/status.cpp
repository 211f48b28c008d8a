#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/upkeep.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"

namespace oskvel {

namespace {

// A regular file found under the root.
struct Found {
    std::string path;  // project path; invalid UTF-8 as U+FFFD
    std::string raw;   // the same, as the bytes on disk
    bool exact;        // path and raw are the same: the manifest could name this file
};

// Every regular file below the root, its project path sorted byte by byte. Entries whose names
// begin with a dot are left out with everything below them, as are symbolic links (a link is
// never registered: add records what it leads to) and the manifest. Folders are read one at a
// time and closed before the next is opened, so that a deep tree holds one descriptor only.
std::vector<Found> walk(int root_fd, std::vector<std::pair<std::string, IoError>>& unlisted) {
    std::vector<Found> files;
    std::vector<std::string> folders{""};  // raw relative paths still to be read
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const int fd = folder.empty() ? ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(root_fd, folder.c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            unlisted.emplace_back(lossy_utf8(folder.empty() ? "." : folder), IoError::from_errno());
            continue;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            unlisted.emplace_back(lossy_utf8(folder), IoError::from_errno());
            ::close(fd);
            continue;
        }
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.starts_with('.')) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            std::string rel = folder.empty() ? std::string(name) : folder + '/' + std::string(name);
            if (type == DT_DIR) {
                folders.push_back(std::move(rel));
            } else if (type == DT_REG && !(folder.empty() && is_project_file(name))) {
                const bool exact = is_valid_utf8(rel);
                files.push_back({exact ? rel : lossy_utf8(rel), std::move(rel), exact});
            }
            errno = 0;
        }
        if (errno != 0) unlisted.emplace_back(lossy_utf8(folder.empty() ? "." : folder), IoError::from_errno());
        ::closedir(dir);
    }
    std::ranges::sort(files, {}, &Found::path);
    return files;
}

// The metadata of a registered file, as verify finds the file (symbolic links followed).
struct Seen {
    enum class Kind { Regular, Other, Missing } kind = Kind::Missing;
    std::uint64_t size = 0;
};

std::expected<Seen, IoError> look_at(int root_fd, std::string_view stored) {
    std::filesystem::path rel = stored_location(stored);
    if (rel.empty()) rel = ".";
    struct stat st {};
    if (::fstatat(root_fd, rel.c_str(), &st, 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Seen{};
        return std::unexpected(IoError::from_errno());
    }
    if (!S_ISREG(st.st_mode)) return Seen{Seen::Kind::Other, 0};
    return Seen{Seen::Kind::Regular, static_cast<std::uint64_t>(st.st_size)};
}

// Runs `work(i)` for every i on all cores; on failure, the error of the lowest failing index.
template <class T, class E, class Work>
std::expected<std::vector<T>, E> gather(std::size_t count, Work&& work) {
    std::vector<T> results(count);
    std::mutex mutex;
    std::optional<std::pair<std::size_t, E>> first_error;
    for_each_index_in_parallel(count, [&](std::size_t i) {
        std::expected<T, E> r = work(i);
        if (r) {
            results[i] = std::move(*r);
            return true;
        }
        std::lock_guard guard(mutex);
        if (!first_error || i < first_error->first) first_error.emplace(i, std::move(r.error()));
        return false;
    });
    if (first_error) return std::unexpected(std::move(first_error->second));
    return results;
}

std::vector<DanglingName> dangling_names(const Manifest& manifest) {
    std::vector<DanglingName> out;
    std::set<std::tuple<bool, std::size_t, std::string_view>> seen;
    const References refs(manifest);
    for (const DanglingReference& d : refs.dangling()) {
        const bool derivation = d.naming == Naming::Input || d.naming == Naming::Output;
        if (!seen.emplace(derivation, d.record, d.asset_id).second) continue;
        out.push_back({derivation ? "derivation" : "evaluation",
                       derivation ? manifest.derivations[d.record].id : manifest.evaluations[d.record].id,
                       d.asset_id});
    }
    return out;
}

}  // namespace

std::expected<StatusReport, Error> project_status(const std::filesystem::path& root) {
    TRY_ASSIGN(const Manifest manifest, load_records(root));
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(read_error(root, canonical_root.error()));
    const Fd root_fd(::open(canonical_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return std::unexpected(read_error(root, IoError::from_errno()));

    StatusReport report;
    report.dangling = dangling_names(manifest);
    const std::vector<Found> files = walk(root_fd.get(), report.unlisted);

    const auto& assets = manifest.assets;
    auto seen = gather<Seen, Error>(assets.size(), [&](std::size_t i) -> std::expected<Seen, Error> {
        auto looked = look_at(root_fd.get(), assets[i].path);
        if (!looked) return std::unexpected(read_error(root / stored_location(assets[i].path), looked.error()));
        return *looked;
    });
    if (!seen) return std::unexpected(std::move(seen.error()));

    std::unordered_set<std::string> registered;
    registered.reserve(assets.size());
    for (const Asset& asset : assets) registered.insert(normalize_project_path(asset.path));
    std::vector<std::size_t> unregistered;  // indices into files
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (!files[f].exact || !registered.contains(files[f].path)) unregistered.push_back(f);
    }

    // A missing asset may have moved: the unregistered files of its size are hashed, and one
    // holding exactly its bytes is where it went. Each file answers for one asset at most, the
    // first in manifest order, and the first such file in walk order is taken.
    std::unordered_map<std::size_t, std::string> moved_to;  // asset index -> project path
    std::unordered_set<std::size_t> claimed;                // indices into files
    std::unordered_set<std::uint64_t> missing_sizes;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if ((*seen)[i].kind == Seen::Kind::Missing) missing_sizes.insert(assets[i].size);
    }
    if (!missing_sizes.empty()) {
        std::vector<std::size_t> nameable;
        for (std::size_t f : unregistered) {
            if (files[f].exact) nameable.push_back(f);
        }
        // A file that cannot be looked at or read is simply no move.
        std::vector<std::optional<std::uint64_t>> sizes(nameable.size());
        for_each_index_in_parallel(nameable.size(), [&](std::size_t k) {
            struct stat st {};
            if (::fstatat(root_fd.get(), files[nameable[k]].raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode)) {
                sizes[k] = static_cast<std::uint64_t>(st.st_size);
            }
            return true;
        });
        std::vector<std::size_t> candidates;  // indices into nameable
        for (std::size_t k = 0; k < nameable.size(); ++k) {
            if (sizes[k] && missing_sizes.contains(*sizes[k])) candidates.push_back(k);
        }
        std::vector<std::optional<FileDigest>> digests(candidates.size());
        for_each_index_in_parallel(candidates.size(), [&](std::size_t c) {
            const Found& file = files[nameable[candidates[c]]];
            auto inside = canonical_inside(root, *canonical_root, file.raw);
            if (!inside) return true;
            if (auto digest = sha256_confined(*inside)) digests[c] = std::move(*digest);
            return true;
        });
        // (size, digest) -> candidates holding those bytes, in walk order
        std::map<std::pair<std::uint64_t, std::string_view>, std::vector<std::size_t>> by_bytes;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (digests[c]) by_bytes[{digests[c]->size, digests[c]->sha256}].push_back(nameable[candidates[c]]);
        }
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if ((*seen)[i].kind != Seen::Kind::Missing) continue;
            auto it = by_bytes.find({assets[i].size, assets[i].sha256});
            if (it == by_bytes.end()) continue;
            for (std::size_t f : it->second) {
                if (claimed.insert(f).second) {
                    moved_to.emplace(i, files[f].path);
                    break;
                }
            }
        }
    }

    for (std::size_t i = 0; i < assets.size(); ++i) {
        const Asset& asset = assets[i];
        const Seen& s = (*seen)[i];
        if (s.kind == Seen::Kind::Missing) {
            if (auto to = moved_to.find(i); to != moved_to.end()) {
                report.entries.push_back({Finding::Moved, asset.id, asset.path, to->second, std::nullopt});
            } else {
                report.entries.push_back({Finding::Missing, asset.id, asset.path, {}, std::nullopt});
            }
        } else if (s.kind == Seen::Kind::Other) {
            report.entries.push_back({Finding::Modified, asset.id, asset.path, {}, std::nullopt});
        } else if (s.size != asset.size) {
            report.entries.push_back({Finding::Modified, asset.id, asset.path, {}, s.size});
        }
    }
    for (std::size_t f : unregistered) {
        if (claimed.contains(f)) continue;
        report.entries.push_back({Finding::Unregistered, {}, files[f].path, {}, std::nullopt});
    }
    return report;
}

}  // namespace oskvel
