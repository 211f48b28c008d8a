/*
 * Turns a parsed schema document into the flat node list of compiled.hpp. Compiler::run compiles
 * the root at location "#". Compiler::compile gives each distinct schema value one node and
 * reserves its index before that node's keywords are compiled. compile_object then walks the
 * KEYWORDS table with one ObjectScope, which collects the node's keywords and also the names,
 * patterns and branches that later keywords in the table take up. Subschemas are compiled depth
 * first through the same Compiler, and $ref targets are found through Resources. Once the whole
 * tree is built, check_cycles refuses loops that never move into a member or element of the
 * instance, and the first error found ends compilation as text.
 */
#include "jsonschema/compile.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "json/writer.hpp"
#include "jsonschema/number_compare.hpp"
#include "jsonschema/pointer.hpp"
#include "jsonschema/resources.hpp"

namespace oskvel::jsonschema {

namespace {

using json::Object;
using json::Value;
using Status = std::expected<void, std::string>;

// Every compile error goes through here, so all errors read the same way, e.g. "invalid schema at
// #/minItems: expected a non-negative integer".
std::unexpected<std::string> fail(const std::string& where, std::string_view what) {
    return std::unexpected("invalid schema at " + where + ": " + std::string(what));
}

class Compiler;

// One schema object while its keywords are compiled in turn.
struct ObjectScope {
    // Subschemas met by a keyword are compiled through this, into the same node list.
    Compiler& compiler;
    const std::string& base;  // against which its $ref resolves
    // The node being filled; compile_object returns it once every keyword in the table has run.
    Node node;
    // What additionalProperties leaves to others: the names under properties and the patterns
    // of patternProperties.
    std::vector<std::string> known;
    // Both vectors are moved out by compile_additional_properties, which is why properties and
    // patternProperties come before it in KEYWORDS; with no additionalProperties they are dropped
    // unused.
    std::vector<Regex> patterns;
    // The branches, kept for if.
    std::optional<NodeId> then_schema;
    std::optional<NodeId> else_schema;
};

// Holds the state of one compile_schema call; it is used once, since run moves out_ out.
class Compiler {
public:
    // Only a reference to root is kept, so the document must outlive the Compiler; resources_ is
    // built over the same root.
    explicit Compiler(const Value& root) : root_(root), resources_(root) {}

    std::expected<Compiled, std::string> run();

    // The node of a subschema found at `where` (a location for messages), compiled once
    // however many times it is reached.
    std::expected<NodeId, std::string> compile(const Value& schema, const std::string& where);

    Resources& resources() { return resources_; }

private:
    std::expected<Node, std::string> compile_object(const Object& obj, const std::string& base,
                                                    const std::string& where);
    // Depth-first search over the edges that stay on the same instance. colour is shared across
    // the calls from run, so each node is searched only once.
    Status check_cycles(NodeId id, std::vector<std::uint8_t>& colour) const;

    const Value& root_;
    Resources resources_;
    // Keyed by the address of the schema value inside the document. The same subschema, reached
    // through its place in the tree and through $ref, therefore yields one node, while two equal
    // but separate values get two nodes.
    std::unordered_map<const Value*, NodeId> memo_;
    // Nodes are appended as they are found; a NodeId is an index into out_.nodes.
    Compiled out_;
};

// ---------------------------------------------------------------------------------------------
// The keywords. Each compiles the value of its keyword, found at `at`, into the scope's node.

Status require_string(ObjectScope&, const Value& v, const std::string& at) {
    // $id, $anchor and $schema are only checked for form; they add nothing to the node.
    if (!v.is_string()) return fail(at, "expected a string");
    return {};
}

Status compile_defs(ObjectScope& s, const Value& v, const std::string& at) {
    // Each definition is compiled even if nothing refers to it, so a malformed unused definition
    // still fails. $defs is first in KEYWORDS, so its entries are memoised with their $defs
    // location before any $ref in the same object reaches them.
    if (!v.is_object()) return fail(at, "expected an object");
    for (const auto& [name, schema] : v.as_object()) {
        // The id is not kept: a $ref reaches this node later through the memo.
        TRY(s.compiler.compile(schema, at + "/" + pointer_token(name)));
    }
    return {};
}

Status compile_ref(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_string()) return fail(at, "expected a string");
    // Resolution is against this object's base from Resources, not against the document root.
    const Value* target = s.compiler.resources().resolve(s.base, v.as_string());
    if (target == nullptr) return fail(at, "cannot resolve $ref \"" + v.as_string() + "\"");
    // A target not compiled before gets a location naming the $ref text rather than a pointer; a
    // target compiled earlier comes back from the memo with its first location.
    TRY_ASSIGN(const NodeId id, s.compiler.compile(*target, "$ref \"" + v.as_string() + "\""));
    s.node.keywords.emplace_back(kw::Ref{id});
    return {};
}

Status compile_type(ObjectScope& s, const Value& v, const std::string& at) {
    // 0 stands for a non-string or unknown name, and is treated as an error below.
    auto bit = [](const Value& name) -> std::uint8_t {
        if (!name.is_string()) return 0;
        for (const auto& [n, b] : TYPE_NAMES) {
            if (n == name.as_string()) return b;
        }
        return 0;
    };
    kw::Type t{0, false};
    if (v.is_array()) {
        // An empty list would give mask 0, which no instance could satisfy, so it is refused.
        if (v.as_array().empty()) return fail(at, "expected at least one type name");
        for (const Value& name : v.as_array()) {
            const std::uint8_t b = bit(name);
            if (b == 0) return fail(at, "unknown type name " + json::to_compact(name));
            // For example, ["integer", "null"] gives 4 | 8 = 12; a repeated name just sets its bit
            // again.
            t.mask |= b;
        }
        // several only chooses between "type" and "types" in the violation text; a list with one
        // name reads like the plain string form.
        t.several = v.as_array().size() > 1;
    } else {
        t.mask = bit(v);
        if (t.mask == 0) return fail(at, "unknown type name " + json::to_compact(v));
    }
    s.node.keywords.emplace_back(t);
    return {};
}

Status compile_const(ObjectScope& s, const Value& v, const std::string&) {
    // Any JSON value is a valid const. Its compact text is made now, so a failing check does not
    // have to serialise it.
    s.node.keywords.emplace_back(kw::Const{v, json::to_compact(v)});
    return {};
}

Status compile_enum(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_array()) return fail(at, "expected an array");
    // An empty array is accepted; every instance then fails it.
    s.node.keywords.emplace_back(kw::Enum{v.as_array(), json::to_compact(v)});
    return {};
}

