// The files that a manifest records, found and checked beneath the project root: the root
// opened once, a stored path located and opened (or only looked at) beneath it, one file
// checked against what the manifest says of it, and many checked on all cores. Whatever
// re-reads recorded files goes through here: verify, status, trace --verify and export.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/sha256.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

// ---- the root and the stored paths beneath it ---------------------------------------------

// The project root resolved through the file system: "cannot read <root>: <error>" when it
// cannot be.
[[nodiscard]] std::expected<std::filesystem::path, Error> canonical_root(const std::filesystem::path& root);

// The project root opened once, for finding many stored paths beneath it.
struct ProjectRoot {
    std::filesystem::path given;      // as the caller named it, for messages
    std::filesystem::path canonical;  // for confining what the stored paths resolve to
    Fd dir;                           // where stored paths are resolved from
};

// Fails as canonical_root does, or with the same words when the root cannot be opened.
[[nodiscard]] std::expected<ProjectRoot, Error> open_project_root(const std::filesystem::path& root);

// A stored project path as a path relative to the root; empty parts (doubled or leading '/')
// add nothing.
[[nodiscard]] std::filesystem::path stored_location(std::string_view stored);

// The file that a stored path names, opened for reading, or nothing when it does not exist.
// A stored path is confined as a new one is: whatever resolves outside the root is an error,
// and the file outside is never opened. Fails as Io or Outside, never as NotFound.
[[nodiscard]] std::expected<std::optional<OpenFile>, ResolveError> open_stored(const ProjectRoot& root,
                                                                               const std::filesystem::path& rel);

// Why a stored path that open_stored or look_stored could not resolve is unreadable: the
// system's words, or "resolves outside the project root".
[[nodiscard]] std::string unreadable_reason(const ResolveError& e);

// What lies at a stored path, resolved as open_stored resolves it but only looked at (no
// permission to read the file is needed, and a FIFO is not opened): its metadata, or nothing
// when it does not exist.
[[nodiscard]] std::expected<std::optional<struct stat>, ResolveError> look_stored(const ProjectRoot& root,
                                                                                  const std::filesystem::path& rel);

// ---- one recorded file checked --------------------------------------------------------------

// Unreadable is found only where a run goes on past such a file; Skipped marks the files that
// a check did not reach (stopped, or out of time).
enum class Status { Verified, Modified, Missing, Unreadable, Skipped };

// "verified", "modified", "missing", "unreadable", "skipped"
[[nodiscard]] std::string_view status_name(Status status);

// What a check found for one asset's file or one record file, beside what the manifest says of
// it.
struct VerifyEntry {
    std::string id;    // the asset's id, or that of the record that names the record file
    std::string path;  // as stored
    Status status = Status::Skipped;
    std::string sha256{};                       // as stored
    std::optional<std::uint64_t> size{};        // as stored; a record file has none
    std::optional<std::uint64_t> found_size{};  // Modified: the file's length now
    std::optional<std::string> found_sha256{};  // Modified, when the file was hashed: its digest now
    std::string error{};                        // Unreadable: why, in the system's words
    // An asset with stored audio (a project with audio on), read as audio in the same read:
    // for Modified, whether the audio itself is identical (the same essence digest), when the
    // asset has an essence digest and the file could be read.
    std::optional<bool> audio_identical{};
    // What is wrong with the audio now: a FLAC STREAMINFO MD5 or a BWF MD5 chunk that does not
    // match, a frame that does not decode.
    std::optional<std::string> audio_fault{};
};

// A file that the manifest records with its digest: an asset's, an evaluation's comparison
// record, or a derivation's job record (the derivation must have one). Checked as an asset
// (digest and size) or as a record file (the digest of its exact bytes).
using RecordedFile = std::variant<const Asset*, const Evaluation*, const Derivation*>;

// Checks one file against the manifest, reading nothing else: safe to call from several
// threads at once. Never Skipped; Unreadable for every failure but a missing file (an asset
// that cannot be opened but whose length differs from the stored size is Modified, as its
// metadata shows). Each chunk hashed is told to `on_chunk`.
[[nodiscard]] VerifyEntry check_file(const ProjectRoot& root, RecordedFile file, const ChunkHashed& on_chunk = {});

// "cannot read <root joined with the stored path>: <error>" for an Unreadable entry.
[[nodiscard]] Error unreadable_error(const ProjectRoot& root, const VerifyEntry& entry);

// ---- many recorded files checked ------------------------------------------------------------

// How a check of many files goes on.
struct CheckPace {
    // Past an unreadable file; otherwise no further file is started once one was unreadable.
    bool keep_going = false;
    // No further file is started once this time has passed.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// Checks every file on all cores and returns an entry for each, in the order of `files`; a
// file that no check reached (see CheckPace) is Skipped. Indices are handed out in order, so
// when the run stopped at an unreadable file, every file before it was checked and the first
// Unreadable entry is that file's, whichever thread finished first. Each file checked, and
// each chunk hashed, is told to `progress`, which the caller has begun.
[[nodiscard]] std::vector<VerifyEntry> check_files(const ProjectRoot& root, std::span<const RecordedFile> files,
                                                   const CheckPace& pace, Progress& progress = no_progress());

// The first Unreadable entry, or nothing.
[[nodiscard]] const VerifyEntry* first_unreadable(std::span<const VerifyEntry> entries);

// check_files for the commands that look without stamping (trace --verify, export): Verified,
// Modified or Missing for each file. A file that cannot be read ends the check with the error
// of the first such file in order, as verify without --keep-going does.
[[nodiscard]] std::expected<std::vector<Status>, Error> check_recorded(const ProjectRoot& root,
                                                                       std::span<const RecordedFile> files);

}  // namespace oskvel
