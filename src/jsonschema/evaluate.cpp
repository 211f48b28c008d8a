/*
 * Runs one instance through a compiled schema and gives nullopt on success or the text of the
 * first violation. Evaluator::check walks a node's keywords in their compiled order and stops at
 * the first apply overload that reports a failure. Overloads that descend into members, elements
 * or subschemas call check again on the same Evaluator. anyOf, oneOf, not and the if condition
 * only need to know whether a subschema passes, so they use passes, a quiet copy that builds no
 * message text. In quiet mode every failure is the empty string.
 */
#include "jsonschema/evaluate.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "json/writer.hpp"
#include "jsonschema/number_compare.hpp"

namespace oskvel::jsonschema {

namespace {

using json::Value;

// nullopt when the instance passes; otherwise the violation (empty text when quiet).
using Outcome = std::optional<std::string>;

class Evaluator {
public:
    Evaluator(const Compiled& c, bool quiet) : c_(c), quiet_(quiet) {}

    // Recursion through $ref and same-instance applicators ends, because compile_schema refuses
    // cycles among them.
    Outcome check(NodeId id, const Value& inst) const {
        const Node& node = c_.nodes[id];
        // The false schema fails before any keyword is looked at.
        if (node.is_false) return fail([&] { return "False schema does not allow " + json::to_compact(inst); });
        for (const Keyword& k : node.keywords) {
            // The first failing keyword ends the check and later keywords are not run, so each
            // call reports one violation.
            if (Outcome o = std::visit([&](const auto& kw) { return apply(kw, inst); }, k)) return o;
        }
        return std::nullopt;
    }

private:
    const Compiled& c_;
    // When true, failures return an empty string and the message lambdas are never called.
    bool quiet_;

    // Takes the message as a callable, so its string, often a compact dump of the whole instance,
    // is built only when it will be shown.
    template <typename F>
    Outcome fail(F&& text) const {
        if (quiet_) return std::string();
        return std::forward<F>(text)();
    }

    // A separate quiet Evaluator over the same nodes. Only pass or fail is kept, so inner messages
    // are never built, even when this Evaluator is not quiet.
    bool passes(NodeId id, const Value& inst) const { return !Evaluator(c_, true).check(id, inst); }

    // For example, plural(1, "item") is "1 item" and plural(3, "item") is "3 items".
    static std::string plural(std::uint64_t n, std::string_view word) {
        return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
    }

    // Delegates with messages kept, so a failure inside the target is reported in the target's own
    // words.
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
                // Every numeric kind satisfies "number". "integer" also needs is_integer, so a
                // type of ["integer"] alone can reject a double.
                ok = (k.mask & NUMBER) != 0 || ((k.mask & INTEGER) != 0 && is_integer(inst));
                break;
        }
        if (ok) return std::nullopt;
        // Lists every name in the mask in TYPE_NAMES order, whatever order the schema used. For
        // mask 12 and the instance "x" the text is: "x" is not of types "integer", "null".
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

    // An empty enum list fails every instance.
    Outcome apply(const kw::Enum& k, const Value& inst) const {
        for (const Value& v : k.values) {
            if (equal(inst, v)) return std::nullopt;
        }
        return fail([&] { return json::to_compact(inst) + " is not one of " + k.text; });
    }

    Outcome apply(const kw::Required& k, const Value& inst) const {
        // Instances of other kinds pass; here, as in the keywords below, only the kinds a keyword
        // is about are checked.
        if (!inst.is_object()) return std::nullopt;
        for (const std::string& name : k.names) {
            if (inst.as_object().find(name) == nullptr) {
                // Only the first missing name, in schema order, is reported; it is quoted as a
                // JSON string with its escapes.
                return fail([&] { return json::to_compact(Value(name)) + " is a required property"; });
            }
        }
        return std::nullopt;
    }

