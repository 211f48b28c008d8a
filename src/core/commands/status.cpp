#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/commands/upkeep.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"

namespace oskvel {

namespace {

// A regular file found under the root.
struct Found {
    std::string raw;  // its components below the root joined by '/', as the bytes on disk
    std::uint64_t size = 0;
    bool exact = true;  // valid UTF-8: the manifest could name this file

    // The project path, invalid UTF-8 as U+FFFD.
    [[nodiscard]] std::string path() const { return exact ? raw : lossy_utf8(raw); }
};

// What one folder holds: its regular files with their sizes, and its folders.
struct Listing {
    std::vector<Found> files;
    std::vector<std::string> folders;
    std::optional<IoError> error;
};

Listing list_folder(int root_fd, const std::string& folder) {
    Listing out;
    const int fd = ::openat(root_fd, folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        out.error = IoError::from_errno();
        return out;
    }
    auto stream = open_dir_stream(Fd(fd));
    if (!stream) {
        out.error = stream.error();
        return out;
    }
    DIR* dir = stream->get();
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) out.error = IoError::from_errno();
            break;
        }
        const std::string_view name = e->d_name;
        if (name.starts_with('.') || e->d_type == DT_LNK) continue;
        if (folder.empty() && is_project_file(name)) continue;
        std::string rel;
        rel.reserve(folder.size() + 1 + name.size());
        if (!folder.empty()) (rel += folder) += '/';
        rel += name;
        if (e->d_type == DT_DIR) {
            out.folders.push_back(std::move(rel));
            continue;
        }
        // One look at the entry itself, by its name in the open folder: the size, and the kind
        // when the file system did not say.
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            out.folders.push_back(std::move(rel));
        } else if (S_ISREG(st.st_mode)) {
            const bool exact = is_valid_utf8(rel);
            out.files.push_back({std::move(rel), static_cast<std::uint64_t>(st.st_size), exact});
        }
    }
    return out;
}

// Every regular file below the root with its size, and an index of them by project path.
// Entries whose names begin with a dot are left out with everything below them, as are
// symbolic links (a link is never registered: add records what it leads to) and the manifest.
// The folders of one depth are listed on all cores, each opened and closed by its worker. The
// walk ends early, incomplete, once `stop` is set.
struct Tree {
    std::vector<Found> files;                                   // in no particular order
    std::unordered_map<std::string_view, std::size_t> by_path;  // exact paths only
    std::vector<std::pair<std::string, IoError>> unlisted;
};

Tree walk(int root_fd, const std::atomic<bool>& stop) {
    Tree tree;
    std::vector<std::string> depth{""};
    while (!depth.empty() && !stop.load(std::memory_order_relaxed)) {
        std::vector<Listing> listings(depth.size());
        for_each_index_in_parallel(depth.size(), [&](std::size_t i) {
            listings[i] = list_folder(root_fd, depth[i]);
            return !stop.load(std::memory_order_relaxed);
        });
        std::vector<std::string> next;
        for (std::size_t i = 0; i < depth.size(); ++i) {
            Listing& l = listings[i];
            if (l.error) tree.unlisted.emplace_back(lossy_utf8(depth[i].empty() ? "." : depth[i]), *l.error);
            std::ranges::move(l.files, std::back_inserter(tree.files));
            std::ranges::move(l.folders, std::back_inserter(next));
        }
        depth = std::move(next);
    }
    // The keys view the strings inside `files`, which no longer grows.
    tree.by_path.reserve(tree.files.size());
    for (std::size_t f = 0; f < tree.files.size(); ++f) {
        if (tree.files[f].exact) tree.by_path.emplace(tree.files[f].raw, f);
    }
    return tree;
}

// Walk order: project paths byte by byte, a name made lossy sorted as it is shown.
void sort_by_path(std::vector<std::size_t>& indices, const std::vector<Found>& files) {
    std::ranges::sort(indices, [&](std::size_t x, std::size_t y) {
        const Found& a = files[x];
        const Found& b = files[y];
        if (a.exact && b.exact) return a.raw < b.raw;
        return a.path() < b.path();
    });
}

