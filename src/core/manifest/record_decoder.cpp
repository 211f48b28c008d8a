/*
 * Builds the one-line messages the record decoder reports, and reads one JSON member into each
 * plain field kind. describe renders the found value for invalid_type; the read overloads move
 * strings and maps out of the member, leaving it moved-from, which is why decode_into passes them
 * a copy when its value is const.
 */
#include "core/manifest/record_decoder.hpp"

#include "json/writer.hpp"

namespace oskvel::decode {

std::string describe(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "unit value";
        case json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case json::Kind::U64: return "integer `" + std::to_string(v.as_u64()) + "`";
        case json::Kind::I64: return "integer `" + std::to_string(v.as_i64()) + "`";
        case json::Kind::Double: {
            std::string out = "floating point `";
            json::write_double(out, v.as_double());
            return out + "`";
        }
        case json::Kind::String: {
            std::string out = "string ";
            json::write_string(out, v.as_string());
            return out;
        }
        case json::Kind::Array: return "sequence";
        case json::Kind::Object: return "map";
    }
    // Reached only if the kind matches none of the cases above.
    return "value";
}

std::string invalid_type(const json::Value& found, std::string_view want) {
    return "invalid type: " + describe(found) + ", expected " + std::string(want);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
    std::string out = "unknown field `";
    out.append(key);
    out.append("`, expected ");
    // With exactly one field the message reads "expected `a`"; with two or more it reads "expected
    // one of `a`, `b`".
    if (fields.size() != 1) out.append("one of ");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.append(", ");
        out.append("`").append(fields[i]).append("`");
    }
    return out;
}

Result read(std::string& out, json::Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return {};
}

Result read(std::vector<std::string>& out, json::Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    // The first non-string element fails the read, and `out` keeps the strings moved in before it.
    for (json::Value& e : v.as_array()) {
        if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
        out.push_back(std::move(e.as_string()));
    }
    return {};
}

Result read(std::uint64_t& out, json::Value& v) {
    if (v.is_u64()) {
        out = v.as_u64();
        return {};
    }
    // An I64 value is a right type but a wrong value: -3 gives "invalid value: integer `-3`,
    // expected u64".
    if (v.is_i64()) return std::unexpected("invalid value: " + describe(v) + ", expected u64");
    return std::unexpected(invalid_type(v, "u64"));
}

Result read(json::Object& out, json::Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    out = std::move(v.as_object());
    return {};
}

Result read(json::Value& out, json::Value& v) {
    // Accepts any kind, null too, so this reader never fails.
    out = std::move(v);
    return {};
}

}  // namespace oskvel::decode
