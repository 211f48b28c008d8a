// One strict decoder for every record read from JSON: the manifest's records, the job record
// and the comparison record's typed view. A record type is described by a table of its fields;
// `decode_record` walks an object against it. The error is one line such as
// "missing field `sha256`" or "invalid type: integer `5`, expected a string".
//
// The walk goes through the object's members in file order. A key outside the table fails at
// once or is skipped, as the table says; a member of the wrong type fails where it stands. After
// the walk, the first required field (in table order) that did not appear is reported missing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/try.hpp"
#include "json/value.hpp"

namespace oskvel::decode {

// "unit value", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
[[nodiscard]] std::string describe(const json::Value& v);

// "invalid type: <found>, expected <want>"
[[nodiscard]] std::string invalid_type(const json::Value& found, std::string_view want);
// "missing field `<name>`"
[[nodiscard]] std::string missing_field(std::string_view name);
// "unknown field `<key>`, expected one of `a`, `b`"
[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);

using Result = std::expected<void, std::string>;

// Reads one member's value into a field of each kind, moving strings and maps out of it.
Result read(std::string& out, json::Value& v);               // a string
Result read(std::vector<std::string>& out, json::Value& v);  // a sequence of strings
Result read(std::uint64_t& out, json::Value& v);             // an integer from 0 up
Result read(json::Object& out, json::Value& v);              // a map
Result read(json::Value& out, json::Value& v);               // any value as written, null too

// An optional field: null, like a missing member, means none.
template <class T>
Result read(std::optional<T>& out, json::Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    return read(out.emplace(), v);
}

// What a key outside the table does: fail at once, or nothing.
enum class Unknown { Refuse, Ignore };

// One field of a record: its key, whether a record must have it, and how its value is read
// into the record.
template <class Record>
struct Field {
    std::string_view name;
    bool required;
    Result (*read)(Record& record, json::Value& value);
};

inline constexpr bool REQUIRED = true;
inline constexpr bool OPTIONAL = false;

template <class R, std::size_t N>
struct Table {
    using Record = R;
    std::string_view type;  // what a non-object was expected to be: "struct Asset"
    Unknown unknown;
    std::array<Field<R>, N> fields;
    std::array<std::string_view, N> names;  // the keys, listed by the unknown-field error
};

// The table of `Record`, its field count taken from the list: `record<Asset>("struct Asset",
// Unknown::Refuse, {{"id", REQUIRED, into<&Asset::id>}, ...})`.
template <class Record, std::size_t N>
constexpr Table<Record, N> record(std::string_view type, Unknown unknown, const Field<Record> (&fields)[N]) {
    Table<Record, N> table{type, unknown, {}, {}};
    for (std::size_t i = 0; i < N; ++i) {
        table.fields[i] = fields[i];
        table.names[i] = fields[i].name;
    }
    return table;
}

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
};

// The reader of a field that is a plain member, read by the `read` overload of its type.
// `Record` may be a type derived from the member's class.
template <auto Member, class Record = typename MemberOf<decltype(Member)>::Record>
Result into(Record& record, json::Value& value) {
    return read(record.*Member, value);
}

template <const auto& table>
using RecordOf = typename std::remove_cvref_t<decltype(table)>::Record;

// Decodes `value` into `out` field by field, by the table given as template argument (so that
// each record type gets a walk of its own, with its keys compared as constants). A `const` value
// is left as it is and only the members that are read are copied; a mutable one is moved from.
template <const auto& table, class V>
requires std::is_same_v<std::remove_const_t<V>, json::Value> Result decode_into(RecordOf<table>& out, V& value) {
    constexpr std::size_t N = table.names.size();
    if (!value.is_object()) return std::unexpected(invalid_type(value, table.type));
    std::array<bool, N> seen{};
    for (auto& [key, member] : value.as_object()) {
        std::size_t i = 0;
        while (i < N && table.names[i] != key) ++i;
        if (i == N) {
            if (table.unknown == Unknown::Ignore) continue;
            return std::unexpected(unknown_field(key, table.names));
        }
        seen[i] = true;
        Result r;
        if constexpr (std::is_const_v<V>) {
            json::Value copy = member;
            r = table.fields[i].read(out, copy);
        } else {
            r = table.fields[i].read(out, member);
        }
        if (!r) return r;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (table.fields[i].required && !seen[i]) return std::unexpected(missing_field(table.names[i]));
    }
    return {};
}

template <const auto& table, class V>
std::expected<RecordOf<table>, std::string> decode_record(V& value) {
    RecordOf<table> out;
    TRY(decode_into<table>(out, value));
    return out;
}

// Readers for fields that hold records themselves: `read<TABLE>(record.member, value)`.
template <const auto& table>
Result read(RecordOf<table>& out, json::Value& v) {
    return decode_into<table>(out, v);
}

template <const auto& table>
Result read(std::optional<RecordOf<table>>& out, json::Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    return decode_into<table>(out.emplace(), v);
}

template <const auto& table>
Result read(std::vector<RecordOf<table>>& out, json::Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (json::Value& element : v.as_array()) {
        if (auto r = decode_into<table>(out.emplace_back(), element); !r) return r;
    }
    return {};
}

}  // namespace oskvel::decode
