/*
 * Indexes a manifest in one pass: a map from asset id to its index, and for each asset id that a
 * record names, the derivations and evaluations naming it, by list. A reference to an id that no
 * asset has goes to the dangling list instead of the map. Lookups take a string_view without
 * building a string, because the hash is transparent and the equality is std::equal_to<>.
 * describe_uses turns one AssetUses into the phrases a message shows.
 */
#include "core/lineage/references.hpp"

#include <algorithm>
#include <iterator>

#include "base/format.hpp"
#include "base/text.hpp"

namespace oskvel {

// std::ranges::set_union needs sorted lists, and the constructor fills each list in ascending
// record order. An index in both lists comes out once: input_of {1, 3} and output_of {3, 4} give
// {1, 3, 4}, so derivation 3 is named once.
std::vector<std::string> describe_uses(const Manifest& manifest, const AssetUses& uses) {
    // A record may name the asset in both of its lists; it is named once, at its place.
    auto merged = [](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
        std::vector<std::size_t> all;
        std::ranges::set_union(a, b, std::back_inserter(all));
        return all;
    };
    std::vector<std::string> out;
    for (std::size_t d : merged(uses.input_of, uses.output_of)) {
        out.push_back(compose("derivation '{}'", escape_controls(manifest.derivations[d].id)));
    }
    for (std::size_t e : merged(uses.candidate_of, uses.preferred_by)) {
        out.push_back(compose("evaluation '{}'", escape_controls(manifest.evaluations[e].id)));
    }
    return out;
}

References::References(const Manifest& manifest) {
    assets_.reserve(manifest.assets.size());
    // try_emplace leaves an existing entry alone, so a doubled id keeps the index of its first
    // asset.
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) assets_.try_emplace(manifest.assets[i].id, i);

    // Every unknown occurrence is recorded, so a record naming a missing id twice gives two
    // dangling entries.
    auto note = [&](Naming naming, std::size_t record, const std::string& id,
                    std::vector<std::size_t> AssetUses::*list) {
        if (!assets_.contains(id)) {
            dangling_.push_back({naming, record, id});
            return;
        }
        auto& records = uses_[id].*list;
        // Records are visited in ascending order and each record's ids one after another, so a
        // repeat can only be the last entry. Inputs {"x", "x"} of derivation 2 put 2 into input_of
        // of "x" once.
        if (records.empty() || records.back() != record) records.push_back(record);
    };
    for (std::size_t d = 0; d < manifest.derivations.size(); ++d) {
        const Derivation& derivation = manifest.derivations[d];
        for (const auto& id : derivation.inputs) note(Naming::Input, d, id, &AssetUses::input_of);
        for (const auto& id : derivation.outputs) note(Naming::Output, d, id, &AssetUses::output_of);
    }
    for (std::size_t e = 0; e < manifest.evaluations.size(); ++e) {
        const Evaluation& evaluation = manifest.evaluations[e];
        for (const auto& id : evaluation.candidates) note(Naming::Candidate, e, id, &AssetUses::candidate_of);
        if (evaluation.preference) note(Naming::Preference, e, *evaluation.preference, &AssetUses::preferred_by);
    }
}

std::optional<std::size_t> References::asset(std::string_view id) const {
    auto it = assets_.find(id);
    if (it == assets_.end()) return std::nullopt;
    return it->second;
}

const AssetUses& References::uses(std::string_view id) const {
    // A static empty value lets an id that nothing names still get a reference that outlives the
    // call.
    static const AssetUses none;
    auto it = uses_.find(id);
    return it == uses_.end() ? none : it->second;
}

}  // namespace oskvel
