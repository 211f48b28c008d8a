// Records that newer ones replaced: an asset whose file was made again, a derivation whose run
// was repeated. The older record stays in the manifest as history (what was made, used and
// judged) and names its successor in its own ext object:
//   "oskvel": { "superseded": { "by": "<id>", "at": "<UTC time>" } }
// A superseded asset's file is no longer expected on disk, and its path is no longer its own:
// the successor may live at the same path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/manifest/records.hpp"

namespace oskvel {

namespace json {
class Writer;
}

inline constexpr std::string_view SUPERSEDED_MEMBER = "superseded";

struct Supersession {
    std::string by;  // the id of the newer record of the same kind
    std::string at;  // when it was recorded; empty when a hand edit left it out
};

// The record's supersession, or nothing when it is current. A member of another form (a hand
// edit) still counts as superseded, with what could be read of it.
[[nodiscard]] std::optional<Supersession> supersession(const std::optional<ExtMap>& ext);

[[nodiscard]] inline bool is_superseded(const Asset& asset) { return supersession(asset.ext).has_value(); }
[[nodiscard]] inline bool is_superseded(const Derivation& d) { return supersession(d.ext).has_value(); }

// The member "superseded": {"by", "at"} of the JSON outputs, when the record is superseded;
// nothing otherwise.
void write_supersession(json::Writer& w, const std::optional<ExtMap>& ext);

// Marks the record superseded by `by` at `at`, the user's ext keys kept as they are.
void mark_superseded(std::optional<ExtMap>& ext, const std::string& by, const std::string& at);

// Who superseded whom, read once from a manifest: for each id, the records of its kind that it
// superseded directly, in manifest order.
class Successions {
public:
    explicit Successions(const Manifest& manifest);

    [[nodiscard]] const std::vector<std::string>& asset_predecessors(std::string_view id) const;
    [[nodiscard]] const std::vector<std::string>& derivation_predecessors(std::string_view id) const;

private:
    using Map = std::unordered_map<std::string, std::vector<std::string>>;
    static const std::vector<std::string>& find(const Map& map, std::string_view id);
    Map assets_;
    Map derivations_;
};

}  // namespace oskvel
