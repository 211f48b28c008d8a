/*
 * Builds the per-kind field tables that merge, diff and the integrity check share, and converts
 * between an ext map and its flat named entries. Each table row comes from field<Member, R>, whose
 * three functions compare, copy and convert one member, with to_value choosing the JSON form by
 * the member's type. ext_entries flattens our own object member by member, and ext_from_entries
 * rebuilds a map from such entries.
 */
#include "core/team/fields.hpp"

#include "json/writer.hpp"

namespace oskvel {

namespace {

std::optional<json::Value> to_value(const std::string& s) { return json::Value(s); }
std::optional<json::Value> to_value(std::uint64_t n) { return json::Value(n); }
std::optional<json::Value> to_value(const json::Object& o) { return json::Value(o); }
std::optional<json::Value> to_value(const json::Value& v) { return v; }

std::optional<json::Value> to_value(const std::vector<std::string>& items) {
    json::Array array;
    array.reserve(items.size());
    for (const std::string& item : items) array.emplace_back(item);
    return json::Value(std::move(array));
}

// Job and EvalRecord share this shape: path and sha256 always, ext only when the record has one.
template <class Ref>
std::optional<json::Value> reference_value(const Ref& ref) {
    json::Object o;
    o.push_back("path", ref.path);
    o.push_back("sha256", ref.sha256);
    if (ref.ext) o.push_back("ext", *ref.ext);
    return json::Value(std::move(o));
}
std::optional<json::Value> to_value(const Job& job) { return reference_value(job); }
std::optional<json::Value> to_value(const EvalRecord& record) { return reference_value(record); }

template <class T>
std::optional<json::Value> to_value(const std::optional<T>& v) {
    // An unset optional member converts to no value, which diff entries keep as absent and field
    // lines skip.
    if (!v) return std::nullopt;
    return to_value(*v);
}

template <auto Member, class R>
Field<R> field(std::string_view name) {
    // The lambdas capture nothing, since the member comes in as a template argument, so each
    // converts to the plain function pointer that Field stores.
    return Field<R>{
        .name = name,
        .same = [](const R& a, const R& b) { return a.*Member == b.*Member; },
        .take = [](R& to, const R& from) { to.*Member = from.*Member; },
        .value = [](const R& r) { return to_value(r.*Member); },
    };
}

}  // namespace

std::string_view kind_name(RecordKind kind) {
    switch (kind) {
        case RecordKind::Asset: return "asset";
        case RecordKind::Derivation: return "derivation";
        case RecordKind::Evaluation: return "evaluation";
    }
    return "record";
}

std::span<const Field<Project>> fields_of(const Project*) {
    // Each table is a function-local static built on first call, so the returned span stays valid
    // for the program's life; its order is the order of diff entries and field lines.
    static const Field<Project> all[] = {
        field<&Project::id, Project>("id"),
        field<&Project::name, Project>("name"),
        field<&Project::created_at, Project>("created_at"),
    };
    return all;
}

std::span<const Field<Asset>> fields_of(const Asset*) {
    static const Field<Asset> all[] = {
        field<&Asset::path, Asset>("path"),         field<&Asset::sha256, Asset>("sha256"),
        field<&Asset::size, Asset>("size"),         field<&Asset::role, Asset>("role"),
        field<&Asset::added_at, Asset>("added_at"), field<&Asset::last_verified, Asset>("last_verified"),
    };
    return all;
}

std::span<const Field<Derivation>> fields_of(const Derivation*) {
    static const Field<Derivation> all[] = {
        field<&Derivation::inputs, Derivation>("inputs"), field<&Derivation::outputs, Derivation>("outputs"),
        field<&Derivation::tool, Derivation>("tool"),     field<&Derivation::tool_version, Derivation>("tool_version"),
        field<&Derivation::params, Derivation>("params"), field<&Derivation::created_at, Derivation>("created_at"),
        field<&Derivation::job, Derivation>("job"),
    };
    return all;
}

std::span<const Field<Evaluation>> fields_of(const Evaluation*) {
    static const Field<Evaluation> all[] = {
        field<&Evaluation::candidates, Evaluation>("candidates"),
        field<&Evaluation::preference, Evaluation>("preference"),
        field<&Evaluation::confidence, Evaluation>("confidence"),
        field<&Evaluation::created_at, Evaluation>("created_at"),
        field<&Evaluation::record, Evaluation>("record"),
    };
    return all;
}

std::vector<ExtEntry> ext_entries(const std::optional<ExtMap>& ext) {
    std::vector<ExtEntry> entries;
    if (!ext) return entries;
    for (const auto& [key, value] : *ext) {
        // Only our key holding an object is split into members; an empty object of ours yields no
        // entry at all. The pointers point into `ext` and are valid only while that map is
        // unchanged.
        if (key == OWN_EXT_KEY && value.is_object()) {
            for (const auto& [member, inner] : value.as_object()) {
                entries.push_back({"ext." + key + "." + member, &inner});
            }
        } else {
            entries.push_back({"ext." + key, &value});
        }
    }
    return entries;
}

std::optional<ExtMap> ext_from_entries(const std::vector<std::pair<std::string, json::Value>>& entries) {
    // No entries give no map rather than an empty one.
    if (entries.empty()) return std::nullopt;
    const std::string own_prefix = "ext." + std::string(OWN_EXT_KEY) + ".";
    ExtMap ext;
    for (const auto& [name, value] : entries) {
        // Our key stands once whatever the entries hold (an object on one side of a merge and
        // something else on the other): the later entry wins, as a repeated key does on load.
        if (name.starts_with(own_prefix)) {
            // Example: "ext.oskvel" = 3 then "ext.oskvel.a" = 1 leave {a: 1} under our key,
            // because a non-object is replaced by an empty object before the member goes in; in
            // the other order the plain entry replaces the object and 3 stands.
            json::Value* own = ext.find(OWN_EXT_KEY);
            if (own == nullptr || !own->is_object()) {
                ext.insert_or_assign(std::string(OWN_EXT_KEY), json::Object{});
                own = ext.find(OWN_EXT_KEY);
            }
            own->as_object().insert_or_assign(name.substr(own_prefix.size()), value);
        } else {
            // substr(4) drops the "ext." prefix, which every entry name must carry.
            ext.insert_or_assign(name.substr(4), value);
        }
    }
    return ext;
}

std::optional<std::string_view> superseded_by(const std::optional<ExtMap>& ext) {
    const json::Value* superseded = own_ext(ext, "superseded");
    // A non-object superseded or a non-text by counts as no supersession; the returned view points
    // into `ext`.
    if (superseded == nullptr || !superseded->is_object()) return std::nullopt;
    const json::Value* by = superseded->as_object().find("by");
    if (by == nullptr || !by->is_string()) return std::nullopt;
    return std::string_view(by->as_string());
}

std::string shown_value(const std::optional<json::Value>& value) {
    if (!value) return "(none)";
    // Texts print without quotes, so the text "3" and the number 3 show alike.
    if (value->is_string()) return value->as_string();
    return json::to_compact(*value);
}

}  // namespace oskvel
