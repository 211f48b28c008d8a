/*
 * Reads, writes and clears the list of unsettled merge conflicts kept in the manifest's own ext
 * member. pending_conflicts parses the list strictly and returns the message of the first
 * malformed part rather than a partial list; conflict_value builds the JSON of one Conflict in the
 * form that the parser reads back. store_conflicts writes a list, or removes the member when the
 * list is empty, and without_conflicts uses it to return a copy of ext without the list.
 */
#include "core/team/conflicts.hpp"

#include <utility>

#include "core/manifest/own_ext.hpp"
#include "core/team/fields.hpp"

namespace oskvel {

namespace {

// A missing key is an error, null means no record, and any other non-object sets the error but is
// still returned. The caller checks the error only after both keys, so when both are faulty, the
// message for 'theirs' overwrites the one for 'base'.
std::optional<json::Value> optional_record(const json::Object& o, std::string_view key, std::string& error) {
    const json::Value* v = o.find(key);
    if (v == nullptr) {
        error = "a conflict record has no '" + std::string(key) + "'";
        return std::nullopt;
    }
    if (v->is_null()) return std::nullopt;
    if (!v->is_object()) error = "a conflict record's '" + std::string(key) + "' is not an object";
    return *v;
}

}  // namespace

std::string record_label(const ConflictRecord& record) {
    // A project record has no id, so its label names the project alone.
    if (record.kind == "project") return "the project";
    return record.kind + " '" + record.id + "'";
}

const json::Value* pending_conflicts_value(const std::optional<ExtMap>& manifest_ext) {
    return own_ext(manifest_ext, CONFLICTS_MEMBER);
}

std::expected<std::vector<Conflict>, std::string> pending_conflicts(const Manifest& manifest) {
    std::vector<Conflict> out;
    const json::Value* list = pending_conflicts_value(manifest.ext);
    // No member means no conflicts, not an error.
    if (list == nullptr) return out;
    if (!list->is_array()) return std::unexpected("ext.oskvel.conflicts is not a list");
    for (const json::Value& item : list->as_array()) {
        const json::Value* reasons = item.is_object() ? item.as_object().find("reasons") : nullptr;
        const json::Value* records = item.is_object() ? item.as_object().find("records") : nullptr;
        // Each conflict needs an array of reasons, which may be empty, and a non-empty array of
        // records, so a conflict's first record always exists for whoever reports it.
        if (reasons == nullptr || !reasons->is_array() || records == nullptr || !records->is_array() ||
            records->as_array().empty()) {
            return std::unexpected("a conflict in ext.oskvel.conflicts is not an object with 'reasons' and 'records'");
        }
        Conflict c;
        for (const json::Value& r : reasons->as_array()) {
            if (!r.is_string()) return std::unexpected("a conflict's reason is not a text");
            c.reasons.push_back(r.as_string());
        }
        for (const json::Value& r : records->as_array()) {
            const json::Value* kind = r.is_object() ? r.as_object().find("kind") : nullptr;
            if (kind == nullptr || !kind->is_string()) return std::unexpected("a conflict record has no 'kind'");
            ConflictRecord rec;
            rec.kind = kind->as_string();
            // Only these four kinds are accepted; only project records carry no id.
            if (rec.kind != "project" && rec.kind != "asset" && rec.kind != "derivation" && rec.kind != "evaluation") {
                return std::unexpected("a conflict record has the unknown kind '" + rec.kind + "'");
            }
            if (rec.kind != "project") {
                const json::Value* id = r.as_object().find("id");
                if (id == nullptr || !id->is_string()) return std::unexpected("a conflict record has no 'id'");
                rec.id = id->as_string();
            }
            std::string error;
            rec.base = optional_record(r.as_object(), "base", error);
            rec.theirs = optional_record(r.as_object(), "theirs", error);
            // Checked once both keys are read, so one faulty key refuses the whole list.
            if (!error.empty()) return std::unexpected(error);
            c.records.push_back(std::move(rec));
        }
        out.push_back(std::move(c));
    }
    return out;
}

json::Value conflict_value(const Conflict& conflict) {
    json::Array reasons;
    for (const std::string& r : conflict.reasons) reasons.emplace_back(r);
    json::Array records;
    for (const ConflictRecord& r : conflict.records) {
        json::Object o;
        o.push_back("kind", r.kind);
        if (r.kind != "project") o.push_back("id", r.id);
        // An absent record is written as null rather than left out, because optional_record treats
        // a missing key as an error; the written form therefore reads back to the same Conflict.
        o.push_back("base", r.base ? *r.base : json::Value());
        o.push_back("theirs", r.theirs ? *r.theirs : json::Value());
        records.emplace_back(std::move(o));
    }
    json::Object out;
    out.push_back("reasons", std::move(reasons));
    out.push_back("records", std::move(records));
    return out;
}

std::optional<ExtMap> without_conflicts(const std::optional<ExtMap>& manifest_ext) {
    // When there is no conflict list, ext is returned unchanged.
    if (pending_conflicts_value(manifest_ext) == nullptr) return manifest_ext;
    std::optional<ExtMap> out = manifest_ext;
    store_conflicts(out, {});
    return out;
}

void store_conflicts(std::optional<ExtMap>& manifest_ext, json::Array conflicts) {
    // An empty list is never stored: the member is removed instead, and only when present, so
    // pending_conflicts afterwards finds nothing.
    if (conflicts.empty()) {
        if (pending_conflicts_value(manifest_ext) != nullptr) erase_own_ext(manifest_ext, CONFLICTS_MEMBER);
        return;
    }
    set_own_ext(manifest_ext, CONFLICTS_MEMBER, std::move(conflicts));
}

}  // namespace oskvel
