// Loading the manifest file of a project root: a fixed pipeline of checks, each with its
// own message, stopping at the first that fails.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/io_error.hpp"
#include "core/manifest/records.hpp"
#include "json/reader.hpp"

namespace oskvel {

namespace load_error {
struct NotAProject { std::filesystem::path root; };
struct Read { std::filesystem::path manifest_path; IoError error; };
struct Json { json::ParseError error; };
struct Schema { std::optional<std::string> found; };
struct Structure { std::string detail; };
struct ExtKey { std::string owner; std::string key; };
}  // namespace load_error

using LoadError = std::variant<load_error::NotAProject, load_error::Read, load_error::Json,
                               load_error::Schema, load_error::Structure, load_error::ExtKey>;

[[nodiscard]] std::string error_text(const LoadError& e);

struct LoadedManifest {
    std::string bytes;  // the file exactly as read
    Manifest manifest;
};

[[nodiscard]] std::filesystem::path manifest_path(const std::filesystem::path& root);

// A manifest too large for the memory at hand is a `Read` error with ENOMEM.
[[nodiscard]] std::expected<LoadedManifest, LoadError> load_manifest(const std::filesystem::path& root);

// The steps of load_manifest after the file is read: parse, schema identifier, decoding and
// extension keys. The bytes come back unchanged in the result.
[[nodiscard]] std::expected<LoadedManifest, LoadError> load_manifest_from_bytes(std::string bytes);

// The same, keeping only the records: the bytes are released before it returns, once the
// records have been decoded from them.
[[nodiscard]] std::expected<Manifest, LoadError> load_records(const std::filesystem::path& root);

// Fails with the first key of `ext` (in its order) that is not a namespace slug.
[[nodiscard]] std::expected<void, LoadError> check_ext(const std::string& owner, const std::optional<ExtMap>& ext);

}  // namespace oskvel
