// Where one asset came from and where it went: the derivations that made it, back to assets
// that nothing made; the derivations that used it and what they made, onwards; and the
// evaluations it took part in. Read-only: the manifest is loaded without the lock and never
// written, and a re-hash of the files on the way stamps nothing.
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
#include "core/lineage/references.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

// The index of an asset that a reference names but no asset of the manifest has.
inline constexpr std::size_t NO_ASSET = SIZE_MAX;

// One line of a chain, in the order of a walk that shows each node before what follows from
// it. Depth 0 holds the derivations that made (upstream) or used (downstream) the traced
// asset; depth 1 their inputs (outputs); depth 2 the derivations of those, and so on.
struct ChainStep {
    bool derivation = false;  // else an asset
    std::size_t depth = 0;
    std::size_t index = 0;  // into the manifest's derivations or assets; NO_ASSET when dangling
    // A derivation met before in this walk: not followed again, so that a cycle that a hand
    // edit made ends here.
    bool repeated = false;
    std::string dangling;  // the id that names no asset, when index is NO_ASSET
};

// What a re-hash found for each file on the chain; entries for files off the chain are empty.
struct ChainChecks {
    std::vector<std::optional<Status>> assets;   // by asset index
    std::vector<std::optional<Status>> jobs;     // by derivation index: its job record
    std::vector<std::optional<Status>> records;  // by evaluation index: its comparison record
    std::size_t verified = 0;
    std::size_t modified = 0;
    std::size_t missing = 0;
    [[nodiscard]] bool all_verified() const { return modified == 0 && missing == 0; }
};

struct Trace {
    Manifest manifest;
    std::size_t asset = 0;  // the traced asset
    std::vector<ChainStep> upstream;
    std::vector<ChainStep> downstream;
    std::vector<std::size_t> evaluations;  // where the asset is a candidate or the preference
    std::optional<ChainChecks> checks;     // with a re-hash

    // The distinct derivations of a chain (its steps that are not repeats).
    [[nodiscard]] static std::size_t derivation_count(const std::vector<ChainStep>& chain);
};

// The chains of the asset that `name` names (its id or stored path) in the loaded `manifest`.
[[nodiscard]] std::expected<Trace, Error> trace_asset(Manifest manifest, std::string_view name);

// The trace of the project at `root`; with `verify`, every file on it is re-hashed as well.
[[nodiscard]] std::expected<Trace, Error> trace(const std::filesystem::path& root, std::string_view name, bool verify);

// The trace as an indented report, each line ending with a newline.
[[nodiscard]] std::string trace_text(const Trace& trace);

// The trace as one pretty JSON document, ending with a newline.
[[nodiscard]] std::string trace_json(const Trace& trace);

}  // namespace oskvel
