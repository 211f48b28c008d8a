// Where a $ref can lead within one schema document: the base URI of every schema ($id changes
// it for the schema and what lies below), the resources that $id names and the anchors.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.hpp"

namespace oskvel::jsonschema {

// The keywords whose values are one subschema, an array of subschemas, or a map of them. The
// index walks all of them (so that $id and $anchor inside are known), including a few that the
// validator does not apply.
inline constexpr std::string_view SINGLE_SCHEMA_KEYWORDS[] = {
    "additionalProperties", "propertyNames",        "items", "not", "if", "then", "else", "contains",
    "unevaluatedItems",     "unevaluatedProperties"};
inline constexpr std::string_view SCHEMA_ARRAY_KEYWORDS[] = {"allOf", "anyOf", "oneOf", "prefixItems"};
inline constexpr std::string_view SCHEMA_MAP_KEYWORDS[] = {"$defs", "properties", "patternProperties",
                                                           "dependentSchemas"};

class Resources {
public:
    // Walks the document; `root` must outlive this index.
    explicit Resources(const json::Value& root);

    // The base URI against which a schema's references resolve; empty when the document has
    // none there.
    [[nodiscard]] std::string base_of(const json::Value& schema) const;

    // The schema that `ref` names when read against `base`: a resource, a JSON pointer into
    // one, or an anchor; null when it names nothing in the document.
    [[nodiscard]] const json::Value* resolve(const std::string& base, const std::string& ref);

private:
    void index(const json::Value& schema, const std::string& parent_base);

    const json::Value& root_;
    std::unordered_map<std::string, const json::Value*> resources_;  // absolute URI (no fragment) or URI#anchor
    std::unordered_map<const json::Value*, std::string> base_of_;
};

}  // namespace oskvel::jsonschema
