// The two JSON writers: the canonical pretty layout of the manifest file and the compact
// one-line form used in messages and overviews.
#pragma once

#include <cstdint>
#include <string>

#include "json/value.hpp"

namespace oskvel::json {

// Pretty layout: two-space indent per level, "key": value, one member or element per line,
// {} and [] for empty containers. No trailing newline is added.
void write_pretty(std::string& out, const Value& value);
// The same, for a value that stands at `depth` inside an enclosing pretty document: nested
// lines are indented as members of that depth would be.
void write_pretty_at(std::string& out, const Value& value, std::size_t depth);
void write_pretty_at(std::string& out, const Object& object, std::size_t depth);
[[nodiscard]] std::string to_pretty(const Value& value);

// Compact layout: no white space between tokens; same string escapes and number forms.
void write_compact(std::string& out, const Value& value);
[[nodiscard]] std::string to_compact(const Value& value);

// The number and string forms shared by both layouts, exposed for messages and for writers
// that lay out records themselves.
void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double d);
void write_u64(std::string& out, std::uint64_t n);

}  // namespace oskvel::json
