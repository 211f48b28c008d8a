// The merge conflicts that wait to be settled, kept in the manifest itself (the member
// `conflicts` of the manifest's own `ext.oskvel` object), so that the manifest a conflicted merge
// leaves behind loads in every command and every reader of its format.
//
// The manifest holds our side of each record in conflict; each conflict keeps, per record, the
// common ancestor's version and the version that settling with their side gives (null where
// that side has no such record):
//
//   {"reasons": ["asset 'drums' changed on both sides: role (ours 'stem', theirs 'reference')"],
//    "records": [{"kind": "asset", "id": "drums", "base": {...}, "theirs": {...}}]}
//
// The project's own fields and the manifest's `ext` are one record of kind "project", without
// an id, whose versions are {"project": {...}, "ext": {...}}.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest/records.hpp"
#include "json/value.hpp"

namespace oskvel {

inline constexpr std::string_view CONFLICTS_MEMBER = "conflicts";

struct ConflictRecord {
    std::string kind;  // "project", "asset", "derivation" or "evaluation"
    std::string id;    // empty for the project
    std::optional<json::Value> base;
    std::optional<json::Value> theirs;
    friend bool operator==(const ConflictRecord&, const ConflictRecord&) = default;
};

struct Conflict {
    std::vector<std::string> reasons;  // what differs, one line each, not yet escaped
    std::vector<ConflictRecord> records;
    friend bool operator==(const Conflict&, const Conflict&) = default;
};

// How a conflict names a record to the user: "asset 'drums'", or "the project".
[[nodiscard]] std::string record_label(const ConflictRecord& record);

// The conflicts waiting in `manifest`; an error says what is malformed about them.
[[nodiscard]] std::expected<std::vector<Conflict>, std::string> pending_conflicts(const Manifest& manifest);

// The stored list itself, when there is one.
[[nodiscard]] const json::Value* pending_conflicts_value(const std::optional<ExtMap>& manifest_ext);

[[nodiscard]] json::Value conflict_value(const Conflict& conflict);

// Replaces the stored list with `conflicts`. An empty list removes the member, and our object and
// the manifest's `ext` when nothing else is left in them, so that a manifest whose conflicts are
// all settled is written as if there had been none.
void store_conflicts(std::optional<ExtMap>& manifest_ext, json::Array conflicts);

// The manifest's `ext` without the stored list: what the merge takes as the project's fields.
[[nodiscard]] std::optional<ExtMap> without_conflicts(const std::optional<ExtMap>& manifest_ext);

}  // namespace oskvel
