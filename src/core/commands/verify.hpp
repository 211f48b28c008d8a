// `verify`: which recorded files a run checks, the check itself (core/manifest/stored_files),
// and the verification times stamped on what still holds its recorded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/progress.hpp"
#include "core/team/shard.hpp"

namespace oskvel {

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
    // Keeps the assets and the evaluation records whose id falls in this share (see
    // core/team/shard.hpp), among those that the paths and the role keep.
    std::optional<Shard> shard{};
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
// selection by path or role that keeps no entry is an error (an age or a share may keep none).
// Without keep_going, the first unreadable entry in report order ends the run with
// unreadable_error and nothing is stamped. Taking the lock or saving fails with
// manifest_write_error, except when the project cannot be written at all: then the report
// comes back with `stamps_not_saved`.
[[nodiscard]] std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root,
                                                              const VerifyOptions& options = {},
                                                              Progress& progress = no_progress());

}  // namespace oskvel
