#include "core/commands/status.hpp"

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
#include "core/lineage/references.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"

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

// Lists one folder, opened below the root without following any link on the way: a folder
// swapped for a link while the walk runs is not entered, wherever it lies.
Listing list_folder(int root_fd, const std::string& folder) {
    Listing out;
    auto opened = open_folder_beneath(root_fd, folder);
    if (!opened) {
        out.error = opened.error();
        return out;
    }
    const int fd = opened->get();
    auto stream = open_dir_stream(std::move(*opened));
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
        // Another project kept in a folder below is someone else's record: nothing of it is
        // listed, as git leaves a nested repository alone.
        if (!folder.empty() && name == MANIFEST_FILE) return {};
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
// symbolic links (a link is never registered: add records what it leads to), the manifest and
// the folders that hold a project of their own.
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
            if (l.error) tree.unlisted.emplace_back(depth[i].empty() ? "." : depth[i], *l.error);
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

// Walk order: project paths byte by byte, a name made lossy sorted as it is shown, and names
// shown alike by their bytes.
void sort_by_path(std::vector<std::size_t>& indices, const std::vector<Found>& files) {
    std::ranges::sort(indices, [&](std::size_t x, std::size_t y) {
        const Found& a = files[x];
        const Found& b = files[y];
        if (a.exact && b.exact) return a.raw < b.raw;
        const std::string shown_a = a.path();
        const std::string shown_b = b.path();
        return shown_a != shown_b ? shown_a < shown_b : a.raw < b.raw;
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
// leads through a link or a dot-folder), found as verify finds it: resolved beneath the root,
// links inside it followed, and never looked at when it resolves outside.
struct Seen {
    enum class Kind { Regular, Other, Missing, Outside } kind = Kind::Missing;
    std::uint64_t size = 0;
};

std::expected<Seen, ResolveError> look_at(const ProjectRoot& root, std::string_view stored) {
    TRY_ASSIGN(const std::optional<struct stat> st, look_stored(root, stored_location(stored)));
    if (!st) return Seen{};
    if (!S_ISREG(st->st_mode)) return Seen{Seen::Kind::Other, 0};
    return Seen{Seen::Kind::Regular, static_cast<std::uint64_t>(st->st_size)};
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

// Where the missing assets' bytes were found: for each missing asset that unregistered files
// hold the exact bytes of, those files in walk order, and how many missing assets have those
// bytes. Only the files of a missing asset's size are hashed (a file that cannot be read is
// simply no candidate). One asset and one file is a move; anything more is for the user to
// sort out, since identical bytes cannot tell which file was which asset.
struct SameBytes {
    std::vector<std::size_t> files;
    std::size_t assets = 0;
};

std::unordered_map<std::size_t, SameBytes> find_moves(const std::filesystem::path& root,
                                                      const std::filesystem::path& canonical_root,
                                                      const std::vector<Asset>& assets,
                                                      const std::vector<std::size_t>& missing,
                                                      const std::vector<Found>& files,
                                                      const std::vector<std::size_t>& unregistered) {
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
    using Bytes = std::pair<std::uint64_t, std::string_view>;
    std::map<Bytes, SameBytes> by_bytes;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (digests[c]) by_bytes[{files[candidates[c]].size, *digests[c]}].files.push_back(candidates[c]);
    }
    for (std::size_t i : missing) {
        if (auto it = by_bytes.find({assets[i].size, assets[i].sha256}); it != by_bytes.end()) ++it->second.assets;
    }
    std::unordered_map<std::size_t, SameBytes> moves;
    for (std::size_t i : missing) {
        if (auto it = by_bytes.find({assets[i].size, assets[i].sha256}); it != by_bytes.end())
            moves.emplace(i, it->second);
    }
    return moves;
}

}  // namespace

std::expected<StatusReport, Error> project_status(const std::filesystem::path& root) {
    // A folder that is no project is not walked at all.
    TRY(require_project(root));
    TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
    const std::filesystem::path& canonical_root = where.canonical;
    const Fd& root_fd = where.dir;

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
        auto looked = look_at(where, assets[i].path);
        if (looked) {
            seen[i] = *looked;
        } else if (looked.error().kind == ResolveError::Kind::Outside) {
            seen[i] = Seen{Seen::Kind::Outside, 0};
        } else {
            return std::unexpected(read_error(root / stored_location(assets[i].path), looked.error().io));
        }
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
    const auto moves = missing.empty() ? std::unordered_map<std::size_t, SameBytes>{}
                                       : find_moves(root, canonical_root, assets, missing, files, unregistered);

    std::vector<bool> moved_here(files.size(), false);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const Asset& asset = assets[i];
        const Seen& s = seen[i];
        if (s.kind == Seen::Kind::Missing) {
            auto to = moves.find(i);
            if (to == moves.end()) {
                report.entries.push_back({Finding::Missing, asset.id, asset.path, {}, std::nullopt});
                continue;
            }
            const SameBytes& found = to->second;
            for (std::size_t f : found.files) moved_here[f] = true;
            if (found.assets == 1 && found.files.size() == 1) {
                report.entries.push_back(
                    {Finding::Moved, asset.id, asset.path, files[found.files.front()].raw, std::nullopt});
                continue;
            }
            StatusEntry& entry = report.entries.emplace_back(
                StatusEntry{Finding::Ambiguous, asset.id, asset.path, {}, std::nullopt});
            for (std::size_t f : found.files) entry.candidates.push_back(files[f].raw);
            entry.assets_alike = found.assets;
        } else if (s.kind == Seen::Kind::Outside) {
            report.entries.push_back({Finding::Outside, asset.id, asset.path, {}, std::nullopt});
        } else if (s.kind == Seen::Kind::Other) {
            report.entries.push_back({Finding::Modified, asset.id, asset.path, {}, std::nullopt});
        } else if (s.size != asset.size) {
            report.entries.push_back({Finding::Modified, asset.id, asset.path, {}, s.size});
        }
    }
    for (std::size_t f : unregistered) {
        if (moved_here[f]) continue;
        report.entries.push_back({Finding::Unregistered, {}, files[f].raw, {}, std::nullopt});
    }
    return report;
}

}  // namespace oskvel
