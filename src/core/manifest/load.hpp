// Loading the manifest file of a project root: a fixed pipeline of checks, each with its
// own message, stopping at the first that fails.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

// Commands that load the manifest show a failure to load it unchanged.
using LoadError = Error;

struct LoadedManifest {
    std::string bytes;  // the file exactly as read
    Manifest manifest;
};

[[nodiscard]] std::filesystem::path manifest_path(const std::filesystem::path& root);

// "<root> is not an oskvel project; expected a manifest at ...": the root holds no manifest.
[[nodiscard]] LoadError not_a_project(const std::filesystem::path& root);

// The check a command makes before any other: not_a_project unless something stands at the
// manifest's path (what it is, and whether it loads, the load itself finds out).
[[nodiscard]] std::expected<void, LoadError> require_project(const std::filesystem::path& root);

// A manifest too large for the memory at hand fails as a read of the file with ENOMEM.
[[nodiscard]] std::expected<LoadedManifest, LoadError> load_manifest(const std::filesystem::path& root);

// The steps of load_manifest after the file is read: parse, schema identifier, decoding and
// extension keys. The bytes come back unchanged in the result.
[[nodiscard]] std::expected<LoadedManifest, LoadError> load_manifest_from_bytes(std::string bytes);

// The same, keeping only the records: the bytes are released before it returns, once the
// records have been decoded from them.
[[nodiscard]] std::expected<Manifest, LoadError> load_records(const std::filesystem::path& root);

// Records loaded for a first look without the lock, with the SHA-256 of the bytes they came
// from: a change begun later takes them again when the manifest still holds those bytes, so
// that a command that looks first parses a large manifest once.
struct RecordsSeen {
    Manifest manifest;
    std::string sha256;
};
[[nodiscard]] std::expected<RecordsSeen, LoadError> load_records_seen(const std::filesystem::path& root);

// The records of the manifest as it is now: those of `seen` when its bytes are the same, else
// the file's, decoded as load_records does and failing as it does.
[[nodiscard]] std::expected<Manifest, LoadError> load_records_again(const std::filesystem::path& root,
                                                                    RecordsSeen seen);

// Fails with the first key of `ext` (in its order) that is not a namespace slug.
[[nodiscard]] std::expected<void, LoadError> check_ext(const std::string& owner, const std::optional<ExtMap>& ext);

}  // namespace oskvel
