#include "jsonschema/validator.hpp"

#include <cmath>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "json/writer.hpp"
#include "jsonschema/regex.hpp"

namespace oskvel::jsonschema {
namespace {

using json::Array;
using json::Object;
using json::Value;

// ---------------------------------------------------------------------------------------------
// Numbers by mathematical value

// Exact ordering of an integer (u64 or negative i64) against a double, without the rounding
// that converting the integer to double would bring for values beyond 2^53.
std::partial_ordering compare_u64_double(std::uint64_t a, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d < 0) return std::partial_ordering::greater;
    if (d >= 18446744073709551616.0) return std::partial_ordering::less;
    const double whole = std::trunc(d);
    const auto t = static_cast<std::uint64_t>(whole);
    if (a != t) return a <=> t;
    return d > whole ? std::partial_ordering::less : std::partial_ordering::equivalent;
}

std::partial_ordering compare_i64_double(std::int64_t a, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d >= 0) return std::partial_ordering::less;
    if (d < -9223372036854775808.0) return std::partial_ordering::greater;
    const double whole = std::trunc(d);
    const auto t = static_cast<std::int64_t>(whole);
    if (a != t) return a <=> t;
    return d < whole ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

std::partial_ordering reverse(std::partial_ordering o) {
    if (o == std::partial_ordering::less) return std::partial_ordering::greater;
    if (o == std::partial_ordering::greater) return std::partial_ordering::less;
    return o;
}

// Both values must be numbers.
std::partial_ordering compare_numbers(const Value& a, const Value& b) {
    if (a.is_u64()) {
        if (b.is_u64()) return a.as_u64() <=> b.as_u64();
        if (b.is_i64()) return std::partial_ordering::greater;  // i64 holds negatives only
        return compare_u64_double(a.as_u64(), b.as_double());
    }
    if (a.is_i64()) {
        if (b.is_u64()) return std::partial_ordering::less;
        if (b.is_i64()) return a.as_i64() <=> b.as_i64();
        return compare_i64_double(a.as_i64(), b.as_double());
    }
    if (b.is_double()) return a.as_double() <=> b.as_double();
    return reverse(compare_numbers(b, a));
}

bool is_integer(const Value& v) {
    if (v.is_u64() || v.is_i64()) return true;
    if (!v.is_double()) return false;
    const double d = v.as_double();
    return std::isfinite(d) && std::trunc(d) == d;
}

// JSON Schema equality: numbers by value, objects regardless of member order.
bool equal(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::Array: {
            const Array& x = a.as_array();
            const Array& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!equal(x[i], y[i])) return false;
            }
            return true;
        }
        case json::Kind::Object: {
            const Object& x = a.as_object();
            const Object& y = b.as_object();
            if (x.size() != y.size()) return false;
            for (const auto& [key, value] : x) {
                const Value* other = y.find(key);
                if (other == nullptr || !equal(value, *other)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

// As a non-negative integer count (minItems and the like), which 2.0 also is.
std::optional<std::uint64_t> as_count(const Value& v) {
    if (v.is_u64()) return v.as_u64();
    if (v.is_double() && is_integer(v) && v.as_double() >= 0 && v.as_double() < 18446744073709551616.0) {
        return static_cast<std::uint64_t>(v.as_double());
    }
    return std::nullopt;
}

std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (const char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

double to_double(const Value& v) {
    if (v.is_u64()) return static_cast<double>(v.as_u64());
    if (v.is_i64()) return static_cast<double>(v.as_i64());
    return v.as_double();
}

bool is_multiple_of(const Value& x, const Value& m) {
    if ((x.is_u64() || x.is_i64()) && m.is_u64()) {
        const std::uint64_t magnitude =
            x.is_u64() ? x.as_u64() : static_cast<std::uint64_t>(-(x.as_i64() + 1)) + 1;
        return magnitude % m.as_u64() == 0;
    }
    const double q = to_double(x) / to_double(m);
    if (!std::isfinite(q)) return false;
    const double frac = q - std::floor(q);
    constexpr double EPS = std::numeric_limits<double>::epsilon();
    return frac < EPS || frac > 1 - EPS;
}

// ---------------------------------------------------------------------------------------------
// URI references (RFC 3986), enough to resolve $id and $ref within one document

struct Uri {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Uri parse_uri(std::string_view s) {
    Uri u;
    if (const auto hash = s.find('#'); hash != std::string_view::npos) {
        u.fragment = std::string(s.substr(hash + 1));
        s = s.substr(0, hash);
    }
    if (const auto colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
        const auto stop = s.find_first_of("/?");
        if (stop == std::string_view::npos || colon < stop) {
            u.scheme = std::string(s.substr(0, colon));
            s = s.substr(colon + 1);
        }
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        const auto end = s.find_first_of("/?");
        u.authority = std::string(s.substr(0, end));
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    }
    if (const auto q = s.find('?'); q != std::string_view::npos) {
        u.query = std::string(s.substr(q + 1));
        s = s.substr(0, q);
    }
    u.path = std::string(s);
    return u;
}

std::string remove_dot_segments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const auto next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string to_string(const Uri& u) {
    std::string s;
    if (u.scheme) s += *u.scheme + ":";
    if (u.authority) s += "//" + *u.authority;
    s += u.path;
    if (u.query) s += "?" + *u.query;
    if (u.fragment) s += "#" + *u.fragment;
    return s;
}

std::string resolve_uri(std::string_view base, std::string_view reference) {
    const Uri b = parse_uri(base);
    const Uri r = parse_uri(reference);
    Uri t;
    if (r.scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = remove_dot_segments(r.path);
                } else if (b.authority && b.path.empty()) {
                    t.path = remove_dot_segments("/" + r.path);
                } else {
                    const auto slash = b.path.rfind('/');
                    const std::string dir = slash == std::string::npos ? "" : b.path.substr(0, slash + 1);
                    t.path = remove_dot_segments(dir + r.path);
                }
                t.query = r.query;
            }
        }
    }
    t.fragment = r.fragment;
    return to_string(t);
}

std::pair<std::string, std::string> split_fragment(const std::string& uri) {
    const auto hash = uri.find('#');
    if (hash == std::string::npos) return {uri, ""};
    return {uri.substr(0, hash), uri.substr(hash + 1)};
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Follows a JSON pointer ("/a/0/b~1c") from `v`; null when it leads nowhere.
const Value* follow_pointer(const Value* v, std::string_view pointer) {
    if (pointer.empty()) return v;
    if (!pointer.starts_with('/')) return nullptr;
    pointer.remove_prefix(1);
    for (;;) {
        const auto slash = pointer.find('/');
        const std::string_view raw = pointer.substr(0, slash);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += raw[i];
            }
        }
        if (v->is_object()) {
            v = v->as_object().find(token);
        } else if (v->is_array()) {
            if (token.empty() || token.size() > 18 || token.find_first_not_of("0123456789") != std::string::npos ||
                (token.size() > 1 && token[0] == '0')) {
                return nullptr;
            }
            const auto index = std::stoull(token);
            if (index >= v->as_array().size()) return nullptr;
            v = &v->as_array()[index];
        } else {
            return nullptr;
        }
        if (v == nullptr) return nullptr;
        if (slash == std::string_view::npos) return v;
        pointer = pointer.substr(slash + 1);
    }
}

std::string pointer_token(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Compiled keywords

enum TypeBit : std::uint8_t {
    ARRAY = 1,
    BOOLEAN = 2,
    INTEGER = 4,
    NUL = 8,
    NUMBER = 16,
    OBJECT = 32,
    STRING = 64,
};

constexpr std::pair<std::string_view, std::uint8_t> TYPE_NAMES[] = {
    {"array", ARRAY}, {"boolean", BOOLEAN}, {"integer", INTEGER}, {"null", NUL},
    {"number", NUMBER}, {"object", OBJECT}, {"string", STRING},
};

using NodeId = std::size_t;

namespace kw {
struct Ref { NodeId target; };
struct Type { std::uint8_t mask; bool several; };
struct Const { Value value; std::string text; };
struct Enum { Array values; std::string text; };
struct Required { std::vector<std::string> names; };
struct Properties { std::vector<std::pair<std::string, NodeId>> members; };
struct PatternProperties { std::vector<std::pair<Regex, NodeId>> patterns; };
struct AdditionalProperties {
    std::optional<NodeId> schema;  // none: `false`, which reports every unexpected name at once
    std::vector<std::string> known;
    std::vector<Regex> patterns;
};
struct PropertyNames { NodeId schema; };
struct MinItems { std::uint64_t n; };
struct MaxItems { std::uint64_t n; };
struct Items { NodeId schema; };
enum class Bound { Minimum, Maximum, ExclusiveMinimum, ExclusiveMaximum };
struct Limit { Bound bound; Value limit; std::string text; };
struct MultipleOf { Value factor; std::string text; };
struct MinLength { std::uint64_t n; };
struct MaxLength { std::uint64_t n; };
struct Pattern { Regex regex; std::string source; };
struct AllOf { std::vector<NodeId> schemas; };
struct AnyOf { std::vector<NodeId> schemas; };
struct OneOf { std::vector<NodeId> schemas; };
struct Not { NodeId schema; std::string text; };
struct IfThenElse { NodeId condition; std::optional<NodeId> then_schema; std::optional<NodeId> else_schema; };
}  // namespace kw

using Keyword = std::variant<kw::Ref, kw::Type, kw::Const, kw::Enum, kw::Required, kw::Properties,
                             kw::PatternProperties, kw::AdditionalProperties, kw::PropertyNames, kw::MinItems,
                             kw::MaxItems, kw::Items, kw::Limit, kw::MultipleOf, kw::MinLength, kw::MaxLength,
                             kw::Pattern, kw::AllOf, kw::AnyOf, kw::OneOf, kw::Not, kw::IfThenElse>;

struct Node {
    bool is_false = false;  // the boolean schema false; true is a node without keywords
    std::vector<Keyword> keywords;
};

}  // namespace

struct Validator::Compiled {
    std::vector<Node> nodes;
    NodeId root = 0;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Compilation

// The keywords whose values are one subschema, an array of subschemas, or a map of them. The
// index walks all of them (so that $id and $anchor inside are known), including a few that the
// validator does not apply.
constexpr std::string_view SINGLE_SCHEMA_KEYWORDS[] = {
    "additionalProperties", "propertyNames", "items", "not", "if", "then", "else",
    "contains", "unevaluatedItems", "unevaluatedProperties"};
constexpr std::string_view SCHEMA_ARRAY_KEYWORDS[] = {"allOf", "anyOf", "oneOf", "prefixItems"};
constexpr std::string_view SCHEMA_MAP_KEYWORDS[] = {"$defs", "properties", "patternProperties", "dependentSchemas"};

class Compiler {
public:
    explicit Compiler(const Value& root) : root_(root) {}

    std::expected<Validator::Compiled, std::string> run() {
        index(root_, "");
        auto root = compile(root_, "#");
        if (!root) return std::unexpected(std::move(root.error()));
        out_.root = *root;
        // Every node, not only those next to the root: a cycle may sit below a property.
        std::vector<std::uint8_t> colour(out_.nodes.size(), 0);
        for (NodeId id = 0; id < out_.nodes.size(); ++id) {
            if (auto r = check_cycles(id, colour); !r) return std::unexpected(std::move(r.error()));
        }
        return std::move(out_);
    }

private:
    const Value& root_;
    std::unordered_map<std::string, const Value*> resources_;  // absolute URI (no fragment) or URI#anchor
    std::unordered_map<const Value*, std::string> base_of_;
    std::unordered_map<const Value*, NodeId> memo_;
    Validator::Compiled out_;

    static std::unexpected<std::string> fail(const std::string& where, std::string_view what) {
        return std::unexpected("invalid schema at " + where + ": " + std::string(what));
    }

    // Records the base URI of every schema and the resources and anchors that $ref can name.
    void index(const Value& schema, const std::string& parent_base) {
        std::string base = parent_base;
        if (schema.is_object()) {
            const Object& obj = schema.as_object();
            if (const Value* id = obj.find("$id"); id != nullptr && id->is_string()) {
                base = split_fragment(resolve_uri(parent_base, id->as_string())).first;
                resources_.emplace(base, &schema);
            }
            if (const Value* anchor = obj.find("$anchor"); anchor != nullptr && anchor->is_string()) {
                resources_.emplace(base + "#" + anchor->as_string(), &schema);
            }
        }
        if (&schema == &root_) resources_.emplace(base, &schema);
        base_of_.emplace(&schema, base);
        if (!schema.is_object()) return;
        const Object& obj = schema.as_object();
        for (auto key : SINGLE_SCHEMA_KEYWORDS) {
            if (const Value* v = obj.find(key)) index(*v, base);
        }
        for (auto key : SCHEMA_ARRAY_KEYWORDS) {
            if (const Value* v = obj.find(key); v != nullptr && v->is_array()) {
                for (const Value& s : v->as_array()) index(s, base);
            }
        }
        for (auto key : SCHEMA_MAP_KEYWORDS) {
            if (const Value* v = obj.find(key); v != nullptr && v->is_object()) {
                for (const auto& [name, s] : v->as_object()) index(s, base);
            }
        }
    }

    std::expected<const Value*, std::string> resolve_ref(const std::string& base, const std::string& ref,
                                                         const std::string& where) {
        const auto [doc, raw_fragment] = split_fragment(resolve_uri(base, ref));
        const std::string fragment = percent_decode(raw_fragment);
        auto unresolved = [&] { return fail(where, "cannot resolve $ref \"" + ref + "\""); };
        const auto resource = resources_.find(doc);
        if (resource == resources_.end()) return unresolved();
        if (fragment.empty()) return resource->second;
        if (fragment.starts_with('/')) {
            const Value* target = follow_pointer(resource->second, fragment);
            if (target == nullptr) return unresolved();
            // A pointer may lead where the index did not walk (inside an unknown keyword).
            base_of_.emplace(target, doc);
            return target;
        }
        const auto anchor = resources_.find(doc + "#" + fragment);
        if (anchor == resources_.end()) return unresolved();
        return anchor->second;
    }

    std::expected<NodeId, std::string> subschema(const Object& obj, std::string_view key, const std::string& where) {
        return compile(*obj.find(key), where + "/" + pointer_token(key));
    }

    std::expected<std::vector<NodeId>, std::string> schema_list(const Value& v, const std::string& where) {
        if (!v.is_array() || v.as_array().empty()) return fail(where, "expected a non-empty array of schemas");
        std::vector<NodeId> ids;
        for (std::size_t i = 0; i < v.as_array().size(); ++i) {
            auto id = compile(v.as_array()[i], where + "/" + std::to_string(i));
            if (!id) return std::unexpected(std::move(id.error()));
            ids.push_back(*id);
        }
        return ids;
    }

    std::expected<NodeId, std::string> compile(const Value& schema, const std::string& where) {
        if (auto it = memo_.find(&schema); it != memo_.end()) return it->second;
        if (!schema.is_bool() && !schema.is_object()) return fail(where, "a schema must be an object or a boolean");
        const NodeId id = out_.nodes.size();
        out_.nodes.emplace_back();
        memo_.emplace(&schema, id);
        if (schema.is_bool()) {
            out_.nodes[id].is_false = !schema.as_bool();
            return id;
        }
        auto it = base_of_.find(&schema);
        const std::string base = it != base_of_.end() ? it->second : "";
        auto node = compile_object(schema.as_object(), base, where);
        if (!node) return std::unexpected(std::move(node.error()));
        out_.nodes[id] = std::move(*node);
        return id;
    }

    std::expected<Node, std::string> compile_object(const Object& obj, const std::string& base,
                                                    const std::string& where) {
        Node node;
        auto at = [&](std::string_view key) { return where + "/" + pointer_token(key); };

        if (const Value* v = obj.find("$defs")) {
            if (!v->is_object()) return fail(at("$defs"), "expected an object");
            for (const auto& [name, s] : v->as_object()) {
                if (auto r = compile(s, at("$defs") + "/" + pointer_token(name)); !r) {
                    return std::unexpected(std::move(r.error()));
                }
            }
        }
        for (auto key : {"$id", "$anchor", "$schema"}) {
            if (const Value* v = obj.find(key); v != nullptr && !v->is_string()) return fail(at(key), "expected a string");
        }

        if (const Value* v = obj.find("$ref")) {
            if (!v->is_string()) return fail(at("$ref"), "expected a string");
            auto target = resolve_ref(base, v->as_string(), at("$ref"));
            if (!target) return std::unexpected(std::move(target.error()));
            auto tid = compile(**target, "$ref \"" + v->as_string() + "\"");
            if (!tid) return std::unexpected(std::move(tid.error()));
            node.keywords.emplace_back(kw::Ref{*tid});
        }
        if (const Value* v = obj.find("type")) {
            auto bit = [](const Value& name) -> std::uint8_t {
                if (!name.is_string()) return 0;
                for (const auto& [n, b] : TYPE_NAMES) {
                    if (n == name.as_string()) return b;
                }
                return 0;
            };
            kw::Type t{0, false};
            if (v->is_array()) {
                if (v->as_array().empty()) return fail(at("type"), "expected at least one type name");
                for (const Value& name : v->as_array()) {
                    const std::uint8_t b = bit(name);
                    if (b == 0) return fail(at("type"), "unknown type name " + json::to_compact(name));
                    t.mask |= b;
                }
                t.several = v->as_array().size() > 1;
            } else {
                t.mask = bit(*v);
                if (t.mask == 0) return fail(at("type"), "unknown type name " + json::to_compact(*v));
            }
            node.keywords.emplace_back(t);
        }
        if (const Value* v = obj.find("const")) node.keywords.emplace_back(kw::Const{*v, json::to_compact(*v)});
        if (const Value* v = obj.find("enum")) {
            if (!v->is_array()) return fail(at("enum"), "expected an array");
            node.keywords.emplace_back(kw::Enum{v->as_array(), json::to_compact(*v)});
        }

        if (const Value* v = obj.find("required")) {
            kw::Required r;
            if (!v->is_array()) return fail(at("required"), "expected an array of strings");
            for (const Value& name : v->as_array()) {
                if (!name.is_string()) return fail(at("required"), "expected an array of strings");
                r.names.push_back(name.as_string());
            }
            node.keywords.emplace_back(std::move(r));
        }
        kw::AdditionalProperties additional;
        if (const Value* v = obj.find("properties")) {
            if (!v->is_object()) return fail(at("properties"), "expected an object of schemas");
            kw::Properties p;
            for (const auto& [name, s] : v->as_object()) {
                auto sid = compile(s, at("properties") + "/" + pointer_token(name));
                if (!sid) return std::unexpected(std::move(sid.error()));
                p.members.emplace_back(name, *sid);
                additional.known.push_back(name);
            }
            node.keywords.emplace_back(std::move(p));
        }
        if (const Value* v = obj.find("patternProperties")) {
            if (!v->is_object()) return fail(at("patternProperties"), "expected an object of schemas");
            kw::PatternProperties p;
            for (const auto& [source, s] : v->as_object()) {
                auto re = Regex::compile(source);
                if (!re) return fail(at("patternProperties"), "bad pattern \"" + source + "\": " + re.error());
                auto sid = compile(s, at("patternProperties") + "/" + pointer_token(source));
                if (!sid) return std::unexpected(std::move(sid.error()));
                additional.patterns.push_back(*re);
                p.patterns.emplace_back(std::move(*re), *sid);
            }
            node.keywords.emplace_back(std::move(p));
        }
        if (const Value* v = obj.find("additionalProperties")) {
            if (!v->is_bool() || v->as_bool()) {
                auto sid = subschema(obj, "additionalProperties", where);
                if (!sid) return std::unexpected(std::move(sid.error()));
                additional.schema = *sid;
            }
            node.keywords.emplace_back(std::move(additional));
        }
        if (obj.find("propertyNames") != nullptr) {
            auto sid = subschema(obj, "propertyNames", where);
            if (!sid) return std::unexpected(std::move(sid.error()));
            node.keywords.emplace_back(kw::PropertyNames{*sid});
        }

        auto count = [&](std::string_view key) -> std::expected<std::optional<std::uint64_t>, std::string> {
            const Value* v = obj.find(key);
            if (v == nullptr) return std::nullopt;
            auto n = as_count(*v);
            if (!n) return fail(at(key), "expected a non-negative integer");
            return n;
        };
        auto number = [&](std::string_view key) -> std::expected<const Value*, std::string> {
            const Value* v = obj.find(key);
            if (v != nullptr && !v->is_number()) return fail(at(key), "expected a number");
            return v;
        };

        if (auto n = count("minItems"); !n) {
            return std::unexpected(std::move(n.error()));
        } else if (*n) {
            node.keywords.emplace_back(kw::MinItems{**n});
        }
        if (auto n = count("maxItems"); !n) {
            return std::unexpected(std::move(n.error()));
        } else if (*n) {
            node.keywords.emplace_back(kw::MaxItems{**n});
        }
        if (const Value* v = obj.find("items")) {
            if (v->is_array()) return fail(at("items"), "expected a schema (an array of schemas is prefixItems)");
            auto sid = subschema(obj, "items", where);
            if (!sid) return std::unexpected(std::move(sid.error()));
            node.keywords.emplace_back(kw::Items{*sid});
        }

        constexpr std::pair<std::string_view, kw::Bound> BOUNDS[] = {
            {"minimum", kw::Bound::Minimum},
            {"maximum", kw::Bound::Maximum},
            {"exclusiveMinimum", kw::Bound::ExclusiveMinimum},
            {"exclusiveMaximum", kw::Bound::ExclusiveMaximum},
        };
        for (const auto& [key, bound] : BOUNDS) {
            auto v = number(key);
            if (!v) return std::unexpected(std::move(v.error()));
            if (*v != nullptr) node.keywords.emplace_back(kw::Limit{bound, **v, json::to_compact(**v)});
        }
        if (auto v = number("multipleOf"); !v) {
            return std::unexpected(std::move(v.error()));
        } else if (*v != nullptr) {
            if (compare_numbers(**v, Value(0)) != std::partial_ordering::greater) {
                return fail(at("multipleOf"), "expected a number greater than 0");
            }
            node.keywords.emplace_back(kw::MultipleOf{**v, json::to_compact(**v)});
        }

        if (auto n = count("minLength"); !n) {
            return std::unexpected(std::move(n.error()));
        } else if (*n) {
            node.keywords.emplace_back(kw::MinLength{**n});
        }
        if (auto n = count("maxLength"); !n) {
            return std::unexpected(std::move(n.error()));
        } else if (*n) {
            node.keywords.emplace_back(kw::MaxLength{**n});
        }
        if (const Value* v = obj.find("pattern")) {
            if (!v->is_string()) return fail(at("pattern"), "expected a string");
            auto re = Regex::compile(v->as_string());
            if (!re) return fail(at("pattern"), "bad pattern \"" + v->as_string() + "\": " + re.error());
            node.keywords.emplace_back(kw::Pattern{std::move(*re), v->as_string()});
        }

        if (const Value* v = obj.find("allOf")) {
            auto ids = schema_list(*v, at("allOf"));
            if (!ids) return std::unexpected(std::move(ids.error()));
            node.keywords.emplace_back(kw::AllOf{std::move(*ids)});
        }
        if (const Value* v = obj.find("anyOf")) {
            auto ids = schema_list(*v, at("anyOf"));
            if (!ids) return std::unexpected(std::move(ids.error()));
            node.keywords.emplace_back(kw::AnyOf{std::move(*ids)});
        }
        if (const Value* v = obj.find("oneOf")) {
            auto ids = schema_list(*v, at("oneOf"));
            if (!ids) return std::unexpected(std::move(ids.error()));
            node.keywords.emplace_back(kw::OneOf{std::move(*ids)});
        }
        if (const Value* v = obj.find("not")) {
            auto sid = subschema(obj, "not", where);
            if (!sid) return std::unexpected(std::move(sid.error()));
            node.keywords.emplace_back(kw::Not{*sid, json::to_compact(*v)});
        }
        // then and else are checked even without if, although they then have no effect.
        std::optional<NodeId> branches[2];
        for (int i = 0; i < 2; ++i) {
            const std::string_view key = i == 0 ? "then" : "else";
            if (obj.find(key) == nullptr) continue;
            auto sid = subschema(obj, key, where);
            if (!sid) return std::unexpected(std::move(sid.error()));
            branches[i] = *sid;
        }
        if (obj.find("if") != nullptr) {
            auto sid = subschema(obj, "if", where);
            if (!sid) return std::unexpected(std::move(sid.error()));
            if (branches[0] || branches[1]) node.keywords.emplace_back(kw::IfThenElse{*sid, branches[0], branches[1]});
        }
        return node;
    }

    // A cycle of $ref (or of applicators on the same instance) would never end; refuse it.
    std::expected<void, std::string> check_cycles(NodeId id, std::vector<std::uint8_t>& colour) {
        if (colour[id] == 2) return {};
        if (colour[id] == 1) return std::unexpected(std::string("invalid schema: $ref cycle that does not descend into the instance"));
        colour[id] = 1;
        std::vector<NodeId> next;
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
        colour[id] = 2;
        return {};
    }
};

// ---------------------------------------------------------------------------------------------
// Evaluation

// nullopt when the instance passes; otherwise the violation (empty text when quiet).
using Outcome = std::optional<std::string>;

class Evaluator {
public:
    Evaluator(const Validator::Compiled& c, bool quiet) : c_(c), quiet_(quiet) {}

    Outcome check(NodeId id, const Value& inst) const {
        const Node& node = c_.nodes[id];
        if (node.is_false) return fail([&] { return "False schema does not allow " + json::to_compact(inst); });
        for (const Keyword& k : node.keywords) {
            if (Outcome o = std::visit([&](const auto& kw) { return apply(kw, inst); }, k)) return o;
        }
        return std::nullopt;
    }

private:
    const Validator::Compiled& c_;
    bool quiet_;

    template <typename F>
    Outcome fail(F&& text) const {
        if (quiet_) return std::string();
        return std::forward<F>(text)();
    }

    bool passes(NodeId id, const Value& inst) const { return !Evaluator(c_, true).check(id, inst); }

    static std::string plural(std::uint64_t n, std::string_view word) {
        return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
    }

    Outcome apply(const kw::Ref& k, const Value& inst) const { return check(k.target, inst); }

    Outcome apply(const kw::Type& k, const Value& inst) const {
        bool ok = false;
        switch (inst.kind()) {
            case json::Kind::Null: ok = (k.mask & NUL) != 0; break;
            case json::Kind::Bool: ok = (k.mask & BOOLEAN) != 0; break;
            case json::Kind::String: ok = (k.mask & STRING) != 0; break;
            case json::Kind::Array: ok = (k.mask & ARRAY) != 0; break;
            case json::Kind::Object: ok = (k.mask & OBJECT) != 0; break;
            case json::Kind::U64:
            case json::Kind::I64:
            case json::Kind::Double:
                ok = (k.mask & NUMBER) != 0 || ((k.mask & INTEGER) != 0 && is_integer(inst));
                break;
        }
        if (ok) return std::nullopt;
        return fail([&] {
            std::string names;
            for (const auto& [name, bit] : TYPE_NAMES) {
                if ((k.mask & bit) == 0) continue;
                if (!names.empty()) names += ", ";
                names += "\"" + std::string(name) + "\"";
            }
            return json::to_compact(inst) + (k.several ? " is not of types " : " is not of type ") + names;
        });
    }

    Outcome apply(const kw::Const& k, const Value& inst) const {
        if (equal(inst, k.value)) return std::nullopt;
        return fail([&] { return k.text + " was expected"; });
    }

    Outcome apply(const kw::Enum& k, const Value& inst) const {
        for (const Value& v : k.values) {
            if (equal(inst, v)) return std::nullopt;
        }
        return fail([&] { return json::to_compact(inst) + " is not one of " + k.text; });
    }

    Outcome apply(const kw::Required& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        for (const std::string& name : k.names) {
            if (inst.as_object().find(name) == nullptr) {
                return fail([&] { return json::to_compact(Value(name)) + " is a required property"; });
            }
        }
        return std::nullopt;
    }

    Outcome apply(const kw::Properties& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        for (const auto& [name, schema] : k.members) {
            if (const Value* member = inst.as_object().find(name)) {
                if (Outcome o = check(schema, *member)) return o;
            }
        }
        return std::nullopt;
    }

    Outcome apply(const kw::PatternProperties& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        for (const auto& [name, member] : inst.as_object()) {
            for (const auto& [regex, schema] : k.patterns) {
                if (!regex.search(name)) continue;
                if (Outcome o = check(schema, member)) return o;
            }
        }
        return std::nullopt;
    }

    Outcome apply(const kw::AdditionalProperties& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        auto is_additional = [&](const std::string& name) {
            for (const std::string& known : k.known) {
                if (known == name) return false;
            }
            for (const Regex& re : k.patterns) {
                if (re.search(name)) return false;
            }
            return true;
        };
        std::vector<const std::string*> unexpected;
        for (const auto& [name, member] : inst.as_object()) {
            if (!is_additional(name)) continue;
            if (k.schema) {
                if (Outcome o = check(*k.schema, member)) return o;
            } else {
                if (quiet_) return std::string();
                unexpected.push_back(&name);
            }
        }
        if (unexpected.empty()) return std::nullopt;
        std::string list;
        for (const std::string* name : unexpected) {
            if (!list.empty()) list += ", ";
            list += "'" + *name + "'";
        }
        return "Additional properties are not allowed (" + list +
               (unexpected.size() == 1 ? " was unexpected)" : " were unexpected)");
    }

    Outcome apply(const kw::PropertyNames& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        for (const auto& [name, member] : inst.as_object()) {
            if (Outcome o = check(k.schema, Value(name))) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::MinItems& k, const Value& inst) const {
        if (!inst.is_array() || inst.as_array().size() >= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " has less than " + plural(k.n, "item"); });
    }

    Outcome apply(const kw::MaxItems& k, const Value& inst) const {
        if (!inst.is_array() || inst.as_array().size() <= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " has more than " + plural(k.n, "item"); });
    }

    Outcome apply(const kw::Items& k, const Value& inst) const {
        if (!inst.is_array()) return std::nullopt;
        for (const Value& element : inst.as_array()) {
            if (Outcome o = check(k.schema, element)) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::Limit& k, const Value& inst) const {
        if (!inst.is_number()) return std::nullopt;
        const std::partial_ordering o = compare_numbers(inst, k.limit);
        std::string_view text;
        switch (k.bound) {
            case kw::Bound::Minimum:
                if (!(o < 0)) return std::nullopt;
                text = " is less than the minimum of ";
                break;
            case kw::Bound::Maximum:
                if (!(o > 0)) return std::nullopt;
                text = " is greater than the maximum of ";
                break;
            case kw::Bound::ExclusiveMinimum:
                if (o > 0) return std::nullopt;
                text = " is less than or equal to the minimum of ";
                break;
            case kw::Bound::ExclusiveMaximum:
                if (o < 0) return std::nullopt;
                text = " is greater than or equal to the maximum of ";
                break;
        }
        return fail([&] { return json::to_compact(inst) + std::string(text) + k.text; });
    }

    Outcome apply(const kw::MultipleOf& k, const Value& inst) const {
        if (!inst.is_number() || is_multiple_of(inst, k.factor)) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is not a multiple of " + k.text; });
    }

    Outcome apply(const kw::MinLength& k, const Value& inst) const {
        if (!inst.is_string() || code_points(inst.as_string()) >= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is shorter than " + plural(k.n, "character"); });
    }

    Outcome apply(const kw::MaxLength& k, const Value& inst) const {
        if (!inst.is_string() || code_points(inst.as_string()) <= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is longer than " + plural(k.n, "character"); });
    }

    Outcome apply(const kw::Pattern& k, const Value& inst) const {
        if (!inst.is_string() || k.regex.search(inst.as_string())) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " does not match \"" + k.source + "\""; });
    }

    Outcome apply(const kw::AllOf& k, const Value& inst) const {
        for (NodeId s : k.schemas) {
            if (Outcome o = check(s, inst)) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::AnyOf& k, const Value& inst) const {
        for (NodeId s : k.schemas) {
            if (passes(s, inst)) return std::nullopt;
        }
        return fail([&] { return json::to_compact(inst) + " is not valid under any of the given schemas"; });
    }

    Outcome apply(const kw::OneOf& k, const Value& inst) const {
        std::size_t passed = 0;
        for (NodeId s : k.schemas) {
            if (passes(s, inst) && ++passed > 1) {
                return fail([&] { return json::to_compact(inst) + " is valid under more than one of the given schemas"; });
            }
        }
        if (passed == 1) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is not valid under any of the given schemas"; });
    }

    Outcome apply(const kw::Not& k, const Value& inst) const {
        if (!passes(k.schema, inst)) return std::nullopt;
        return fail([&] { return k.text + " is not allowed for " + json::to_compact(inst); });
    }

    Outcome apply(const kw::IfThenElse& k, const Value& inst) const {
        const std::optional<NodeId>& branch = passes(k.condition, inst) ? k.then_schema : k.else_schema;
        if (!branch) return std::nullopt;
        return check(*branch, inst);
    }
};

}  // namespace

Validator::Validator(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Validator::Validator(Validator&&) noexcept = default;
Validator& Validator::operator=(Validator&&) noexcept = default;
Validator::~Validator() = default;

std::expected<Validator, std::string> Validator::compile(const json::Value& schema) {
    auto compiled = Compiler(schema).run();
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return Validator(std::make_unique<Compiled>(std::move(*compiled)));
}

std::expected<void, std::string> Validator::validate(const json::Value& instance) const {
    if (Outcome o = Evaluator(*compiled_, false).check(compiled_->root, instance)) return std::unexpected(std::move(*o));
    return {};
}

bool Validator::is_valid(const json::Value& instance) const {
    return !Evaluator(*compiled_, true).check(compiled_->root, instance);
}

}  // namespace oskvel::jsonschema
