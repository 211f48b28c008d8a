// `status`: what differs between the manifest and the files under the root, by a look at
// their metadata. Nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/io_error.hpp"

namespace oskvel {

// What status found for one file.
enum class Finding {
    Unregistered,  // a file under the root that no asset names
    Missing,       // an asset whose file is gone
    Modified,      // an asset whose file has another size, or is no regular file
    Moved,         // a missing asset whose bytes were found in an unregistered file
    Ambiguous,     // a missing asset whose bytes are in several files, or are another's too
    Outside,       // an asset whose stored path resolves outside the root: not looked at
};

struct StatusEntry {
    Finding finding;
    std::string id;  // the asset's; empty for Unregistered
    // The stored path; for Unregistered the file's path below the root as the bytes on disk,
    // which need not be UTF-8.
    std::string path;
    // Moved: the project path of the file that holds the asset's bytes now.
    std::string new_path;
    // Modified: the size on disk, when the file is a regular one.
    std::optional<std::uint64_t> size_found;
    // Ambiguous: the unregistered files that hold the asset's bytes, in walk order, and how many
    // missing assets (this one among them) have those bytes.
    std::vector<std::string> candidates{};
    std::size_t assets_alike = 0;
};

// A derivation's or an evaluation's reference to an asset id that no asset has.
struct DanglingName {
    std::string_view record_kind;  // "derivation" or "evaluation"
    std::string record;            // its id
    std::string asset;             // the id named
};

struct StatusReport {
    // Findings for the registered assets in manifest order, then the unregistered files in
    // walk order (project paths sorted byte by byte).
    std::vector<StatusEntry> entries;
    // Each record and id once, derivations first, in manifest order.
    std::vector<DanglingName> dangling;
    // Folders under the root that could not be listed (their paths as the bytes on disk), with
    // what the system said; the look went on without them.
    std::vector<std::pair<std::string, IoError>> unlisted;
};

// Compares the manifest with the files under the root, reading metadata only: the registered
// files that are missing or have another size, and the files that are not registered
// (dot-entries, symbolic links, the tool's own files, the imported job and comparison records
// and the folders that hold another project left out). Every folder is opened below the root
// following no link, and a stored path is resolved beneath the root as verify resolves it. The
// only files read are unregistered ones of the size of a missing asset: one holding exactly its
// bytes is reported as where that asset moved, when no other file and no other missing asset
// has those bytes. No lock is taken and nothing is written.
[[nodiscard]] std::expected<StatusReport, Error> project_status(const std::filesystem::path& root);

}  // namespace oskvel
