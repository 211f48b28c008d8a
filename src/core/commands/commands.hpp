// The project commands behind `init`, `add`, `verify` and `show`. Each takes the canonical
// project root first, returns its report or the error put into words, and never prints (apart
// from the lock's waiting notice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/progress.hpp"

namespace oskvel {

// ---- init -------------------------------------------------------------------------------

using InitError = Error;

// Writes a fresh manifest; returns its path (root joined with the manifest file name).
[[nodiscard]] std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root,
                                                                   const std::string& name);

// ---- add --------------------------------------------------------------------------------

using AddError = Error;

[[nodiscard]] std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 const std::optional<std::string>& id, const std::string& role,
                                                 Progress& progress = no_progress());

// What to register in one go: paths as typed (relative to the root), in order.
struct AddRequest {
    std::vector<std::filesystem::path> paths;
    bool recursive = false;         // a directory among the paths is walked (walk_files)
    std::optional<std::string> id;  // only when the paths name exactly one file
    std::string role;
};

struct AddManyReport {
    std::vector<Asset> added;            // the new assets, in the order of the paths
    std::size_t already_registered = 0;  // files found by the walk that are registered as they are
};

// Registers every file the paths name, all or nothing, with one lock and one save. Each file
// is checked and hashed as add() does it, all before the lock and on all cores; the error is
// the one add() would give for the first file that fails, in order. A typed path that is
// already registered is refused as add() refuses it; a file found by the walk that is
// registered with the same digest and size is skipped, one whose contents changed is refused.
// A file named twice counts once.
[[nodiscard]] std::expected<AddManyReport, AddError> add_many(const std::filesystem::path& root,
                                                              const AddRequest& request,
                                                              Progress& progress = no_progress());

// ---- verify -----------------------------------------------------------------------------

struct VerifyReport {
    std::vector<VerifyEntry> assets;
    std::vector<VerifyEntry> records;
    // Set when the verification times could not be saved because the project cannot be
    // written at all (a read-only file system, no permission): the lock or the save failed
    // with this error. The statuses stand all the same.
    std::optional<IoError> stamps_not_saved{};
    std::size_t stamped = 0;                  // assets whose last_verified this run set and saved
    std::optional<std::string> stamped_at{};  // the timestamp they got, when any was saved
    // True when no entry that was checked failed: a skipped entry is no failure.
    [[nodiscard]] bool all_verified() const;
    // Entries of both lists with this status.
    [[nodiscard]] std::size_t count(Status status) const;
};

using VerifyError = Error;

// Which entries a run checks; left as it is, every asset and every evaluation record.
struct VerifySelection {
    // Paths typed on the command line (see typed_project_path): an entry is kept when its
    // stored path is one of them or lies below one. Empty: no entry is left out by its path.
    std::vector<std::filesystem::path> paths{};
    // Keeps the assets of this role; with a role, no record is kept.
    std::optional<std::string> role{};
    // Seconds: keeps the assets whose last_verified is absent, not a timestamp, or older than
    // this much before now, and those whose file, by its metadata, changed since that stamp
    // (gone, resized, no regular file, a change time not before it, or resolving outside).
    // Records, which are never stamped, are kept.
    std::optional<std::int64_t> older_than{};
};

struct VerifyOptions {
    VerifySelection selection{};
    // An unreadable file (no permission, an I/O error, no regular file, a stored path that
    // leads out of the root) becomes an Unreadable entry instead of ending the run.
    bool keep_going = false;
    // False: no lock is taken and nothing is written; the report is the same, with no stamps.
    bool stamp = true;
    // Seconds: once this much time has passed since the run began, no further file is
    // started, and the entries not reached are Skipped.
    std::optional<std::int64_t> max_duration{};
};

// Checks the selected assets and evaluation records, then stamps the verified assets. A
// selection by path or role that keeps no entry is an error (an age alone may keep none).
// Without keep_going, the first unreadable entry in report order ends the run with
// unreadable_error and nothing is stamped. Taking the lock or saving fails with
// manifest_write_error, except when the project cannot be written at all: then the report
// comes back with `stamps_not_saved`.
[[nodiscard]] std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root,
                                                              const VerifyOptions& options = {},
                                                              Progress& progress = no_progress());

// ---- show -------------------------------------------------------------------------------

struct ShowOutput {
    std::string json;  // the manifest file's bytes as read
    std::string text;  // the overview, each line ending with a newline
};

[[nodiscard]] std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root);

}  // namespace oskvel
