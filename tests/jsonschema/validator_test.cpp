/*
 * Checks that a Validator returned by compile holds everything it needs after the schema Value it
 * was built from has been destroyed.
 */
#include "jsonschema/validator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "jsonschema/schema_cases.hpp"

namespace oskvel::jsonschema {
namespace {

using testing::parsed;

// The schema is destroyed at the end of the inner block, so validate must use only data owned by
// the Validator.
TEST(Validator, CompiledValidatorOutlivesItsSchemaDocument) {
    std::optional<Validator> kept;
    {
        const json::Value schema = parsed(R"({"$defs":{"s":{"enum":["a"]}},"not":{"$ref":"#/$defs/s"}})");
        auto v = Validator::compile(schema);
        ASSERT_TRUE(v) << v.error();
        kept.emplace(std::move(*v));
    }
    EXPECT_TRUE(kept->validate(parsed(R"("b")")));
    auto verdict = kept->validate(parsed(R"("a")"));
    ASSERT_FALSE(verdict);
    // The message quotes the failing "not" subschema as JSON text in its $ref form.
    EXPECT_EQ(verdict.error(), R"({"$ref":"#/$defs/s"} is not allowed for "a")");
}

}  // namespace
}  // namespace oskvel::jsonschema
