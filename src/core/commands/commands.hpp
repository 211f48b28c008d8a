// The project commands behind `init`, `add`, `verify` and `show`. Each takes the canonical
// project root first, returns its report or its own error, and never prints (apart from the
// lock's waiting notice).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

// ---- init -------------------------------------------------------------------------------

namespace init_error {
struct AlreadyExists { std::filesystem::path manifest_path; };
struct Write { IoError error; };
}  // namespace init_error
using InitError = std::variant<init_error::AlreadyExists, init_error::Write>;
[[nodiscard]] std::string error_text(const InitError& e);

// Writes a fresh manifest; returns its path (root joined with the manifest file name).
[[nodiscard]] std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root,
                                                                  const std::string& name);

// ---- add --------------------------------------------------------------------------------

namespace add_error {
struct Load { LoadError error; };
struct AbsolutePath { std::filesystem::path path; };
struct OutsideRoot { std::filesystem::path path; };
struct NotFound { std::filesystem::path path; };
struct Read { std::filesystem::path path; IoError error; };
struct DuplicatePath { std::string path; std::string id; };
struct InvalidSlug { std::string label; std::string value; };
struct IdInUse { std::string id; };
struct Write { IoError error; };
struct NotUtf8 { std::filesystem::path path; };
struct OwnFile { std::filesystem::path path; };
}  // namespace add_error
using AddError = std::variant<add_error::Load, add_error::AbsolutePath, add_error::OutsideRoot,
                              add_error::NotFound, add_error::Read, add_error::DuplicatePath,
                              add_error::InvalidSlug, add_error::IdInUse, add_error::Write,
                              add_error::NotUtf8, add_error::OwnFile>;
[[nodiscard]] std::string error_text(const AddError& e);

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

namespace verify_error {
struct Load { LoadError error; };
struct Read { std::filesystem::path path; IoError error; };
struct Write { IoError error; };
struct OutsideRoot { std::filesystem::path path; };
}  // namespace verify_error
using VerifyError =
    std::variant<verify_error::Load, verify_error::Read, verify_error::Write, verify_error::OutsideRoot>;
[[nodiscard]] std::string error_text(const VerifyError& e);

// Checks every asset and evaluation record, then stamps the verified assets. Taking the lock
// or saving fails with the `Write` error, except when the project cannot be written at all:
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
