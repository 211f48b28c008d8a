/*
 * Tests the violation text that validation reports for each keyword, and the order in which
 * keywords are checked. Each Case row holds a schema, an instance and one expected message, and
 * the shared run_table from schema_cases.hpp checks every row. An empty message marks an instance
 * that should pass. Each failing row has a single message, so only the first violation reached is
 * expected.
 */
#include "jsonschema/evaluate.hpp"

#include <gtest/gtest.h>

#include "jsonschema/schema_cases.hpp"

namespace oskvel::jsonschema {
namespace {

using testing::Case;
using testing::run_table;

// Messages quote the instance in compact JSON as it was written, keeping its member order, as the
// const and not rows show. Multi-type messages list the names sorted alphabetically. A one-name
// list uses the singular "type". Counts in messages use "item" or "character" for 1 and the plural
// otherwise.
TEST(Validator, ViolationTextPerKeyword) {
    // const and enum treat 1 and 1.0 as equal but never a boolean and a number. "integer" accepts
    // 1.0 and 1e300. required ignores anything that is not an object. Extra property names are
    // listed in instance order. minimum and maximum compare exact values, so 9007199254740993
    // exceeds 9007199254740992.0 and the uint64 and int64 extremes compare exactly. Lengths count
    // code points, so three π characters exceed 2. A failure inside a subschema reports the inner
    // keyword's own text, whether it is reached through $ref, items or if/then/else.
    const Case cases[] = {
        // const, with equality by value and regardless of member order
        {R"({"const":"x"})", R"("y")", R"("x" was expected)"},
        {R"({"const":false})", "0", "false was expected"},
        {R"({"const":[1]})", "[true]", "[1] was expected"},
        {R"({"const":{"a":1,"b":[1,2]}})", R"({"b":[1.0,2],"a":1})", ""},
        {R"({"const":{"a":1}})", R"({"a":1,"b":2})", R"({"a":1} was expected)"},
        {R"({"const":1})", "1.0", ""},
        {R"({"const":-2})", "-2.0", ""},
        // type
        {R"({"type":"string"})", "5", R"(5 is not of type "string")"},
        {R"({"type":"object"})", "[]", R"([] is not of type "object")"},
        {R"({"type":"number"})", "true", R"(true is not of type "number")"},
        {R"({"type":"null"})", "false", R"(false is not of type "null")"},
        {R"({"type":"integer"})", "1.5", R"(1.5 is not of type "integer")"},
        {R"({"type":"integer"})", "1.0", ""},
        {R"({"type":"integer"})", "-3", ""},
        {R"({"type":"integer"})", "1e300", ""},
        {R"({"type":"number"})", "-3", ""},
        {R"({"type":["string","null"]})", "1", R"(1 is not of types "null", "string")"},
        {R"({"type":["number","null"]})", R"("x")", R"("x" is not of types "null", "number")"},
        {R"({"type":["string","object","array","boolean"]})", "null",
         R"(null is not of types "array", "boolean", "object", "string")"},
        {R"({"type":["string"]})", "1", R"(1 is not of type "string")"},
        // required
        {R"({"required":["a","b"]})", R"({"a":1})", R"("b" is a required property)"},
        {R"({"required":["x\"y"]})", "{}", R"("x\"y" is a required property)"},
        {R"({"required":["a"]})", "[]", ""},
        // additionalProperties
        {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"z":2,"b":3})",
         "Additional properties are not allowed ('z', 'b' were unexpected)"},
        {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"z":1})",
         "Additional properties are not allowed ('z' was unexpected)"},
        {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1})", ""},
        {R"({"patternProperties":{"^x-":{}},"additionalProperties":false})", R"({"x-a":1,"y":2})",
         "Additional properties are not allowed ('y' was unexpected)"},
        {R"({"additionalProperties":{"type":"object"}})", R"({"k":{},"v":"s"})", R"("s" is not of type "object")"},
        {R"({"patternProperties":{"^n":{"type":"number"}}})", R"({"a":"x","n1":"y"})",
         R"("y" is not of type "number")"},
        // propertyNames: the name is the instance
        {R"({"propertyNames":{"pattern":"^[a-z]+$"}})", R"({"ok":{},"Bad":{}})", R"("Bad" does not match "^[a-z]+$")"},
        {R"({"propertyNames":false})", R"({"a":1})", R"(False schema does not allow "a")"},
        {R"({"propertyNames":false})", "{}", ""},
        // minItems / maxItems
        {R"({"minItems":2})", "[1]", "[1] has less than 2 items"},
        {R"({"minItems":1})", "[]", "[] has less than 1 item"},
        {R"({"minItems":2.0})", "[1]", "[1] has less than 2 items"},
        {R"({"maxItems":1})", "[1,2]", "[1,2] has more than 1 item"},
        {R"({"maxItems":2})", R"([1,"a",{}])", R"([1,"a",{}] has more than 2 items)"},
        {R"({"maxItems":0})", "[]", ""},
        // enum
        {R"({"enum":["ab","ab-blind"]})", R"("x")", R"("x" is not one of ["ab","ab-blind"])"},
        {R"({"enum":[1,null]})", "1.0", ""},
        {R"({"enum":[[0]]})", "[false]", R"([false] is not one of [[0]])"},
        // pattern, strings only
        {R"({"pattern":"^[0-9a-f]{64}$"})", R"("ABC")", R"("ABC" does not match "^[0-9a-f]{64}$")"},
        {R"({"pattern":"^a"})", "5", ""},
        // minimum / maximum, compared by exact value
        {R"({"minimum":0})", "-1", "-1 is less than the minimum of 0"},
        {R"({"minimum":1})", "0.5", "0.5 is less than the minimum of 1"},
        {R"({"minimum":1.5})", "1", "1 is less than the minimum of 1.5"},
        {R"({"maximum":0})", "0.5", "0.5 is greater than the maximum of 0"},
        {R"({"maximum":5})", "6", "6 is greater than the maximum of 5"},
        {R"({"maximum":0})", "0", ""},
        {R"({"maximum":0})", "-0.0", ""},
        {R"({"minimum":0})", "0.0", ""},
        {R"({"maximum":9007199254740992.0})", "9007199254740993",
         "9007199254740993 is greater than the maximum of 9007199254740992.0"},
        {R"({"minimum":18446744073709551615})", "18446744073709551615", ""},
        {R"({"minimum":18446744073709551615})", "18446744073709551614",
         "18446744073709551614 is less than the minimum of 18446744073709551615"},
        {R"({"minimum":-9223372036854775808})", "-9223372036854775808", ""},
        {R"({"maximum":-9223372036854775807})", "-9223372036854775806",
         "-9223372036854775806 is greater than the maximum of -9223372036854775807"},
        {R"({"minimum":-1.5})", "-2", "-2 is less than the minimum of -1.5"},
        {R"({"exclusiveMaximum":0})", "0", "0 is greater than or equal to the maximum of 0"},
        {R"({"exclusiveMinimum":0})", "0", "0 is less than or equal to the minimum of 0"},
        {R"({"exclusiveMinimum":0})", "0.5", ""},
        {R"({"multipleOf":2})", "3", "3 is not a multiple of 2"},
        {R"({"multipleOf":2})", "-4", ""},
        {R"({"multipleOf":0.5})", "1.5", ""},
        // string lengths count code points
        {R"({"maxLength":2})", "\"\u03c0\u03c0\u03c0\"", "\"\u03c0\u03c0\u03c0\" is longer than 2 characters"},
        {R"({"maxLength":2})", "\"\u03c0\u03c0\"", ""},
        {R"({"minLength":1})", R"("")", R"("" is shorter than 1 character)"},
        // not, boolean schemas, combinators
        {R"({"not":{"required":["confidence"]}})", R"({"preference":null,"confidence":3})",
         R"({"required":["confidence"]} is not allowed for {"preference":null,"confidence":3})"},
        {"false", "1", "False schema does not allow 1"},
        {"true", R"({"any":[1]})", ""},
        {R"({"anyOf":[{"type":"string"},{"minimum":2}]})", "1", "1 is not valid under any of the given schemas"},
        {R"({"anyOf":[{"type":"string"},{"minimum":2}]})", "3", ""},
        {R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "1", "1 is valid under more than one of the given schemas"},
        {R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "-1", ""},
        {R"({"allOf":[{"required":["a"]},{"required":["b"]}]})", R"({"a":1})", R"("b" is a required property)"},
        // failures inside subschemas keep the inner keyword's text
        {R"({"$defs":{"s":{"type":"string"}},"properties":{"a":{"$ref":"#/$defs/s"}}})", R"({"a":1})",
         R"(1 is not of type "string")"},
        {R"({"items":{"minimum":0}})", "[0,-1,-2]", "-1 is less than the minimum of 0"},
        {R"({"if":{"properties":{"p":{"type":"string"}}},"then":{"required":["c"]},"else":{"not":{"required":["c"]}}})",
         R"({"p":"A"})", R"("c" is a required property)"},
        {R"({"if":{"properties":{"p":{"type":"string"}}},"then":{"required":["c"]},"else":{"not":{"required":["c"]}}})",
         R"({"p":null,"c":1})", R"({"required":["c"]} is not allowed for {"p":null,"c":1})"},
        {R"({"if":{"properties":{"p":{"type":"string"}}},"then":{"required":["c"]},"else":{"not":{"required":["c"]}}})",
         R"({"p":null})", ""},
        {R"({"if":{"const":1},"else":false})", "2", "False schema does not allow 2"},
        // annotations and unknown keywords assert nothing
        {R"({"format":"date-time","title":"t","description":"d","$comment":"c"})", R"("not a date")", ""},
        {R"({"format":"email"})", "5", ""},
        {R"({"frobnicate":{"type":"string"}})", "1", ""},
    };
    // In the oneOf row, 1 matches both branches and fails. -1 matches only the integer branch and
    // passes.
    run_table(cases);
}

