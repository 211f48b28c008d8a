#include "core/exports/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

namespace {

namespace fs = std::filesystem;

// Each format: its name, its words in the help, whether the records go as files of their own,
// and its writer, which lives in a file of its own.
constexpr ExportFormat FORMATS[] = {
    {"sha256sum", "a checksum list", true, [](const ExportSource& s) { return sha256sum_list(s.files); }},
    {"prov-json", "W3C PROV", false, [](const ExportSource& s) { return prov_json(s.loaded.manifest); }},
    {"bagit", "a BagIt bag", true, nullptr,
     [](const ExportSource& s, const fs::path& target, const fs::path& shown, const ExportOptions& options) {
         return write_bag(s.root, s.loaded, s.files, target, shown, options);
     }},
};

}  // namespace

std::span<const ExportFormat> export_formats() { return FORMATS; }

std::vector<PayloadFile> payload_files(const Manifest& manifest) {
    std::vector<PayloadFile> files;
    files.reserve(manifest.assets.size() + manifest.derivations.size() + manifest.evaluations.size());
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view stored, std::string_view sha256, std::optional<std::uint64_t> size) {
        std::filesystem::path location = stored_location(stored);
        if (seen.insert(location.native()).second) files.push_back({stored, sha256, size, std::move(location)});
    };
    for (const Asset& a : manifest.assets) add(a.path, a.sha256, a.size);
    for (const Derivation& d : manifest.derivations) {
        if (d.job) add(d.job->path, d.job->sha256, std::nullopt);
    }
    for (const Evaluation& e : manifest.evaluations) add(e.record.path, e.record.sha256, std::nullopt);
    return files;
}

