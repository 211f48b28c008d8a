/*
 * Checks how $ref is resolved inside a single schema document: by JSON Pointer with its escapes,
 * against a base changed by an embedded $id, and through $anchor. Each row pairs a schema with an
 * instance and the exact message expected, and the shared run_table helper runs them.
 */
#include "jsonschema/resources.hpp"

#include <gtest/gtest.h>

#include "jsonschema/schema_cases.hpp"

namespace oskvel::jsonschema {
namespace {

using testing::Case;
using testing::run_table;

// An empty expected message means the instance must validate. Otherwise the message must match the
// validator's error text exactly, so any change to the wording breaks these rows.
TEST(Validator, ReferencesWithinTheDocument) {
    const Case cases[] = {
        // recursion through "#" that descends into the instance
        {R"({"type":"object","properties":{"next":{"$ref":"#"}}})", R"({"next":{"next":1}})",
         R"(1 is not of type "object")"},
        {R"({"type":"object","properties":{"next":{"$ref":"#"}}})", R"({"next":{"next":{}}})", ""},
        // escaped and percent-encoded pointer tokens
        {R"({"$defs":{"a/b":{"type":"null"},"c~d":{"type":"string"},"e%f":{"minimum":1}},
            "properties":{"x":{"$ref":"#/$defs/a~1b"},"y":{"$ref":"#/$defs/c~0d"},"z":{"$ref":"#/$defs/e%25f"}}})",
         R"({"x":null,"y":"s","z":0})", "0 is less than the minimum of 1"},
        // embedded resources: $id changes the base against which $ref resolves
        {R"({"$id":"https://example.com/root.json",
            "$defs":{"x":{"$id":"inner/x.json","$defs":{"y":{"type":"string"}},"$ref":"#/$defs/y"}},
            "properties":{"a":{"$ref":"inner/x.json"}}})",
         R"({"a":1})", R"(1 is not of type "string")"},
        {R"({"$id":"https://example.com/root.json","$defs":{"n":{"type":"null"}},
            "properties":{"a":{"$ref":"https://example.com/root.json#/$defs/n"}}})",
         R"({"a":0})", R"(0 is not of type "null")"},
        // anchors
        {R"({"$defs":{"x":{"$anchor":"thing","type":"null"}},"$ref":"#thing"})", "1", R"(1 is not of type "null")"},
        // a $ref to a boolean schema
        {R"({"$defs":{"no":false},"items":{"$ref":"#/$defs/no"}})", "[1]", "False schema does not allow 1"},
    };
    // For each row, run_table checks both the message from validate and the answer from is_valid.
    run_table(cases);
}

}  // namespace
}  // namespace oskvel::jsonschema
