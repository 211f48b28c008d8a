// The comparison record written by oskvel-compare: its JSON Schema, built into the program,
// the validator compiled from it once per process, and the small typed view that evaluation
// import reads from a record that has passed validation.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "jsonschema/validator.hpp"

namespace oskvel {

// The schema document (draft 2020-12). Its $id, and the only value a record's "schema" member
// may hold, is COMPARE_SCHEMA.
extern const std::string_view COMPARE_SCHEMA_TEXT;

// The validator built from COMPARE_SCHEMA_TEXT on first use; every call returns the same one.
// The text is a constant of the program, so failing to parse or compile it is an internal error
// that stops the process.
[[nodiscard]] const jsonschema::Validator& compare_validator();

struct CompareCandidate {
    std::string label;
    std::optional<std::string> asset;  // absent or null: none

    friend bool operator==(const CompareCandidate&, const CompareCandidate&) = default;
};

struct CompareResult {
    std::optional<std::string> preference;  // absent or null: none
    std::optional<json::Value> confidence;  // absent or null: none; otherwise as written

    friend bool operator==(const CompareResult&, const CompareResult&) = default;
};

struct CompareRecord {
    std::vector<CompareCandidate> candidates;
    std::string completed_at;
    CompareResult result;

    friend bool operator==(const CompareRecord&, const CompareRecord&) = default;
};

// Reads the fields above and ignores every other member. Errors read like
// "missing field `label`" or "invalid type: integer `5`, expected a string".
[[nodiscard]] std::expected<CompareRecord, std::string> decode_compare_record(const json::Value& value);

}  // namespace oskvel
