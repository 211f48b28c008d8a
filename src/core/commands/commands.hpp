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

namespace oskvel {

// ---- init -------------------------------------------------------------------------------

using InitError = Error;

// Writes a fresh manifest; returns its path (root joined with the manifest file name).
[[nodiscard]] std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root,
                                                                   const std::string& name);

// ---- add --------------------------------------------------------------------------------

using AddError = Error;

[[nodiscard]] std::expected<Asset, AddError> add(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 const std::optional<std::string>& id, const std::string& role);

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
[[nodiscard]] std::expected<VerifyReport, VerifyError> verify(const std::filesystem::path& root);

// ---- show -------------------------------------------------------------------------------

struct ShowOutput {
    std::string json;  // the manifest file's bytes as read
    std::string text;  // the overview, each line ending with a newline
};

[[nodiscard]] std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root);

// A JSON string as its bare text; any other value as compact JSON.
[[nodiscard]] std::string render_scalar(const json::Value& value);

}  // namespace oskvel
