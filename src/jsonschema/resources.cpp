/*
 * Builds, in one recursive walk from the root, two maps over a schema document: URIs (resource
 * bases, and base#anchor) to the schema they name, and each schema reached to the base URI in
 * force there. resolve reads a reference against a base, then answers from the first map or by
 * following a JSON pointer from the named resource.
 */
#include "jsonschema/resources.hpp"

#include "jsonschema/pointer.hpp"
#include "jsonschema/uri.hpp"

namespace oskvel::jsonschema {

using json::Object;
using json::Value;

Resources::Resources(const Value& root) : root_(root) { index(root, ""); }

std::string Resources::base_of(const Value& schema) const {
    const auto it = base_of_.find(&schema);
    return it != base_of_.end() ? it->second : "";
}

const Value* Resources::resolve(const std::string& base, const std::string& ref) {
    const auto [doc, raw_fragment] = split_fragment(resolve_uri(base, ref));
    const std::string fragment = percent_decode(raw_fragment);
    const auto resource = resources_.find(doc);
    if (resource == resources_.end()) return nullptr;
    if (fragment.empty()) return resource->second;
    if (fragment.starts_with('/')) {
        const Value* target = follow_pointer(resource->second, fragment);
        // A pointer may lead where the index did not walk (inside an unknown keyword).
        if (target != nullptr) base_of_.emplace(target, doc);
        return target;
    }
    // Any other fragment is an anchor name, looked up under the same base#name key that index
    // builds.
    const auto anchor = resources_.find(doc + "#" + fragment);
    return anchor != resources_.end() ? anchor->second : nullptr;
}

void Resources::index(const Value& schema, const std::string& parent_base) {
    std::string base = parent_base;
    if (schema.is_object()) {
        const Object& obj = schema.as_object();
        if (const Value* id = obj.find("$id"); id != nullptr && id->is_string()) {
            // The fragment is dropped, so "b.json#" and "b.json" name one resource; emplace keeps
            // the first schema when two claim the same URI.
            base = split_fragment(resolve_uri(parent_base, id->as_string())).first;
            resources_.emplace(base, &schema);
        }
        if (const Value* anchor = obj.find("$anchor"); anchor != nullptr && anchor->is_string()) {
            resources_.emplace(base + "#" + anchor->as_string(), &schema);
        }
    }
    // The root is registered under its base even without $id, so "#" or "#/$defs/x" resolved
    // against the root's base finds it.
    if (&schema == &root_) resources_.emplace(base, &schema);
    // Every value walked gets a base, booleans and other non-objects included, before the early
    // return below.
    base_of_.emplace(&schema, base);
    if (!schema.is_object()) return;
    const Object& obj = schema.as_object();
    for (auto key : SINGLE_SCHEMA_KEYWORDS) {
        if (const Value* v = obj.find(key)) index(*v, base);
    }
    for (auto key : SCHEMA_ARRAY_KEYWORDS) {
        if (const Value* v = obj.find(key); v != nullptr && v->is_array()) {
            for (const Value& s : v->as_array()) index(s, base);
        }
    }
    for (auto key : SCHEMA_MAP_KEYWORDS) {
        if (const Value* v = obj.find(key); v != nullptr && v->is_object()) {
            for (const auto& [name, s] : v->as_object()) index(s, base);
        }
    }
}

}  // namespace oskvel::jsonschema
