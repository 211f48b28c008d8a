// Keeping the record in step with the files as a project lives on: a look at what differs
// (status), and the changes that follow files that moved (relocate) or changed (update), and
// take back what should not have been recorded (remove). None of them touches a user's file;
// the changing ones rewrite only the manifest, all or nothing, and refuse whatever would leave
// a derivation or an evaluation naming an asset that is gone or holds other bytes.
#pragma once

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
#include "core/lineage/references.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

// ---- status -----------------------------------------------------------------------------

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

// ---- relocate ---------------------------------------------------------------------------

struct Relocated {
    std::string id;
    std::string old_path;
    std::string new_path;
};

// Records that the file of `asset` (an id or a stored path) now lies at `new_path`, typed
// relative to the root. The file there must be confined to the root, registered as no asset,
// and hold exactly the recorded bytes (digest and size); only the asset's path changes.
[[nodiscard]] std::expected<Relocated, Error> relocate(const std::filesystem::path& root, const std::string& asset,
                                                       const std::filesystem::path& new_path);

// ---- update -----------------------------------------------------------------------------

struct UpdatedAsset {
    Asset asset;           // as recorded now
    bool changed = false;  // false: the file still held the recorded bytes, nothing was written
};

// Re-hashes the files of the named assets and records their digest and size; a changed asset
// loses its verification time, which vouched for the old bytes. Refused for an asset that a
// derivation or an evaluation names: those records speak of the old bytes. The manifest is
// written only when some asset changed. Results come in the order the assets were named. The
// hashing is told to `progress`.
[[nodiscard]] std::expected<std::vector<UpdatedAsset>, Error> update(const std::filesystem::path& root,
                                                                     const std::vector<std::string>& assets,
                                                                     Progress& progress = no_progress());

// ---- remove -----------------------------------------------------------------------------

struct RemoveRequest {
    std::vector<std::string> assets;  // ids or stored paths
    std::vector<std::string> derivations;
    std::vector<std::string> evaluations;
};

struct Removed {
    std::vector<std::string> derivations;
    std::vector<std::string> evaluations;
    std::vector<Asset> assets;
};

// Removes the named records from the manifest in one change: derivations and evaluations by
// id, then assets, each of which nothing left may name. Files are never touched.
[[nodiscard]] std::expected<Removed, Error> remove_records(const std::filesystem::path& root,
                                                           const RemoveRequest& request);

}  // namespace oskvel
