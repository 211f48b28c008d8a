#include "core/manifest/succession.hpp"

#include "core/manifest/own_ext.hpp"
#include "json/writer.hpp"

namespace oskvel {

// A superseded member that is not an object, or whose "by" or "at" is missing or not a string,
// still counts as a supersession, with those fields left empty.
std::optional<Supersession> supersession(const std::optional<ExtMap>& ext) {
    const json::Value* member = own_ext(ext, SUPERSEDED_MEMBER);
    if (member == nullptr) return std::nullopt;
    Supersession s;
    if (member->is_object()) {
        const json::Object& object = member->as_object();
        if (const json::Value* by = object.find("by"); by != nullptr && by->is_string()) s.by = by->as_string();
        if (const json::Value* at = object.find("at"); at != nullptr && at->is_string()) s.at = at->as_string();
    }
    return s;
}

// Writes nothing for a record that is not superseded; otherwise it writes both fields, as empty
// strings when they were unreadable.
void write_supersession(json::Writer& w, const std::optional<ExtMap>& ext) {
    const std::optional<Supersession> s = supersession(ext);
    if (!s) return;
    w.begin_object("superseded");
    w.string("by", s->by);
    w.string("at", s->at);
    w.end_object();
}

void mark_superseded(std::optional<ExtMap>& ext, const std::string& by, const std::string& at) {
    json::Object member;
    member.push_back("by", json::Value(by));
    member.push_back("at", json::Value(at));
    set_own_ext(ext, SUPERSEDED_MEMBER, json::Value(std::move(member)));
}

// Maps each successor id to the ids it superseded, in manifest order; several records superseded
// by the same id share one list.
Successions::Successions(const Manifest& manifest) {
    for (const Asset& a : manifest.assets) {
        if (auto s = supersession(a.ext)) assets_[s->by].push_back(a.id);
    }
    for (const Derivation& d : manifest.derivations) {
        if (auto s = supersession(d.ext)) derivations_[s->by].push_back(d.id);
    }
}

const std::vector<std::string>& Successions::find(const Map& map, std::string_view id) {
    // A single static empty list lets a lookup return a reference even for an id that has no
    // predecessors.
    static const std::vector<std::string> none;
    auto it = map.find(std::string(id));
    return it == map.end() ? none : it->second;
}

const std::vector<std::string>& Successions::asset_predecessors(std::string_view id) const { return find(assets_, id); }

const std::vector<std::string>& Successions::derivation_predecessors(std::string_view id) const {
    return find(derivations_, id);
}

}  // namespace oskvel
