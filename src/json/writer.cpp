#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/text.hpp"

namespace oskvel::json {

namespace {

// Bytes that a string cannot carry raw: the quote, the backslash and U+0000..U+001F.
constexpr std::array<bool, 256> NEEDS_ESCAPE = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\';
    return t;
}();

// Whether any of the eight bytes packed in `word` needs escaping. Each test is exact for the
// word as a whole: it is nonzero when, and only when, some byte is below 0x20, a quote or a
// backslash.
bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGH = 0x8080808080808080;
    const std::uint64_t quote = word ^ (ONES * '"');
    const std::uint64_t backslash = word ^ (ONES * '\\');
    const std::uint64_t below_space = (word - ONES * 0x20) & ~word;
    const std::uint64_t is_quote = (quote - ONES) & ~quote;
    const std::uint64_t is_backslash = (backslash - ONES) & ~backslash;
    return ((below_space | is_quote | is_backslash) & HIGH) != 0;
}

// How many bytes at the start of `s` need no escaping. Eight bytes are tested at a time: the
// digests, paths and identifiers of a manifest hardly ever hold a byte that does.
std::size_t plain_prefix(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (needs_escape(word)) break;
        p += 8;
    }
    while (p != end && !NEEDS_ESCAPE[static_cast<unsigned char>(*p)]) ++p;
    return static_cast<std::size_t>(p - s.data());
}

template <typename Integer>
void write_integer(std::string& out, Integer n) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, result.ptr);
}

}  // namespace

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
    } else if (depth_ > 0) {  // an element of an array; a value at the top stands alone
        if (!empty_) out_ += ',';
        empty_ = false;
        line_break();
    }
}

void Writer::line_break() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * depth_, ' ');
}

// A container's closing bracket goes on a line of its own unless the container is empty. Once
// it is closed, the enclosing container holds at least this one, so `empty_` is false for it.
void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    ++depth_;
    empty_ = true;
}

