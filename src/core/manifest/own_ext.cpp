/*
 * Reads, sets and erases one member of the record's own object under OWN_EXT_KEY, creating the ext
 * map and that object when needed and removing each once it is empty.
 */
#include "core/manifest/own_ext.hpp"

#include <string>
#include <utility>

namespace oskvel {

const json::Value* own_ext(const std::optional<ExtMap>& ext, std::string_view member) {
    if (!ext) return nullptr;
    const json::Value* own = ext->find(OWN_EXT_KEY);
    if (own == nullptr || !own->is_object()) return nullptr;
    return own->as_object().find(member);
}

void set_own_ext(std::optional<ExtMap>& ext, std::string_view member, json::Value value) {
    if (!ext) ext.emplace();
    json::Value* own = ext->find(OWN_EXT_KEY);
    // A value under the key that is not an object is replaced by an empty object, and the old
    // value is lost.
    if (own == nullptr || !own->is_object()) {
        ext->insert_or_assign(std::string(OWN_EXT_KEY), json::Object{});
        own = ext->find(OWN_EXT_KEY);
    }
    own->as_object().insert_or_assign(std::string(member), std::move(value));
}

void erase_own_ext(std::optional<ExtMap>& ext, std::string_view member) {
    if (!ext) return;
    json::Value* own = ext->find(OWN_EXT_KEY);
    if (own == nullptr || !own->is_object()) return;
    own->as_object().erase(member);
    // The own object and the ext map are removed only when nothing else is left in them.
    if (!own->as_object().empty()) return;
    ext->erase(OWN_EXT_KEY);
    if (ext->empty()) ext.reset();
}

}  // namespace oskvel
