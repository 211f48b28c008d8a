#include "core/manifest/stored_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/file.hpp"
#include "base/overloaded.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "core/hashing.hpp"
#include "core/manifest/audio_state.hpp"

namespace oskvel {

// ---- the root and the stored paths beneath it ---------------------------------------------

std::expected<std::filesystem::path, Error> canonical_root(const std::filesystem::path& root) {
    auto canonical = canonicalize(root);
    if (!canonical) return std::unexpected(read_error(root, canonical.error()));
    return std::move(*canonical);
}

std::expected<ProjectRoot, Error> open_project_root(const std::filesystem::path& root) {
    TRY_ASSIGN(std::filesystem::path canonical, canonical_root(root));
    Fd dir(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(read_error(root, IoError::from_errno()));
    return ProjectRoot{root, std::move(canonical), std::move(dir)};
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
std::expected<std::optional<Opened>, ResolveError> resolve_stored(const ProjectRoot& root,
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

std::expected<std::optional<OpenFile>, ResolveError> open_stored(const ProjectRoot& root,
                                                                 const std::filesystem::path& rel) {
    return resolve_stored<OpenFile>(root, rel, open_regular_at, open_confined);
}

std::expected<std::optional<struct stat>, ResolveError> look_stored(const ProjectRoot& root,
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

// ---- one recorded file checked --------------------------------------------------------------

std::string_view status_name(Status status) {
    switch (status) {
        case Status::Verified: return "verified";
        case Status::Modified: return "modified";
        case Status::Missing: return "missing";
        case Status::Unreadable: return "unreadable";
        case Status::Skipped: return "skipped";
    }
    return "unknown";
}

std::string unreadable_reason(const ResolveError& e) {
    if (e.kind == ResolveError::Kind::Outside) return "resolves outside the project root";
    return e.io.text();
}

namespace {

// A file we may not read can still be told apart by its size, as its metadata alone shows:
// the size found when it differs from the stored one.
std::optional<std::uint64_t> unreadable_but_resized(const ProjectRoot& root, const std::filesystem::path& rel,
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

// The entry of a file before it is checked: what the manifest says of it, Skipped.
VerifyEntry unchecked(RecordedFile file) {
    return std::visit(overloaded{
                          [](const Asset* a) {
                              return VerifyEntry{a->id, a->path, Status::Skipped, a->sha256, a->size};
                          },
                          [](const Evaluation* e) {
                              return VerifyEntry{e->id, e->record.path, Status::Skipped, e->record.sha256};
                          },
                          [](const Derivation* d) {
                              return d->job ? VerifyEntry{d->id, d->job->path, Status::Skipped, d->job->sha256}
                                            : VerifyEntry{d->id, {}, Status::Skipped};
                          },
                      },
                      file);
}

// An asset with stored audio: read as audio whatever its size, since a file re-tagged has
// another size but may hold the same audio.
void fill_audio_asset(const OpenFile& opened, const StoredAudio& stored, VerifyEntry& entry,
                      const ChunkHashed& on_chunk) {
    auto analysis = analyse_audio(opened.fd, on_chunk);
    if (!analysis) return set_unreadable(entry, analysis.error().text());
    if (analysis->fault) entry.audio_fault = analysis->fault->text;
    const std::optional<EssenceDigest>& essence = analysis->essence;
    compare_digest(entry, std::move(analysis->file));
    if (entry.status == Status::Modified && stored.essence) {
        entry.audio_identical = essence && essence->text() == *stored.essence;
    }
}

void fill_asset(const ProjectRoot& root, const Asset& asset, VerifyEntry& entry, const ChunkHashed& on_chunk) {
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
    if (auto stored = stored_audio(asset)) return fill_audio_asset(opened, *stored, entry, on_chunk);
    if (length != asset.size) {  // no hashing needed
        entry.status = Status::Modified;
        entry.found_size = length;
        return;
    }
    auto digest = sha256_fd(opened.fd, on_chunk);
    if (!digest) return set_unreadable(entry, digest.error().text());
    compare_digest(entry, std::move(*digest));
}

// A record file: its path and digest are in the entry already.
void fill_record(const ProjectRoot& root, VerifyEntry& entry, const ChunkHashed& on_chunk) {
    auto file = open_stored(root, stored_location(entry.path));
    if (!file) return set_unreadable(entry, unreadable_reason(file.error()));
    if (!*file) {
        entry.status = Status::Missing;
        return;
    }
    auto digest = sha256_fd((*file)->fd, on_chunk);
    if (!digest) return set_unreadable(entry, digest.error().text());
    compare_digest(entry, std::move(*digest));
}

void fill(const ProjectRoot& root, RecordedFile file, VerifyEntry& entry, const ChunkHashed& on_chunk) {
    if (const Asset* const* asset = std::get_if<const Asset*>(&file)) return fill_asset(root, **asset, entry, on_chunk);
    fill_record(root, entry, on_chunk);
}

}  // namespace

VerifyEntry check_file(const ProjectRoot& root, RecordedFile file, const ChunkHashed& on_chunk) {
    VerifyEntry entry = unchecked(file);
    fill(root, file, entry, on_chunk);
    return entry;
}

Error unreadable_error(const ProjectRoot& root, const VerifyEntry& entry) {
    return make_error("cannot read {}: {}", display_path(root.given / stored_location(entry.path)), entry.error);
}

// ---- many recorded files checked ------------------------------------------------------------

std::vector<VerifyEntry> check_files(const ProjectRoot& root, std::span<const RecordedFile> files,
                                     const CheckPace& pace, Progress& progress) {
    std::vector<VerifyEntry> entries;
    entries.reserve(files.size());
    for (const RecordedFile& file : files) entries.push_back(unchecked(file));
    const ChunkHashed on_chunk = chunks_to(progress);
    for_each_index_in_parallel(files.size(), [&](std::size_t i) {
        if (pace.deadline && std::chrono::steady_clock::now() >= *pace.deadline) return false;
        fill(root, files[i], entries[i], on_chunk);
        progress.advance(1, 0);
        return pace.keep_going || entries[i].status != Status::Unreadable;
    });
    return entries;
}

const VerifyEntry* first_unreadable(std::span<const VerifyEntry> entries) {
    auto it = std::ranges::find(entries, Status::Unreadable, &VerifyEntry::status);
    return it == entries.end() ? nullptr : &*it;
}

std::expected<std::vector<Status>, Error> check_recorded(const ProjectRoot& root, std::span<const RecordedFile> files) {
    const std::vector<VerifyEntry> entries = check_files(root, files, {});
    if (const VerifyEntry* failed = first_unreadable(entries)) return std::unexpected(unreadable_error(root, *failed));
    std::vector<Status> statuses;
    statuses.reserve(entries.size());
    for (const VerifyEntry& entry : entries) statuses.push_back(entry.status);
    return statuses;
}

}  // namespace oskvel
