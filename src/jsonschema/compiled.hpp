// The compiled form of a schema document: one node per schema, each a list of keywords in the
// order they are checked, subschemas referred to by node number. compile.hpp builds it and
// evaluate.hpp runs an instance through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "jsonschema/regex.hpp"
#include "jsonschema/validator.hpp"

namespace oskvel::jsonschema {

enum TypeBit : std::uint8_t {
    ARRAY = 1,
    BOOLEAN = 2,
    INTEGER = 4,
    NUL = 8,
    NUMBER = 16,
    OBJECT = 32,
    STRING = 64,
};

// In the order in which a violation lists them.
inline constexpr std::pair<std::string_view, std::uint8_t> TYPE_NAMES[] = {
    {"array", ARRAY},   {"boolean", BOOLEAN}, {"integer", INTEGER}, {"null", NUL},
    {"number", NUMBER}, {"object", OBJECT},   {"string", STRING},
};

using NodeId = std::size_t;

// The keywords as compiled; `text` members hold the compact JSON that a violation quotes.
namespace kw {
struct Ref {
    NodeId target;
};
struct Type {
    std::uint8_t mask;
    bool several;
};
struct Const {
    json::Value value;
    std::string text;
};
struct Enum {
    json::Array values;
    std::string text;
};
struct Required {
    std::vector<std::string> names;
};
struct Properties {
    std::vector<std::pair<std::string, NodeId>> members;
};
struct PatternProperties {
    std::vector<std::pair<Regex, NodeId>> patterns;
};
struct AdditionalProperties {
    std::optional<NodeId> schema;  // none: `false`, which reports every unexpected name at once
    std::vector<std::string> known;
    std::vector<Regex> patterns;
};
struct PropertyNames {
    NodeId schema;
};
struct MinItems {
    std::uint64_t n;
};
struct MaxItems {
    std::uint64_t n;
};
struct Items {
    NodeId schema;
};
enum class Bound { Minimum, Maximum, ExclusiveMinimum, ExclusiveMaximum };
struct Limit {
    Bound bound;
    json::Value limit;
    std::string text;
};
struct MultipleOf {
    json::Value factor;
    std::string text;
};
struct MinLength {
    std::uint64_t n;
};
struct MaxLength {
    std::uint64_t n;
};
struct Pattern {
    Regex regex;
    std::string source;
};
struct AllOf {
    std::vector<NodeId> schemas;
};
struct AnyOf {
    std::vector<NodeId> schemas;
};
struct OneOf {
    std::vector<NodeId> schemas;
};
struct Not {
    NodeId schema;
    std::string text;
};
struct IfThenElse {
    NodeId condition;
    std::optional<NodeId> then_schema;
    std::optional<NodeId> else_schema;
};
}  // namespace kw

using Keyword = std::variant<kw::Ref, kw::Type, kw::Const, kw::Enum, kw::Required, kw::Properties,
                             kw::PatternProperties, kw::AdditionalProperties, kw::PropertyNames, kw::MinItems,
                             kw::MaxItems, kw::Items, kw::Limit, kw::MultipleOf, kw::MinLength, kw::MaxLength,
                             kw::Pattern, kw::AllOf, kw::AnyOf, kw::OneOf, kw::Not, kw::IfThenElse>;

struct Node {
    bool is_false = false;  // the boolean schema false; true is a node without keywords
    std::vector<Keyword> keywords;
};

struct Validator::Compiled {
    std::vector<Node> nodes;
    NodeId root = 0;
};

using Compiled = Validator::Compiled;

}  // namespace oskvel::jsonschema
