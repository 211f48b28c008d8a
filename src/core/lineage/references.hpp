// Who names an asset: for each asset id, the derivations that read or produced it and the
// evaluations that compared or preferred it, built once from a manifest. Nothing checks
// references when a manifest is loaded, so a hand-edited one may name ids that no asset has;
// those references are kept apart as dangling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/manifest/records.hpp"

namespace oskvel {

// How a derivation or an evaluation names an asset.
enum class Naming { Input, Output, Candidate, Preference };

// The records that name one asset, as indices into the manifest's lists, in manifest order,
// each record once per list even when it names the asset twice.
struct AssetUses {
    std::vector<std::size_t> input_of;      // derivations
    std::vector<std::size_t> output_of;     // derivations
    std::vector<std::size_t> candidate_of;  // evaluations
    std::vector<std::size_t> preferred_by;  // evaluations

    [[nodiscard]] bool empty() const {
        return input_of.empty() && output_of.empty() && candidate_of.empty() && preferred_by.empty();
    }
};

// A reference to an asset id that no asset of the manifest has.
struct DanglingReference {
    Naming naming;
    std::size_t record;  // index into derivations (Input, Output) or evaluations
    std::string asset_id;
    friend bool operator==(const DanglingReference&, const DanglingReference&) = default;
};

// The records in `uses` as a message names them, each once, derivations first, each list in
// manifest order: "derivation 'take1'", "evaluation 'a-vs-b'" (ids escaped).
[[nodiscard]] std::vector<std::string> describe_uses(const Manifest& manifest, const AssetUses& uses);

class References {
public:
    // Indexes `manifest`, which must outlive this object only for the call.
    explicit References(const Manifest& manifest);

    // The index of the asset with this id (the first, should a hand edit have doubled an id).
    [[nodiscard]] std::optional<std::size_t> asset(std::string_view id) const;

    // The records that name the asset with this id; empty when none does.
    [[nodiscard]] const AssetUses& uses(std::string_view id) const;

    // Every reference that names no asset: derivations first, in manifest order and within a
    // record in the order of its fields (inputs, outputs; candidates, preference).
    [[nodiscard]] const std::vector<DanglingReference>& dangling() const { return dangling_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> assets_;
    std::unordered_map<std::string, AssetUses, Hash, std::equal_to<>> uses_;
    std::vector<DanglingReference> dangling_;
};

}  // namespace oskvel