// Checking order: $ref first, then type, const, enum, required, properties in the schema's order,
// additionalProperties in the instance's order, counts before elements, and the combinators last,
// with allOf before anyOf before not.
TEST(Validator, OrderOfChecking) {
    // Each row fails more than one keyword. In the const row, 3 passes type but fails both const
    // and enum, and const's message is the one reported. In the last two rows, the required and
    // anyOf failures come before allOf and not.
    const Case cases[] = {
        // $ref before the schema's own keywords
        {R"({"$ref":"#/$defs/a","type":"string","$defs":{"a":{"minimum":5}}})", "1", "1 is less than the minimum of 5"},
        // type before const and object keywords
        {R"({"required":["a"],"type":"object"})", "[]", R"([] is not of type "object")"},
        {R"({"enum":[1],"const":2,"type":"integer"})", "3", "2 was expected"},
        // required before properties, properties before additionalProperties
        {R"({"properties":{"b":{"type":"string"}},"required":["a"]})", R"({"b":1})", R"("a" is a required property)"},
        {R"({"additionalProperties":false,"properties":{"a":{"type":"string"}}})", R"({"z":1,"a":1})",
         R"(1 is not of type "string")"},
        // properties in the schema's order, other members in the instance's
        {R"({"properties":{"x":{"type":"string"},"y":{"type":"string"}}})", R"({"y":1,"x":2})",
         R"(2 is not of type "string")"},
        {R"({"additionalProperties":{"type":"string"}})", R"({"b":1,"a":2})", R"(1 is not of type "string")"},
        // counts before elements
        {R"({"items":{"type":"string"},"minItems":3})", "[1]", "[1] has less than 3 items"},
        // combinators last, allOf before anyOf before not
        {R"({"allOf":[{"const":1}],"required":["x"]})", "{}", R"("x" is a required property)"},
        {R"({"not":{"type":"object"},"anyOf":[{"type":"string"}]})", "{}",
         "{} is not valid under any of the given schemas"},
    };
    run_table(cases);
}

}  // namespace
}  // namespace oskvel::jsonschema
