// The project commands behind `init`, `add`, `verify` and `show`. Each takes the canonical
// project root first, returns its report or the error put into words, and never prints (apart
// from the lock's waiting notice).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"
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
    bool recursive = false;  // a directory among the paths is walked (walk_files)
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

enum class Status { Verified, Modified, Missing };

// What verify found for one asset or one evaluation's record file.
struct VerifyEntry {
    std::string id;
    std::string path;
    Status status;
};

struct VerifyReport {
    std::vector<VerifyEntry> assets;
    std::vector<VerifyEntry> records;
    // Set when the verification times could not be saved because the project cannot be
    // written at all (a read-only file system, no permission): the lock or the save failed
    // with this error. The statuses stand all the same.
    std::optional<IoError> stamps_not_saved;
    [[nodiscard]] bool all_verified() const;
};

using VerifyError = Error;

// Checks every asset and evaluation record, then stamps the verified assets. Taking the lock
// or saving fails with manifest_write_error, except when the project cannot be written at all:
// then the report comes back with `stamps_not_saved`.
[[nodiscard]] std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root,
                                                             Progress& progress = no_progress());

// ---- show -------------------------------------------------------------------------------

struct ShowOutput {
    std::string json;  // the manifest file's bytes as read
    std::string text;  // the overview, each line ending with a newline
};

[[nodiscard]] std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root);

// A JSON string as its bare text; any other value as compact JSON.
[[nodiscard]] std::string render_scalar(const json::Value& value);

}  // namespace oskvel