Status compile_required(ObjectScope& s, const Value& v, const std::string& at) {
    kw::Required r;
    if (!v.is_array()) return fail(at, "expected an array of strings");
    for (const Value& name : v.as_array()) {
        if (!name.is_string()) return fail(at, "expected an array of strings");
        r.names.push_back(name.as_string());
    }
    s.node.keywords.emplace_back(std::move(r));
    return {};
}

Status compile_properties(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_object()) return fail(at, "expected an object of schemas");
    kw::Properties p;
    for (const auto& [name, schema] : v.as_object()) {
        // Each member's subschema gets its own location, with the name escaped by pointer_token.
        TRY_ASSIGN(const NodeId id, s.compiler.compile(schema, at + "/" + pointer_token(name)));
        p.members.emplace_back(name, id);
        // Recorded for a later additionalProperties in the same object.
        s.known.push_back(name);
    }
    s.node.keywords.emplace_back(std::move(p));
    return {};
}

Status compile_pattern_properties(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_object()) return fail(at, "expected an object of schemas");
    kw::PatternProperties p;
    for (const auto& [source, schema] : v.as_object()) {
        // The pattern is compiled before its subschema, so a bad pattern is reported first.
        auto re = Regex::compile(source);
        if (!re) return fail(at, "bad pattern \"" + source + "\": " + re.error());
        TRY_ASSIGN(const NodeId id, s.compiler.compile(schema, at + "/" + pointer_token(source)));
        // The copy for additionalProperties must be taken before *re is moved into p on the next
        // line.
        s.patterns.push_back(*re);
        p.patterns.emplace_back(std::move(*re), id);
    }
    s.node.keywords.emplace_back(std::move(p));
    return {};
}

Status compile_additional_properties(ObjectScope& s, const Value& v, const std::string& at) {
    // Takes the names and patterns gathered by the two keywords before it in KEYWORDS. If neither
    // is present, both are empty and every member counts as additional.
    kw::AdditionalProperties additional{std::nullopt, std::move(s.known), std::move(s.patterns)};
    // Only the literal false leaves schema empty. true compiles to an empty node, and any other
    // value that is not a schema is refused by compile.
    if (!v.is_bool() || v.as_bool()) {
        TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
        additional.schema = id;
    }
    s.node.keywords.emplace_back(std::move(additional));
    return {};
}

Status compile_property_names(ObjectScope& s, const Value& v, const std::string& at) {
    TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
    s.node.keywords.emplace_back(kw::PropertyNames{id});
    return {};
}

template <typename Count>
Status compile_count(ObjectScope& s, const Value& v, const std::string& at) {
    // The same check serves minItems, maxItems, minLength and maxLength; the Count type picks
    // which keyword is stored.
    const auto n = as_count(v);
    if (!n) return fail(at, "expected a non-negative integer");
    s.node.keywords.emplace_back(Count{*n});
    return {};
}

Status compile_items(ObjectScope& s, const Value& v, const std::string& at) {
    if (v.is_array()) return fail(at, "expected a schema (an array of schemas is prefixItems)");
    TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
    s.node.keywords.emplace_back(kw::Items{id});
    return {};
}

