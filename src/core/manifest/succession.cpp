#include "core/manifest/succession.hpp"

#include "core/manifest/own_ext.hpp"

namespace oskvel {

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

void mark_superseded(std::optional<ExtMap>& ext, const std::string& by, const std::string& at) {
    json::Object member;
    member.push_back("by", json::Value(by));
    member.push_back("at", json::Value(at));
    set_own_ext(ext, SUPERSEDED_MEMBER, json::Value(std::move(member)));
}

}  // namespace oskvel
