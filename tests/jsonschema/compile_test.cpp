/*
 * Tests that compiling a schema refuses malformed input. Validator::compile must give a non-empty
 * error with no newline in it. compile_schema must give an exact message: a JSON-pointer location,
 * with '/' in names written as ~1, followed by the reason. When several keywords are malformed,
 * the first one in checking order is reported, whatever order the schema's members are in. $ref
 * cycles that never step into the instance are refused, with no location.
 */
#include "jsonschema/compile.hpp"

#include <gtest/gtest.h>

#include "jsonschema/schema_cases.hpp"

namespace oskvel::jsonschema {
namespace {

using testing::parsed;

// The refusals cover these cases: a root that is neither an object nor a boolean, unknown type
// names, counts that are negative or fractional, a multipleOf that is not positive, regexes that
// do not compile, refs that are unresolvable, remote or not strings, bad entries in $defs even
// when nothing refers to them, and ref cycles.
TEST(Validator, RefusesMalformedSchemas) {
    const std::string_view schemas[] = {
        "5",
        R"("x")",
        R"({"type":"strin"})",
        R"({"type":[]})",
        R"({"type":["string",1]})",
        R"({"minItems":-1})",
        R"({"minItems":1.5})",
        R"({"maximum":"5"})",
        R"({"multipleOf":0})",
        R"({"required":[1]})",
        R"({"required":"a"})",
        R"({"enum":5})",
        R"({"properties":{"a":5}})",
        R"({"items":[{}]})",
        R"({"allOf":[]})",
        R"({"anyOf":{}})",
        R"({"not":null})",
        R"({"pattern":"("})",
        R"({"pattern":5})",
        R"({"patternProperties":{"[":{}}})",
        R"({"$ref":"#/$defs/missing"})",
        R"({"$ref":"#nowhere"})",
        R"({"$ref":"https://example.com/other.json"})",
        R"({"$ref":5})",
        R"({"$defs":{"bad":{"type":"nope"}}})",
        // cycles that never descend into the instance
        R"({"$ref":"#"})",
        R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"anyOf":[{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})",
        R"({"properties":{"p":{"$ref":"#/$defs/x"}},"$defs":{"x":{"not":{"$ref":"#/$defs/x"}}}})",
    };
    for (auto text : schemas) {
        SCOPED_TRACE(text);
        auto validator = Validator::compile(parsed(text));
        EXPECT_FALSE(validator);
        // error() is read only from a failed result, so an unexpected success does not read a
        // missing error.
        if (!validator) {
            EXPECT_FALSE(validator.error().empty());
            // The message must fit on one line.
            EXPECT_EQ(validator.error().find('\n'), std::string::npos);
        }
    }
}

// The keywords are compiled in checking order, so the first malformed one in that order is the
// one reported, with the location of the subschema it sits in.
TEST(CompileSchema, RefusalNamesTheFirstMalformedKeywordAndWhereItIs) {
    // Each refusal is "invalid schema at <where>: <reason>". <where> is a pointer from "#", or the
    // $ref that reached a target no other path leads to.
    const struct {
        std::string_view schema;
        std::string_view refusal;
    } cases[] = {
        {"5", "invalid schema at #: a schema must be an object or a boolean"},
        {R"({"properties":{"a/b":{"type":"strin"}}})",
         R"(invalid schema at #/properties/a~1b/type: unknown type name "strin")"},
        {R"({"allOf":[{},{"minimum":"1"}]})", "invalid schema at #/allOf/1/minimum: expected a number"},
        {R"({"$defs":{"x":{"$ref":"#/nope"}}})", R"(invalid schema at #/$defs/x/$ref: cannot resolve $ref "#/nope")"},
        // A target that only a pointer reaches is located by the $ref that leads there.
        {R"({"$ref":"#/definitions/x","definitions":{"x":{"type":5}}})",
         R"(invalid schema at $ref "#/definitions/x"/type: unknown type name 5)"},
        {R"({"multipleOf":-1})", "invalid schema at #/multipleOf: expected a number greater than 0"},
        {R"({"minItems":-1})", "invalid schema at #/minItems: expected a non-negative integer"},
        {R"({"$ref":"#"})", "invalid schema: $ref cycle that does not descend into the instance"},
        // Precedence follows the checking order, not the order of the members.
        {R"({"$id":5,"$defs":5})", "invalid schema at #/$defs: expected an object"},
        {R"({"if":5,"type":5,"$ref":5})", "invalid schema at #/$ref: expected a string"},
        {R"({"enum":5,"type":"x"})", R"(invalid schema at #/type: unknown type name "x")"},
        {R"({"minimum":"x","items":5})", "invalid schema at #/items: a schema must be an object or a boolean"},
        {R"({"not":5,"pattern":5,"maxLength":-1})", "invalid schema at #/maxLength: expected a non-negative integer"},
        {R"({"if":5,"then":5})", "invalid schema at #/then: a schema must be an object or a boolean"},
    };
    for (const auto& c : cases) {
        auto compiled = compile_schema(parsed(c.schema));
        // ASSERT stops the test on an unexpected success, so error() is never read from a
        // successful result.
        ASSERT_FALSE(compiled) << c.schema;
        EXPECT_EQ(compiled.error(), c.refusal) << c.schema;
    }
}

}  // namespace
}  // namespace oskvel::jsonschema