template <kw::Bound BOUND>
Status compile_limit(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_number()) return fail(at, "expected a number");
    // The limit is stored as the given number value and compared with compare_numbers at check
    // time, so integer and double limits keep their own kinds.
    s.node.keywords.emplace_back(kw::Limit{BOUND, v, json::to_compact(v)});
    return {};
}

Status compile_multiple_of(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_number()) return fail(at, "expected a number");
    // Anything that does not compare greater than zero is refused, e.g. 0 or -2, and so is any
    // value that compares unordered.
    if (compare_numbers(v, Value(0)) != std::partial_ordering::greater) {
        return fail(at, "expected a number greater than 0");
    }
    s.node.keywords.emplace_back(kw::MultipleOf{v, json::to_compact(v)});
    return {};
}

Status compile_pattern(ObjectScope& s, const Value& v, const std::string& at) {
    if (!v.is_string()) return fail(at, "expected a string");
    auto re = Regex::compile(v.as_string());
    if (!re) return fail(at, "bad pattern \"" + v.as_string() + "\": " + re.error());
    // The source text is kept for the violation message.
    s.node.keywords.emplace_back(kw::Pattern{std::move(*re), v.as_string()});
    return {};
}

template <typename Combinator>
Status compile_list(ObjectScope& s, const Value& v, const std::string& at) {
    // The same code serves allOf, anyOf and oneOf.
    if (!v.is_array() || v.as_array().empty()) return fail(at, "expected a non-empty array of schemas");
    Combinator c;
    for (std::size_t i = 0; i < v.as_array().size(); ++i) {
        // Locations number the entries, e.g. #/anyOf/2 for the third one.
        TRY_ASSIGN(const NodeId id, s.compiler.compile(v.as_array()[i], at + "/" + std::to_string(i)));
        c.schemas.push_back(id);
    }
    s.node.keywords.emplace_back(std::move(c));
    return {};
}

Status compile_not(ObjectScope& s, const Value& v, const std::string& at) {
    TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
    // The subschema's own text is kept because a Not violation quotes the schema, not any inner
    // message.
    s.node.keywords.emplace_back(kw::Not{id, json::to_compact(v)});
    return {};
}

// then and else are checked even without if, although they then have no effect.
template <std::optional<NodeId> ObjectScope::*BRANCH>
Status compile_branch(ObjectScope& s, const Value& v, const std::string& at) {
    TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
    // Stored through the member pointer that the table instantiates: then_schema for then,
    // else_schema for else.
    s.*BRANCH = id;
    return {};
}

Status compile_if(ObjectScope& s, const Value& v, const std::string& at) {
    // The condition is always compiled, and so checked. When neither branch exists no keyword is
    // added, so an if on its own never changes the outcome.
    TRY_ASSIGN(const NodeId id, s.compiler.compile(v, at));
    if (s.then_schema || s.else_schema) {
        s.node.keywords.emplace_back(kw::IfThenElse{id, s.then_schema, s.else_schema});
    }
    return {};
}

using KeywordCompiler = Status (*)(ObjectScope& s, const Value& v, const std::string& at);

// The keywords with an effect or a form to check, each compiled when the schema object has it.
// The order is the order in which an instance is checked (see validator.hpp), and the one in
// which the first malformed keyword is found; then and else come before if, which takes them.
constexpr std::pair<std::string_view, KeywordCompiler> KEYWORDS[] = {
    {"$defs", compile_defs},
    {"$id", require_string},
    {"$anchor", require_string},
    {"$schema", require_string},
    {"$ref", compile_ref},
    {"type", compile_type},
    {"const", compile_const},
    {"enum", compile_enum},
    {"required", compile_required},
    {"properties", compile_properties},
    {"patternProperties", compile_pattern_properties},
    {"additionalProperties", compile_additional_properties},
    {"propertyNames", compile_property_names},
    {"minItems", compile_count<kw::MinItems>},
    {"maxItems", compile_count<kw::MaxItems>},
    {"items", compile_items},
    {"minimum", compile_limit<kw::Bound::Minimum>},
    {"maximum", compile_limit<kw::Bound::Maximum>},
    {"exclusiveMinimum", compile_limit<kw::Bound::ExclusiveMinimum>},
    {"exclusiveMaximum", compile_limit<kw::Bound::ExclusiveMaximum>},
    {"multipleOf", compile_multiple_of},
    {"minLength", compile_count<kw::MinLength>},
    {"maxLength", compile_count<kw::MaxLength>},
    {"pattern", compile_pattern},
    {"allOf", compile_list<kw::AllOf>},
    {"anyOf", compile_list<kw::AnyOf>},
    {"oneOf", compile_list<kw::OneOf>},
    {"not", compile_not},
    {"then", compile_branch<&ObjectScope::then_schema>},
    {"else", compile_branch<&ObjectScope::else_schema>},
    {"if", compile_if},
};

