// The records of a manifest seen field by field, as a merge, a diff and the integrity check take
// them: a table of each kind's fields, the entries of an `ext` map (our own `oskvel` member
// taken member by member, as each is one feature's state), and what a record names.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest/own_ext.hpp"
#include "core/manifest/records.hpp"
#include "json/value.hpp"

namespace oskvel {

enum class RecordKind { Asset, Derivation, Evaluation };

// "asset", "derivation", "evaluation".
[[nodiscard]] std::string_view kind_name(RecordKind kind);

// One field of a record of type R, besides its id and its `ext` map.
template <class R>
struct Field {
    std::string_view name;
    bool (*same)(const R& a, const R& b);
    void (*take)(R& to, const R& from);
    // The field's value; none when the record has no such member.
    std::optional<json::Value> (*value)(const R& record);
};

[[nodiscard]] std::span<const Field<Project>> fields_of(const Project*);
[[nodiscard]] std::span<const Field<Asset>> fields_of(const Asset*);
[[nodiscard]] std::span<const Field<Derivation>> fields_of(const Derivation*);
[[nodiscard]] std::span<const Field<Evaluation>> fields_of(const Evaluation*);

template <class R>
[[nodiscard]] std::span<const Field<R>> fields() {
    return fields_of(static_cast<const R*>(nullptr));
}

// One entry of an `ext` map: "ext.<key>" for a key of another tool, "ext.oskvel.<member>" for
// a member of ours (or "ext.oskvel" when what stands there is no object).
struct ExtEntry {
    std::string name;
    const json::Value* value;
};

[[nodiscard]] std::vector<ExtEntry> ext_entries(const std::optional<ExtMap>& ext);

// The map that holds `entries` (as ext_entries gives them, in that order): our members are
// gathered into one object at the place of the first of them. None when there is no entry.
[[nodiscard]] std::optional<ExtMap> ext_from_entries(const std::vector<std::pair<std::string, json::Value>>& entries);

// The record's supersession, when it has one: `ext.oskvel.superseded.by`, if a text.
[[nodiscard]] std::optional<std::string_view> superseded_by(const std::optional<ExtMap>& ext);

// What a record names: the kind and id of another record, and how it names it ("input",
// "output", "candidate", "preference", "superseded.by").
struct Reference {
    RecordKind kind;
    std::string_view id;
    std::string_view as;
};

template <class Visit>
void for_each_reference(const Asset& a, Visit&& visit) {
    if (auto by = superseded_by(a.ext)) visit(Reference{RecordKind::Asset, *by, "superseded.by"});
}

template <class Visit>
void for_each_reference(const Derivation& d, Visit&& visit) {
    for (const std::string& id : d.inputs) visit(Reference{RecordKind::Asset, id, "input"});
    for (const std::string& id : d.outputs) visit(Reference{RecordKind::Asset, id, "output"});
    if (auto by = superseded_by(d.ext)) visit(Reference{RecordKind::Derivation, *by, "superseded.by"});
}

template <class Visit>
void for_each_reference(const Evaluation& e, Visit&& visit) {
    for (const std::string& id : e.candidates) visit(Reference{RecordKind::Asset, id, "candidate"});
    if (e.preference) visit(Reference{RecordKind::Asset, *e.preference, "preference"});
    if (auto by = superseded_by(e.ext)) visit(Reference{RecordKind::Evaluation, *by, "superseded.by"});
}

// A value as a line shows it: a text as it is, anything else as compact JSON, "(none)" when
// absent; not yet escaped.
[[nodiscard]] std::string shown_value(const std::optional<json::Value>& value);

}  // namespace oskvel
