// The JSON writers: the canonical pretty layout of the manifest file and the compact one-line
// form used in messages and overviews. Both layouts are made by one streaming writer, which
// the tree writers below drive and which the manifest encoder drives straight from its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace oskvel::json {

// Pretty: two-space indent per level, "key": value, one member or element per line, {} and []
// for empty containers. Compact: no white space between tokens. Same string escapes and number
// forms in both. No trailing newline is added.
enum class Layout { Pretty, Compact };

// Appends JSON text to `out` token by token. The caller opens and closes containers and, inside
// an object, writes a key before each value; the writer places commas, line breaks and indents.
// Keys and strings are escaped. It holds no more than its place: a deep document costs nothing.
class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::Pretty) : out_(out), pretty_(layout == Layout::Pretty) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void number(std::uint64_t n);
    void number(std::int64_t n);
    void number(double d);
    void string(std::string_view s);
    // The text, or null when there is none.
    void string_or_null(const std::optional<std::string>& s);
    // A file name or path, raw bytes, as the member `key`: its text with each invalid UTF-8
    // sequence as U+FFFD, and when there was one, besides as the member `<key>_bytes`, every
    // byte percent-encoded (path_bytes below), so that no two names read back the same.
    void path(std::string_view key, std::string_view bytes);
    // A whole value or object, its nested lines indented for the depth where it stands.
    void value(const Value& v);
    void object(const Object& o);

    // Members: the key, then the value as above. What follows `_if` is written only when there
    // is one.
    void begin_object(std::string_view key);
    void begin_array(std::string_view key);
    void null(std::string_view key);
    void boolean(std::string_view key, bool b);
    void number(std::string_view key, std::uint64_t n);
    void number(std::string_view key, std::int64_t n);
    void string(std::string_view key, std::string_view s);
    void string_or_null(std::string_view key, const std::optional<std::string>& s);
    void string_if(std::string_view key, const std::optional<std::string>& s);
    // An array of strings.
    void strings(std::string_view key, std::span<const std::string> list);
    void value(std::string_view key, const Value& v);
    void value_if(std::string_view key, const Value* v);
    void value_if(std::string_view key, const std::optional<Value>& v);
    void object(std::string_view key, const Object& o);

private:
    void before_value();
    void line_break();
    void open(char bracket);
    void close(char bracket);

    std::string& out_;
    const bool pretty_;
    std::size_t depth_ = 0;   // containers open
    bool empty_ = true;       // the innermost open container has no member or element yet
    bool after_key_ = false;  // a key has been written and waits for its value
};

void write_pretty(std::string& out, const Value& value);
[[nodiscard]] std::string to_pretty(const Value& value);
void write_compact(std::string& out, const Value& value);
[[nodiscard]] std::string to_compact(const Value& value);

// The bytes of a path as text that names them exactly: each byte that is not part of valid
// UTF-8, and each '%', as '%' and two uppercase hex digits; everything else as it is. Python's
// urllib.parse.unquote_to_bytes, for one, gives the bytes back.
[[nodiscard]] std::string path_bytes(std::string_view bytes);

// The number and string forms shared by both layouts, exposed for messages.
void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double d);
void write_u64(std::string& out, std::uint64_t n);

}  // namespace oskvel::json
