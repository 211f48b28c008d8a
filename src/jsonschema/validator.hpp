// A JSON Schema (draft 2020-12) validator for the keywords our built-in schemas use. A schema
// document is compiled once; validating an instance reports the first violation as one line.
//
// Keywords with their standard meaning:
//   $schema, $id (base URI of a schema resource), $anchor, $ref (to this document only: "#",
//   JSON pointers, embedded $id resources and anchors), $defs, type, const, enum, required,
//   properties, patternProperties, additionalProperties, propertyNames, items (one schema for
//   every element), minItems, maxItems, minimum, maximum, exclusiveMinimum, exclusiveMaximum,
//   multipleOf, minLength, maxLength, pattern, allOf, anyOf, oneOf, not, if/then/else, and the
//   boolean schemas true and false. `format` is an annotation and never asserted; title,
//   description, $comment and every unknown keyword are ignored.
//
// Numbers compare by mathematical value (1 equals 1.0, and 1.0 is an integer). Patterns are
// ECMAScript regular expressions searched anywhere in the string (see regex.hpp).
//
// Order of checking, which decides the violation reported when there are several: within a
// schema object $ref, type, const, enum; then for objects required, properties (in the schema's
// order), patternProperties, additionalProperties, propertyNames (member by member in the
// instance's order); for arrays minItems, maxItems, items (element by element); for numbers
// minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf; for strings minLength,
// maxLength, pattern; and last allOf, anyOf, oneOf, not, if/then/else. A failure inside a
// subschema reached by $ref, properties, additionalProperties, items, allOf or then/else is
// reported with the text of the keyword that failed there.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "json/value.hpp"

namespace oskvel::jsonschema {

class Validator {
public:
    // Compiles a schema document. A schema that is malformed (a keyword with a value of the
    // wrong form, an unresolvable $ref, a bad pattern, a $ref cycle that never descends into
    // the instance) is refused with a one-line description.
    [[nodiscard]] static std::expected<Validator, std::string> compile(const json::Value& schema);

    // Success, or the first violation found, e.g. "\"id\" is a required property".
    [[nodiscard]] std::expected<void, std::string> validate(const json::Value& instance) const;

    // Whether the instance is valid, without building any violation text.
    [[nodiscard]] bool is_valid(const json::Value& instance) const;

    Validator(Validator&&) noexcept;
    Validator& operator=(Validator&&) noexcept;
    ~Validator();

    struct Compiled;

private:
    explicit Validator(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace oskvel::jsonschema