    // Schema members absent from the instance are skipped; present ones are checked in the
    // schema's order.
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
        // A member is checked against every pattern its name matches, going through the instance's
        // members in order and then through the patterns in order.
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
        // A name is additional when it is neither listed under properties nor matched by a
        // patternProperties pattern of the same schema object.
        auto is_additional = [&](const std::string& name) {
            for (const std::string& known : k.known) {
                if (known == name) return false;
            }
            for (const Regex& re : k.patterns) {
                if (re.search(name)) return false;
            }
            return true;
        };
        // Points at the instance's own member names; it is used only with the false form.
        std::vector<const std::string*> unexpected;
        for (const auto& [name, member] : inst.as_object()) {
            if (!is_additional(name)) continue;
            if (k.schema) {
                if (Outcome o = check(*k.schema, member)) return o;
            } else {
                // In quiet mode the first unexpected name settles the result, so the rest are not
                // collected.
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
        // All unexpected names go into one message, e.g. ('a', 'b' were unexpected), quoted raw
        // rather than escaped. No fail wrapper is needed because quiet mode has already returned
        // above.
        return "Additional properties are not allowed (" + list +
               (unexpected.size() == 1 ? " was unexpected)" : " were unexpected)");
    }

    Outcome apply(const kw::PropertyNames& k, const Value& inst) const {
        if (!inst.is_object()) return std::nullopt;
        for (const auto& [name, member] : inst.as_object()) {
            // Each name is checked as a string instance against the one schema.
            if (Outcome o = check(k.schema, Value(name))) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::MinItems& k, const Value& inst) const {
        if (!inst.is_array() || inst.as_array().size() >= k.n) return std::nullopt;
        // For example, n = 2 and [1] give "[1] has less than 2 items".
        return fail([&] { return json::to_compact(inst) + " has less than " + plural(k.n, "item"); });
    }

    Outcome apply(const kw::MaxItems& k, const Value& inst) const {
        if (!inst.is_array() || inst.as_array().size() <= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " has more than " + plural(k.n, "item"); });
    }

    // Every element is checked against one schema; the first failing element's message is
    // returned.
    Outcome apply(const kw::Items& k, const Value& inst) const {
        if (!inst.is_array()) return std::nullopt;
        for (const Value& element : inst.as_array()) {
            if (Outcome o = check(k.schema, element)) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::Limit& k, const Value& inst) const {
        if (!inst.is_number()) return std::nullopt;
        // Both sides are compared as numbers whatever their kinds, e.g. an integer instance
        // against a double limit.
        const std::partial_ordering o = compare_numbers(inst, k.limit);
        std::string_view text;
        switch (k.bound) {
            case kw::Bound::Minimum:
                // With minimum 5, the instance 4 compares less and gives "4 is less than the
                // minimum of 5"; an equal value passes.
                if (!(o < 0)) return std::nullopt;
                text = " is less than the minimum of ";
                break;
            case kw::Bound::Maximum:
                if (!(o > 0)) return std::nullopt;
                text = " is greater than the maximum of ";
                break;
            case kw::Bound::ExclusiveMinimum:
                // Exclusive bounds fail on equality too: exclusiveMinimum 5 and the instance 5
                // compare equivalent, which is not greater. When the two compare unordered, the
                // inclusive bounds above pass and these two fail.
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
        // Length is counted with code_point_count, not with the byte size of the string.
        if (!inst.is_string() || code_point_count(inst.as_string()) >= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is shorter than " + plural(k.n, "character"); });
    }

    Outcome apply(const kw::MaxLength& k, const Value& inst) const {
        if (!inst.is_string() || code_point_count(inst.as_string()) <= k.n) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is longer than " + plural(k.n, "character"); });
    }

    Outcome apply(const kw::Pattern& k, const Value& inst) const {
        if (!inst.is_string() || k.regex.search(inst.as_string())) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " does not match \"" + k.source + "\""; });
    }

    // The failing subschema's own message is returned, not one that names allOf.
    Outcome apply(const kw::AllOf& k, const Value& inst) const {
        for (NodeId s : k.schemas) {
            if (Outcome o = check(s, inst)) return o;
        }
        return std::nullopt;
    }

    Outcome apply(const kw::AnyOf& k, const Value& inst) const {
        // Stops at the first passing subschema. If none passes, one general message is given,
        // never the subschemas' own.
        for (NodeId s : k.schemas) {
            if (passes(s, inst)) return std::nullopt;
        }
        return fail([&] { return json::to_compact(inst) + " is not valid under any of the given schemas"; });
    }

    Outcome apply(const kw::OneOf& k, const Value& inst) const {
        std::size_t passed = 0;
        for (NodeId s : k.schemas) {
            // passed grows only for a passing subschema, and a second pass ends the loop at once,
            // so later subschemas are not tried.
            if (passes(s, inst) && ++passed > 1) {
                return fail(
                    [&] { return json::to_compact(inst) + " is valid under more than one of the given schemas"; });
            }
        }
        // Zero passes ends here, with the same text anyOf uses.
        if (passed == 1) return std::nullopt;
        return fail([&] { return json::to_compact(inst) + " is not valid under any of the given schemas"; });
    }

    Outcome apply(const kw::Not& k, const Value& inst) const {
        // A failing subschema is what not needs; the message quotes the subschema text kept at
        // compile time.
        if (!passes(k.schema, inst)) return std::nullopt;
        return fail([&] { return k.text + " is not allowed for " + json::to_compact(inst); });
    }

    Outcome apply(const kw::IfThenElse& k, const Value& inst) const {
        // The condition is checked quietly; its failure only picks the else branch and is never
        // reported.
        const std::optional<NodeId>& branch = passes(k.condition, inst) ? k.then_schema : k.else_schema;
        // When the chosen side has no branch, the instance passes.
        if (!branch) return std::nullopt;
        return check(*branch, inst);
    }
};

}  // namespace

// Starts at the compiled root node. With quiet, only pass or fail is given, a failure being the
// empty string.
std::optional<std::string> evaluate(const Compiled& schema, const json::Value& instance, bool quiet) {
    return Evaluator(schema, quiet).check(schema.root, instance);
}

}  // namespace oskvel::jsonschema