// ---------------------------------------------------------------------------------------------

std::expected<Compiled, std::string> Compiler::run() {
    // Compilation stops at the first error. The root is the first node made, so out_.root is 0.
    TRY_ASSIGN(out_.root, compile(root_, "#"));
    // Every node, not only those next to the root: a cycle may sit below a property.
    std::vector<std::uint8_t> colour(out_.nodes.size(), 0);
    // Because colour is shared, nodes already finished from an earlier start are skipped at once.
    for (NodeId id = 0; id < out_.nodes.size(); ++id) {
        TRY(check_cycles(id, colour));
    }
    return std::move(out_);
}

std::expected<NodeId, std::string> Compiler::compile(const Value& schema, const std::string& where) {
    // A memo hit returns the id even while that node is still being compiled higher up the stack.
    // This is how a $ref back to an enclosing schema ends, and the loop is left for check_cycles
    // to judge.
    if (auto it = memo_.find(&schema); it != memo_.end()) return it->second;
    if (!schema.is_bool() && !schema.is_object()) return fail(where, "a schema must be an object or a boolean");
    // The slot is reserved and memoised before any keyword is compiled, for the same reason.
    const NodeId id = out_.nodes.size();
    out_.nodes.emplace_back();
    memo_.emplace(&schema, id);
    if (schema.is_bool()) {
        // false becomes is_false; true stays a node with no keywords, which passes everything.
        out_.nodes[id].is_false = !schema.as_bool();
        return id;
    }
    // The node is assigned by index after compile_object returns, because nested compiles append
    // to out_.nodes and can move its elements.
    TRY_ASSIGN(out_.nodes[id], compile_object(schema.as_object(), resources_.base_of(schema), where));
    return id;
}

std::expected<Node, std::string> Compiler::compile_object(const Object& obj, const std::string& base,
                                                          const std::string& where) {
    ObjectScope scope{*this, base, {}, {}, {}, std::nullopt, std::nullopt};
    // Keywords run in table order, whatever their order in the object; names that are not in the
    // table are never read.
    for (const auto& [name, compile_keyword] : KEYWORDS) {
        const Value* v = obj.find(name);
        if (v == nullptr) continue;
        // The location passed down is the keyword's own, e.g. #/properties/a/minLength.
        TRY(compile_keyword(scope, *v, where + "/" + pointer_token(name)));
    }
    return std::move(scope.node);
}

// A cycle of $ref (or of applicators on the same instance) would never end; refuse it.
Status Compiler::check_cycles(NodeId id, std::vector<std::uint8_t>& colour) const {
    // The colours are 0 for not yet visited, 1 for on the current path and 2 for finished.
    if (colour[id] == 2) return {};
    // Reaching a node that is still on the path closes a loop. For example, the root {"$ref": "#"}
    // is node 0 with a Ref to 0.
    if (colour[id] == 1)
        return std::unexpected(std::string("invalid schema: $ref cycle that does not descend into the instance"));
    colour[id] = 1;
    std::vector<NodeId> next;
    // Only keywords that apply their subschema to the same instance are followed. properties,
    // items and the like move into a smaller part of the instance, so a loop through them ends
    // when the instance does; {"properties": {"a": {"$ref": "#"}}} is therefore accepted.
    for (const Keyword& k : out_.nodes[id].keywords) {
        if (const auto* r = std::get_if<kw::Ref>(&k)) next.push_back(r->target);
        if (const auto* a = std::get_if<kw::AllOf>(&k)) next.insert(next.end(), a->schemas.begin(), a->schemas.end());
        if (const auto* a = std::get_if<kw::AnyOf>(&k)) next.insert(next.end(), a->schemas.begin(), a->schemas.end());
        if (const auto* a = std::get_if<kw::OneOf>(&k)) next.insert(next.end(), a->schemas.begin(), a->schemas.end());
        if (const auto* n = std::get_if<kw::Not>(&k)) next.push_back(n->schema);
        if (const auto* c = std::get_if<kw::IfThenElse>(&k)) {
            next.push_back(c->condition);
            if (c->then_schema) next.push_back(*c->then_schema);
            if (c->else_schema) next.push_back(*c->else_schema);
        }
    }
    for (NodeId n : next) {
        if (auto r = check_cycles(n, colour); !r) return r;
    }
    // A node is marked finished only after all its successors, so later searches skip the whole
    // subgraph below it.
    colour[id] = 2;
    return {};
}

}  // namespace

// A fresh Compiler per call, so the memo and the nodes never carry over between documents.
std::expected<Compiled, std::string> compile_schema(const json::Value& root) { return Compiler(root).run(); }

}  // namespace oskvel::jsonschema