// Whether normalize_project_path would leave `path` as it is: no empty or "." part.
bool is_normal_project_path(std::string_view path) {
    if (path.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == ".") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// What lies at a registered path that the walk did not meet (it is missing, or the way to it
// leads through a link or a dot-folder), found as verify finds it: links followed.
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

std::vector<DanglingName> dangling_names(const Manifest& manifest) {
    std::vector<DanglingName> out;
    if (manifest.derivations.empty() && manifest.evaluations.empty()) return out;
    std::set<std::tuple<bool, std::size_t, std::string_view>> seen;
    const References refs(manifest);
    for (const DanglingReference& d : refs.dangling()) {
        const bool derivation = d.naming == Naming::Input || d.naming == Naming::Output;
        if (!seen.emplace(derivation, d.record, d.asset_id).second) continue;
        out.push_back({derivation ? "derivation" : "evaluation",
                       derivation ? manifest.derivations[d.record].id : manifest.evaluations[d.record].id, d.asset_id});
    }
    return out;
}

// For each missing asset, the index of the unregistered file that holds exactly its bytes, if
// any: the files of a missing asset's size are hashed (a file that cannot be read is simply
// no move). Each file answers for one asset at most, the first in manifest order, and each
// asset takes the first such file in walk order.
std::unordered_map<std::size_t, std::size_t> find_moves(const std::filesystem::path& root,
                                                        const std::filesystem::path& canonical_root,
                                                        const std::vector<Asset>& assets,
                                                        const std::vector<std::size_t>& missing,
                                                        const std::vector<Found>& files,
                                                        const std::vector<std::size_t>& unregistered) {
    std::unordered_map<std::size_t, std::size_t> moves;
    std::set<std::uint64_t> sizes;
    for (std::size_t i : missing) sizes.insert(assets[i].size);
    std::vector<std::size_t> candidates;
    for (std::size_t f : unregistered) {
        if (files[f].exact && sizes.contains(files[f].size)) candidates.push_back(f);
    }
    std::vector<std::optional<std::string>> digests(candidates.size());
    for_each_index_in_parallel(candidates.size(), [&](std::size_t c) {
        const Found& file = files[candidates[c]];
        auto inside = canonical_inside(root, canonical_root, file.raw);
        if (!inside) return true;
        auto digest = sha256_confined(*inside);
        if (digest && digest->size == file.size) digests[c] = std::move(digest->sha256);
        return true;
    });
    std::map<std::pair<std::uint64_t, std::string_view>, std::vector<std::size_t>> by_bytes;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (digests[c]) by_bytes[{files[candidates[c]].size, *digests[c]}].push_back(candidates[c]);
    }
    std::vector<bool> claimed(files.size(), false);
    for (std::size_t i : missing) {
        auto it = by_bytes.find({assets[i].size, assets[i].sha256});
        if (it == by_bytes.end()) continue;
        for (std::size_t f : it->second) {
            if (claimed[f]) continue;
            claimed[f] = true;
            moves.emplace(i, f);
            break;
        }
    }
    return moves;
}

}  // namespace

std::expected<StatusReport, Error> project_status(const std::filesystem::path& root) {
    // A folder that is no project is not walked at all.
    TRY(require_project(root));
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return std::unexpected(read_error(root, canonical_root.error()));
    const Fd root_fd(::open(canonical_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return std::unexpected(read_error(root, IoError::from_errno()));

    // The walk needs nothing from the manifest: it runs on a thread of its own while the
    // manifest is loaded, and the look costs about the longer of the two rather than their sum.
    // The load stays on this thread, whose heap grows more cheaply than a second thread's. A
    // failure in the walk (no memory) comes back here through the future; without a thread to
    // spare the walk follows the load.
    std::atomic<bool> stop{false};
    std::future<Tree> walking;
    try {
        walking = std::async(std::launch::async, [&] { return walk(root_fd.get(), stop); });
    } catch (const std::system_error&) {
        // No thread: see below.
    }
    auto loaded = load_records(root);
    if (!loaded) {
        stop.store(true, std::memory_order_relaxed);
        if (walking.valid()) walking.wait();
        return std::unexpected(std::move(loaded.error()));
    }
    Tree tree = walking.valid() ? walking.get() : walk(root_fd.get(), stop);
    const Manifest& manifest = *loaded;
    const std::vector<Found>& files = tree.files;

    StatusReport report;
    report.dangling = dangling_names(manifest);
    report.unlisted = std::move(tree.unlisted);

    // Each asset is matched with the file the walk found at its path; only a hand-edited path
    // needs another spelling first.
    const auto& walked = tree.by_path;
    const auto& assets = manifest.assets;
    std::vector<Seen> seen(assets.size());
    std::vector<bool> registered(files.size(), false);
    // The walked file that a stored path names, marked as registered; nothing when none.
    auto claim = [&](const std::string& path) -> const Found* {
        auto it = is_normal_project_path(path) ? walked.find(path) : walked.find(normalize_project_path(path));
        if (it == walked.end()) return nullptr;
        registered[it->second] = true;
        return &files[it->second];
    };
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (const Found* file = claim(assets[i].path)) seen[i] = Seen{Seen::Kind::Regular, file->size};
    }
    // The job and comparison records that imports read are known to the manifest too: not
    // assets, but no files to register either.
    auto known = [&](const std::string& path) { (void)claim(path); };
    for (const Derivation& d : manifest.derivations) {
        if (d.job) known(d.job->path);
    }
    for (const Evaluation& e : manifest.evaluations) known(e.record.path);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (seen[i].kind != Seen::Kind::Missing) continue;
        auto looked = look_at(root_fd.get(), assets[i].path);
        if (!looked) return std::unexpected(read_error(root / stored_location(assets[i].path), looked.error()));
        seen[i] = *looked;
    }

    std::vector<std::size_t> unregistered;
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (!registered[f]) unregistered.push_back(f);
    }
    sort_by_path(unregistered, files);
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (seen[i].kind == Seen::Kind::Missing) missing.push_back(i);
    }
    const auto moves = missing.empty() ? std::unordered_map<std::size_t, std::size_t>{}
                                       : find_moves(root, *canonical_root, assets, missing, files, unregistered);

    std::vector<bool> moved_here(files.size(), false);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const Asset& asset = assets[i];
        const Seen& s = seen[i];
        if (s.kind == Seen::Kind::Missing) {
            if (auto to = moves.find(i); to != moves.end()) {
                moved_here[to->second] = true;
                report.entries.push_back({Finding::Moved, asset.id, asset.path, files[to->second].raw, std::nullopt});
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
        if (moved_here[f]) continue;
        report.entries.push_back({Finding::Unregistered, {}, files[f].path(), {}, std::nullopt});
    }
    return report;
}

}  // namespace oskvel