void Writer::close(char bracket) {
    --depth_;
    if (!empty_) line_break();
    out_ += bracket;
    empty_ = false;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
    if (!empty_) out_ += ',';
    empty_ = false;
    line_break();
    write_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::string_or_null(const std::optional<std::string>& s) {
    if (s) {
        string(*s);
    } else {
        null();
    }
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
    before_value();
    write_integer(out_, n);
}

void Writer::number(std::int64_t n) {
    before_value();
    write_integer(out_, n);
}

void Writer::number(double d) {
    before_value();
    write_double(out_, d);
}

void Writer::string(std::string_view s) {
    before_value();
    write_string(out_, s);
}

void Writer::begin_object(std::string_view key) {
    this->key(key);
    begin_object();
}

void Writer::begin_array(std::string_view key) {
    this->key(key);
    begin_array();
}

void Writer::null(std::string_view key) {
    this->key(key);
    null();
}

void Writer::boolean(std::string_view key, bool b) {
    this->key(key);
    boolean(b);
}

void Writer::number(std::string_view key, std::uint64_t n) {
    this->key(key);
    number(n);
}

void Writer::number(std::string_view key, std::int64_t n) {
    this->key(key);
    number(n);
}

void Writer::string(std::string_view key, std::string_view s) {
    this->key(key);
    string(s);
}

void Writer::string_or_null(std::string_view key, const std::optional<std::string>& s) {
    this->key(key);
    string_or_null(s);
}

void Writer::string_if(std::string_view key, const std::optional<std::string>& s) {
    if (s) string(key, *s);
}

void Writer::strings(std::string_view key, std::span<const std::string> list) {
    begin_array(key);
    for (const std::string& s : list) string(s);
    end_array();
}

void Writer::value(std::string_view key, const Value& v) {
    this->key(key);
    value(v);
}

void Writer::value_if(std::string_view key, const Value* v) {
    if (v != nullptr) value(key, *v);
}

void Writer::value_if(std::string_view key, const std::optional<Value>& v) {
    if (v) value(key, *v);
}

void Writer::object(std::string_view key, const Object& o) {
    this->key(key);
    object(o);
}

void Writer::path(std::string_view key, std::string_view bytes) {
    this->key(key);
    if (is_valid_utf8(bytes)) {
        string(bytes);
        return;
    }
    string(lossy_utf8(bytes));
    this->key(std::string(key) + "_bytes");
    string(path_bytes(bytes));
}

std::string path_bytes(std::string_view bytes) {
    constexpr std::string_view UPPER_HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    auto encode = [&](unsigned char b) {
        out += '%';
        out += UPPER_HEX[b >> 4];
        out += UPPER_HEX[b & 0xF];
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes.substr(i));
        if (!c.valid) {
            for (std::size_t k = 0; k < c.length; ++k) encode(static_cast<unsigned char>(bytes[i + k]));
        } else if (bytes[i] == '%') {
            encode('%');
        } else {
            out.append(bytes.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: null(); break;
        case Kind::Bool: boolean(v.as_bool()); break;
        case Kind::U64: number(v.as_u64()); break;
        case Kind::I64: number(v.as_i64()); break;
        case Kind::Double: number(v.as_double()); break;
        case Kind::String: string(v.as_string()); break;
        case Kind::Array:
            begin_array();
            for (const Value& element : v.as_array()) value(element);
            end_array();
            break;
        case Kind::Object: object(v.as_object()); break;
    }
}

void Writer::object(const Object& o) {
    begin_object();
    for (const auto& [name, member] : o) {
        key(name);
        value(member);
    }
    end_object();
}

void write_pretty(std::string& out, const Value& value) { Writer(out, Layout::Pretty).value(value); }

std::string to_pretty(const Value& value) {
    std::string out;
    write_pretty(out, value);
    return out;
}

void write_compact(std::string& out, const Value& value) { Writer(out, Layout::Compact).value(value); }

std::string to_compact(const Value& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

void write_string(std::string& out, std::string_view s) {
    std::size_t plain = plain_prefix(s);
    if (plain == s.size()) {
        // The usual case, nothing to escape: the quoted text in one step. The size handed to
        // the operation is not used: libstdc++ 12 passes the grown capacity there.
        const std::size_t at = out.size();
        const std::size_t size = at + s.size() + 2;
        out.resize_and_overwrite(size, [&](char* data, std::size_t) {
            data[at] = '"';
            std::memcpy(data + at + 1, s.data(), s.size());
            data[size - 1] = '"';
            return size;
        });
        return;
    }
    out += '"';
    std::size_t at = 0;
    while (true) {
        out.append(s.data() + at, plain - at);
        if (plain == s.size()) break;
        const auto c = static_cast<unsigned char>(s[plain]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
        at = plain + 1;
        plain = at + plain_prefix(s.substr(at));
    }
    out += '"';
}

// The shortest digits that read back as the same double, laid out in plain decimal when the
// first significant digit's exponent E is in [-5, 15] and in exponent form otherwise.
void write_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (std::signbit(d)) out += '-';
    if (d == 0) {
        out += "0.0";
        return;
    }

    // Scientific to_chars gives "D[.DDD]e(+|-)XX" for the magnitude.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    char digits[20];
    std::size_t count = 0;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits[count++] = c;
    }
    const std::string_view significant(digits, count);
    int exponent = 0;
    std::string_view exponent_text = sci.substr(e_pos + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    if (exponent >= 0 && exponent <= 15) {
        const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole_digits) {
            out += significant;
            out.append(whole_digits - count, '0');
            out += ".0";
        } else {
            out += significant.substr(0, whole_digits);
            out += '.';
            out += significant.substr(whole_digits);
        }
    } else if (exponent < 0 && exponent >= -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += significant;
    } else {
        out += significant[0];
        if (count > 1) {
            out += '.';
            out += significant.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        write_integer(out, std::abs(exponent));
    }
}

void write_u64(std::string& out, std::uint64_t n) { write_integer(out, n); }

}  // namespace oskvel::json
