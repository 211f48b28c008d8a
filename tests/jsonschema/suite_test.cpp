// Runs the official draft 2020-12 test suite files for the keywords the validator implements.
// Groups that need what the validator deliberately lacks are skipped with their reason and
// listed, never counted as passed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "jsonschema/resources.hpp"
#include "jsonschema/validator.hpp"
#include "support/test_support.hpp"

namespace oskvel::jsonschema {
namespace {

using json::Value;

// A group is skipped if any of these keys appears in its schema or in a subschema reached by
// skip_reason.
constexpr std::string_view UNSUPPORTED_KEYWORDS[] = {
    "$dynamicRef",      "$dynamicAnchor", "$recursiveRef",    "$vocabulary",       "unevaluatedProperties",
    "unevaluatedItems", "prefixItems",    "dependentSchemas", "dependentRequired", "contains",
    "minContains",      "maxContains",    "uniqueItems",      "minProperties",     "maxProperties"};

// Why a group cannot run against this validator, or nothing.
std::optional<std::string> skip_reason(const Value& schema) {
    // A boolean schema, or any other value that is not an object, has no keywords and so never
    // causes a skip.
    if (!schema.is_object()) return std::nullopt;
    const json::Object& obj = schema.as_object();
    for (auto key : UNSUPPORTED_KEYWORDS) {
        // find returns a pointer that is null when the key is absent.
        if (obj.find(key) != nullptr) return "uses " + std::string(key);
    }
    // $ref values with this prefix point at documents that are not loaded here, so resolving them
    // would fail.
    if (const Value* ref = obj.find("$ref");
        ref != nullptr && ref->is_string() && ref->as_string().starts_with("https://json-schema.org/")) {
        return "refers to the remote meta-schema";
    }
    // A property escape in a pattern makes Regex::compile fail, so the schema could not compile.
    if (const Value* p = obj.find("pattern");
        p != nullptr && p->is_string() && p->as_string().find("\\p{") != std::string::npos) {
        return "uses a Unicode property escape";
    }
    // Once a reason has been found, later subschemas are not examined, so the reported reason is
    // the first one met in walk order.
    auto first = [](std::optional<std::string>& acc, const Value& sub) {
        if (!acc) acc = skip_reason(sub);
    };
    std::optional<std::string> reason;
    // Into the same subschema positions that the validator walks.
    for (auto key : SINGLE_SCHEMA_KEYWORDS) {
        if (const Value* v = obj.find(key)) first(reason, *v);
    }
    for (auto key : SCHEMA_ARRAY_KEYWORDS) {
        if (const Value* v = obj.find(key); v != nullptr && v->is_array()) {
            for (const Value& s : v->as_array()) first(reason, s);
        }
    }
    for (auto key : SCHEMA_MAP_KEYWORDS) {
        if (const Value* v = obj.find(key); v != nullptr && v->is_object()) {
            for (const auto& [name, s] : v->as_object()) first(reason, s);
        }
    }
    // Holds nullopt when neither this schema nor any subschema it reaches gave a reason.
    return reason;
}

// The parameter is the base name of one suite file, without ".json".
class OfficialSuite : public ::testing::TestWithParam<std::string_view> {};

TEST_P(OfficialSuite, EveryCaseHasTheExpectedValidity) {
    // An empty path means the shared test data was not found, and the test is skipped rather than
    // failed.
    const auto dir = testing::testdata_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data not found";
    const auto file = dir / "json-schema-test-suite" / (std::string(GetParam()) + ".json");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    auto doc = json::parse(testing::read_file(file));
    ASSERT_TRUE(doc) << doc.error().text();
    ASSERT_TRUE(doc->is_array());

    std::size_t run = 0;
    std::vector<std::string> skipped;
    // Each group object is read for its "description", "schema" and "tests" members.
    for (const Value& group : doc->as_array()) {
        const std::string& group_name = group.as_object().find("description")->as_string();
        const Value& schema = *group.as_object().find("schema");
        const auto& tests = group.as_object().find("tests")->as_array();
        // A skipped group goes into the report with its number of cases, and none of its cases
        // counts toward run.
        if (auto reason = skip_reason(schema)) {
            skipped.push_back("\"" + group_name + "\" (" + std::to_string(tests.size()) + " cases): " + *reason);
            continue;
        }
        SCOPED_TRACE(group_name);
        // A group that survives the skip check but fails to compile ends the test for the whole
        // file.
        auto validator = Validator::compile(schema);
        ASSERT_TRUE(validator) << validator.error();
        for (const Value& test : tests) {
            const auto& t = test.as_object();
            SCOPED_TRACE(t.find("description")->as_string());
            const Value& data = *t.find("data");
            const bool expected = t.find("valid")->as_bool();
            // The suite's "valid" flag is compared against is_valid first.
            EXPECT_EQ(validator->is_valid(data), expected);
            // The text-producing path must agree with the quick one.
            auto verdict = validator->validate(data);
            // On a mismatch where validate failed, its message is printed to explain why.
            EXPECT_EQ(verdict.has_value(), expected) << (verdict ? "" : verdict.error());
            if (!verdict) {
                EXPECT_FALSE(verdict.error().empty());
            }
            ++run;
        }
    }
    // The report gives the number of cases run, then one line for each skipped group.
    std::string report = std::to_string(run) + " cases run";
    for (const auto& s : skipped) report += "\n  skipped " + s;
    // If every group was skipped, nothing ran, so the file is reported as skipped rather than
    // passed.
    if (run == 0) GTEST_SKIP() << report;
    std::cout << "[ suite    ] " << GetParam() << ": " << report << "\n";
}

// One test instance runs for each suite file named here.
INSTANTIATE_TEST_SUITE_P(Draft202012, OfficialSuite,
                         ::testing::Values("additionalProperties", "allOf", "anyOf", "boolean_schema", "const", "defs",
                                           "enum", "if-then-else", "items", "maxItems", "maximum", "minItems",
                                           "minimum", "not", "pattern", "properties", "propertyNames", "ref",
                                           "required", "type"),
                         [](const ::testing::TestParamInfo<std::string_view>& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "if-then-else" becomes "if_then_else".
                             std::string name(p.param);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace oskvel::jsonschema
