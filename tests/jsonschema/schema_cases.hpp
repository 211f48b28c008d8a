// Tables of schema, instance and expected violation, run through the public validator.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/reader.hpp"
#include "jsonschema/validator.hpp"

namespace oskvel::testing {

// If the text does not parse, a test failure is recorded but a default Value is returned, so the
// loop in the caller runs on.
inline json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    if (!v) {
        ADD_FAILURE() << "cannot parse " << text << ": " << v.error().text();
        return json::Value();
    }
    return std::move(*v);
}

// The three fields are views, so the strings they point to must outlive the Case.
struct Case {
    std::string_view schema;
    std::string_view instance;
    std::string_view violation;  // empty: valid
};

// For each case, the schema is compiled, the instance is validated, and the verdict is compared
// with the expected violation.
inline void run_table(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string(c->schema) + " <- " + std::string(c->instance));
        auto validator = jsonschema::Validator::compile(parsed(c->schema));
        // A schema that fails to compile ends the whole table, not just this case.
        ASSERT_TRUE(validator) << validator.error();
        const json::Value instance = parsed(c->instance);
        auto verdict = validator->validate(instance);
        if (c->violation.empty()) {
            EXPECT_TRUE(verdict) << verdict.error();
        } else {
            // ASSERT_FALSE here means error() is read only from a failed verdict.
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), c->violation);
        }
        // The quick is_valid path must agree with the message-producing validate path.
        EXPECT_EQ(validator->is_valid(instance), c->violation.empty());
    }
}

// The template takes N from the array's type, so callers pass a table without giving its size.
template <std::size_t N>
void run_table(const Case (&cases)[N]) {
    run_table(cases, cases + N);
}

}  // namespace oskvel::testing