namespace {

// What verify checks, checked the same way, and the job records besides: every file that the
// hand-over names with its digest.
std::expected<void, Error> reverify(const ProjectRoot& root, const Manifest& m) {
    std::vector<RecordedFile> recorded;
    recorded.reserve(m.assets.size() + m.derivations.size() + m.evaluations.size());
    for (const Asset& a : m.assets) recorded.emplace_back(&a);
    for (const Derivation& d : m.derivations) {
        if (d.job) recorded.emplace_back(&d);
    }
    for (const Evaluation& e : m.evaluations) recorded.emplace_back(&e);
    TRY_ASSIGN(const std::vector<Status> statuses, check_recorded(root, recorded));
    const auto modified = std::ranges::count(statuses, Status::Modified);
    const auto missing = std::ranges::count(statuses, Status::Missing);
    if (modified == 0 && missing == 0) return {};
    return fail("export refused: {} modified, {} missing; run verify for the details", modified, missing);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the file `found` is to the project, when the project records it: its own file, an
// asset's file, a job record or a comparison record. Compared by identity, so that no other
// spelling, link or second hard link of a recorded file gets past.
std::optional<std::string> recorded_as(const ProjectRoot& root, const Manifest& m, const struct stat& found) {
    auto is = [&](const fs::path& rel) {
        struct stat st {};
        return ::fstatat(root.dir.get(), rel.c_str(), &st, 0) == 0 && same_file(st, found);
    };
    for (const std::string_view own : {MANIFEST_FILE, LOCK_FILE}) {
        if (is(fs::path(own))) return std::string("the project's own file");
    }
    for (const Asset& a : m.assets) {
        if (is(stored_location(a.path))) return "the file of asset " + escape_controls(a.id);
    }
    for (const Derivation& d : m.derivations) {
        if (d.job && is(stored_location(d.job->path))) return "the job record of derivation " + escape_controls(d.id);
    }
    for (const Evaluation& e : m.evaluations) {
        if (is(stored_location(e.record.path))) {
            return "the comparison record of evaluation " + escape_controls(e.id);
        }
    }
    return std::nullopt;
}

// How a single-file document reaches its output.
enum class Delivery { Replace, Stream };

bool is_stream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

// Decides, before anything is read or written, whether and how the output may be written.
std::expected<Delivery, Error> check_output(const ProjectRoot& root, const Manifest& m, const fs::path& target,
                                            const fs::path& shown, bool bag) {
    const fs::path dir = parent_directory(target);
    // The tool's own files by name too, which need not exist yet (the lock, a save's temporary).
    if (auto where = canonicalize(dir);
        where && *where == root.canonical && is_project_file(target.filename().native())) {
        return fail("export refused: {} is the project's own file", display_path(shown));
    }
    struct stat found {};
    if (::stat(target.c_str(), &found) == 0) {
        if (auto what = recorded_as(root, m, found)) {
            return fail("export refused: {} is {}", display_path(shown), *what);
        }
    }
    if (bag) return Delivery::Replace;  // a bag is only ever created new

    struct stat here {};
    if (::lstat(target.c_str(), &here) != 0) {
        if (errno == ENOENT) return Delivery::Replace;
        return fail("cannot write {}: {}", display_path(shown), IoError::from_errno().text());
    }
    if (S_ISREG(here.st_mode)) return Delivery::Replace;
    if (S_ISDIR(here.st_mode)) return fail("cannot write {}: {}", display_path(shown), IoError{EISDIR}.text());
    if (is_stream(here.st_mode)) return Delivery::Stream;
    if (S_ISLNK(here.st_mode)) {
        // Followed only to a stream, as /dev/stdout leads to a pipe or a terminal: a link to a
        // file may have been planted to lead the output elsewhere.
        if (::stat(target.c_str(), &found) == 0 && is_stream(found.st_mode)) return Delivery::Stream;
        return fail("export refused: {} is a symbolic link; give the path of the file itself", display_path(shown));
    }
    return fail("export refused: {} is a block device, not a file or a stream", display_path(shown));
}

// Replaces the file at `target` with `bytes` through a temporary file beside it, whose name is
// short whatever the target's (a name may take all of NAME_MAX); on any failure the temporary
// file is removed, so nothing half-written is left.
std::expected<void, Error> replace_document(const fs::path& target, const fs::path& shown, std::string_view bytes) {
    const fs::path temporary = parent_directory(target) / (".oskvel-export." + new_ulid() + ".tmp");
    if (auto replaced = replace_file(target, temporary, bytes); !replaced) {
        (void)::unlink(temporary.c_str());
        return fail("cannot write {}: {}", display_path(shown), replaced.error().text());
    }
    return {};
}

// Writes `bytes` to the FIFO or character device at `target`, which is kept as it is. Opening a
// FIFO waits for a reader, as any writer's does.
std::expected<void, Error> stream_document(const fs::path& target, const fs::path& shown, std::string_view bytes) {
    auto failed = [&](const IoError& e) { return fail("cannot write {}: {}", display_path(shown), e.text()); };
    Fd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) return failed(IoError::from_errno());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(IoError::from_errno());
    if (!is_stream(st.st_mode)) {
        return fail("export refused: {} changed while it was opened; it is no longer a stream", display_path(shown));
    }
    if (auto w = write_all(fd.get(), bytes); !w) return failed(w.error());
    if (auto c = fd.close(); !c) return failed(c.error());
    return {};
}

// The path without trailing slashes: "bag/" names the directory "bag" that is to be made.
fs::path without_trailing_slashes(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::expected<ExportReport, Error> export_project(const fs::path& root, const ExportFormat& format,
                                                  const std::optional<fs::path>& output, const ExportOptions& options) {
    const bool bag = format.directory != nullptr;
    if (bag && !output) {
        return fail("a bag is a directory: give it a path with --output, not -");
    }
    TRY_ASSIGN(const LoadedManifest loaded, load_manifest(root));
    TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
    const fs::path target = !output ? fs::path() : bag ? without_trailing_slashes(root / *output) : root / *output;
    Delivery delivery = Delivery::Replace;
    if (output) {
        // A file cannot be made at a path that ends in a slash, which names a directory.
        if (!bag && output->native().ends_with('/')) {
            return fail("cannot write {}: {}", display_path(*output), IoError{EISDIR}.text());
        }
        TRY_ASSIGN(delivery, check_output(where, loaded.manifest, target, *output, bag));
    }
    TRY(reverify(where, loaded.manifest));

    ExportReport report;
    const std::vector<PayloadFile> files = payload_files(loaded.manifest);
    report.assets = static_cast<std::size_t>(std::ranges::count_if(files, [](const auto& f) { return !f.record(); }));
    if (format.record_files) report.records = files.size() - report.assets;

    const ExportSource source{where, loaded, files};
    if (bag) {
        TRY(format.directory(source, target, *output, options));
        return report;
    }
    std::string document = format.document(source);
    if (!output) {
        report.document = std::move(document);
        return report;
    }
    if (delivery == Delivery::Stream) {
        TRY(stream_document(target, *output, document));
    } else {
        TRY(replace_document(target, *output, document));
    }
    return report;
}

}  // namespace oskvel
