#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace oskvel::json {

namespace {

enum class ErrorCode : std::uint8_t {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    ControlCharacterInString,
    KeyMustBeString,
    LoneLeadingSurrogate,
    UnexpectedEndOfHexEscape,
    InvalidCodePoint,
    TrailingComma,
    TrailingCharacters,
    RecursionLimitExceeded,
};

// Indexed by ErrorCode; these texts are quoted verbatim in the tool's messages.
constexpr std::array<std::string_view, 20> DESCRIPTIONS = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "invalid unicode code point",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
};
static_assert(DESCRIPTIONS.size() == static_cast<std::size_t>(ErrorCode::RecursionLimitExceeded) + 1);

// Bytes that end the plain run of a string: the quote, the backslash, control characters and
// the start of a multi-byte UTF-8 sequence (which is validated on its own).
constexpr std::array<bool, 256> STRING_STOP = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return t;
}();

// Whether any of the eight bytes in `v` ends a plain string run (see STRING_STOP); lets the
// string scan step over eight ordinary bytes at a time.
constexpr bool has_string_stop_byte(std::uint64_t v) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    auto has_zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x; };
    const std::uint64_t below_space = (v - ONES * 0x20) & ~v;
    return ((below_space | has_zero_byte(v ^ (ONES * '"')) | has_zero_byte(v ^ (ONES * '\\')) | v) & HIGHS) != 0;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Finds repeated keys in a large object: an open-addressing table of member positions,
// reused from one object to the next.
class KeyIndex {
public:
    void reset(std::size_t expected_members) {
        std::size_t capacity = 16;
        while (capacity < expected_members * 2) capacity *= 2;
        slots_.assign(capacity, EMPTY);
        mask_ = capacity - 1;
    }

    // The position of `key` among the object's members if it is already there; otherwise
    // records `position` for it and returns nothing.
    std::optional<std::size_t> find_or_insert(const Object& object, std::string_view key, std::size_t position) {
        std::size_t slot = std::hash<std::string_view>{}(key)&mask_;
        while (slots_[slot] != EMPTY) {
            if (object[slots_[slot]].first == key) return slots_[slot];
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = position;
        return std::nullopt;
    }

private:
    static constexpr std::size_t EMPTY = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> slots_;
    std::size_t mask_ = 0;
};

// Recursive descent over the input bytes. Every parse_* function returns false after
// recording the first error; positions are worked out from the byte offset only then.
//
// The error offset is the number of bytes consumed when the error was seen, counting the
// byte that revealed it; an error at the end of the input counts every byte.
class Parser {
public:
    Parser(std::string_view bytes, ElementSink* sink)
        : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), sink_(sink) {}

    std::expected<Value, ParseError> run() {
        Value value;
        if (parse_value(value)) {
            skip_white_space();
            if (p_ == end_) return value;
            fail(ErrorCode::TrailingCharacters, p_ + 1);
        }
        return std::unexpected(error());
    }

private:
    // Objects with at most this many members look for repeated keys by a linear scan.
    static constexpr std::size_t LINEAR_KEY_SCAN_LIMIT = 16;

    bool fail(ErrorCode code, const char* consumed_to) {
        error_code_ = code;
        error_at_ = consumed_to;
        return false;
    }
    // An error revealed by the byte at p_ (which is consumed), or by the end of the input.
    bool fail_here(ErrorCode code) { return fail(code, p_ == end_ ? end_ : p_ + 1); }

    ParseError error() const {
        const std::string_view consumed(begin_, static_cast<std::size_t>(error_at_ - begin_));
        ParseError e;
        e.description = std::string(DESCRIPTIONS[static_cast<std::size_t>(error_code_)]);
        e.line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
        const std::size_t last_newline = consumed.rfind('\n');
        e.column = last_newline == std::string_view::npos ? consumed.size() : consumed.size() - last_newline - 1;
        return e;
    }

    void skip_white_space() {
        while (p_ != end_ && is_white_space(*p_)) ++p_;
    }

    bool parse_value(Value& out) {
        skip_white_space();
        if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
        switch (*p_) {
            case '"': {
                ++p_;
                std::string s;
                if (!parse_string(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case '[': return parse_array(out);
            case '{': return parse_object(out);
            case 't': out = Value(true); return parse_literal("true");
            case 'f': out = Value(false); return parse_literal("false");
            case 'n': out = Value(nullptr); return parse_literal("null");
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': return parse_number(out);
            default: return fail_here(ErrorCode::ExpectedValue);
        }
    }

    bool parse_literal(std::string_view word) {
        ++p_;  // the first letter chose the literal
        for (char expected : word.substr(1)) {
            if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
            if (*p_ != expected) return fail_here(ErrorCode::ExpectedIdent);
            ++p_;
        }
        return true;
    }

    bool enter_container() {
        if (depth_ == MAX_DEPTH) return fail_here(ErrorCode::RecursionLimitExceeded);
        ++depth_;
        ++p_;
        return true;
    }

    bool parse_array(Value& out) {
        const std::size_t base = elements_.size();
        auto keep = [&](Value&& element) { elements_.push_back(std::move(element)); };
        if (!parse_elements(keep)) return false;
        Array array;
        array.reserve(elements_.size() - base);
        std::move(elements_.begin() + static_cast<std::ptrdiff_t>(base), elements_.end(), std::back_inserter(array));
        elements_.resize(base);
        out = Value(std::move(array));
        return true;
    }

    // p_ is at the opening bracket. Hands each element, once read, to `take`.
    template <class Take>
    bool parse_elements(Take&& take) {
        if (!enter_container()) return false;
        skip_white_space();
        if (p_ == end_) return fail(ErrorCode::EofWhileParsingList, end_);
        if (*p_ != ']') {
            for (;;) {
                // Parsed into a local: the nested parse may grow elements_ and move its storage.
                Value element;
                if (!parse_value(element)) return false;
                take(std::move(element));
                skip_white_space();
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingList, end_);
                if (*p_ == ']') break;
                if (*p_ != ',') return fail_here(ErrorCode::ExpectedListCommaOrEnd);
                ++p_;
                skip_white_space();
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
                if (*p_ == ']') return fail_here(ErrorCode::TrailingComma);
            }
        }
        ++p_;  // ']'
        --depth_;
        return true;
    }

    // A member value of the top-level object. Arrays the sink asks for go to it element by
    // element and leave an empty array in their place.
    bool parse_member_value(const std::string& key, Value& out) {
        if (sink_ == nullptr || depth_ != 1 || !sink_->streams(key)) return parse_value(out);
        skip_white_space();
        if (p_ == end_ || *p_ != '[') return parse_value(out);
        sink_->begin(key, static_cast<std::size_t>(end_ - p_ - 1));
        if (!parse_elements([&](Value&& element) { sink_->element(std::move(element)); })) return false;
        out = Value(Array{});
        return true;
    }

    bool parse_object(Value& out) {
        if (!enter_container()) return false;
        const std::size_t base = members_.size();
        skip_white_space();
        if (p_ == end_) return fail(ErrorCode::EofWhileParsingObject, end_);
        if (*p_ != '}') {
            for (;;) {
                if (*p_ != '"') return fail_here(ErrorCode::KeyMustBeString);
                ++p_;
                std::string key;
                if (!parse_string(key)) return false;
                skip_white_space();
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingObject, end_);
                if (*p_ != ':') return fail_here(ErrorCode::ExpectedColon);
                ++p_;
                Value value;
                if (!parse_member_value(key, value)) return false;
                members_.emplace_back(std::move(key), std::move(value));
                skip_white_space();
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingObject, end_);
                if (*p_ == '}') break;
                if (*p_ != ',') return fail_here(ErrorCode::ExpectedObjectCommaOrEnd);
                ++p_;
                skip_white_space();
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
                if (*p_ == '}') return fail_here(ErrorCode::TrailingComma);
            }
        }
        ++p_;  // '}'
        --depth_;
        out = Value(take_members(base));
        return true;
    }

    // Moves the members parsed since `base` into an object. A repeated key keeps the place
    // where it first appeared and takes the value that came last.
    Object take_members(std::size_t base) {
        const std::size_t count = members_.size() - base;
        const bool indexed = count > LINEAR_KEY_SCAN_LIMIT;
        if (indexed) key_index_.reset(count);
        Object object;
        object.reserve(count);
        for (std::size_t i = base; i < members_.size(); ++i) {
            auto& [key, value] = members_[i];
            Value* existing = nullptr;
            if (indexed) {
                if (auto position = key_index_.find_or_insert(object, key, object.size())) {
                    existing = &object[*position].second;
                }
            } else {
                existing = object.find(key);
            }
            if (existing != nullptr) {
                *existing = std::move(value);
            } else {
                object.push_back(std::move(key), std::move(value));
            }
        }
        members_.resize(base);
        return object;
    }

    // p_ is just past the opening quote. Malformed UTF-8 is remembered and reported only at
    // the closing quote, so that a later escape, control-character or EOF error wins.
    bool parse_string(std::string& out) {
        const char* run = p_;
        bool malformed_utf8 = false;
        for (;;) {
            for (std::uint64_t chunk; end_ - p_ >= 8; p_ += 8) {
                std::memcpy(&chunk, p_, sizeof chunk);
                if (has_string_stop_byte(chunk)) break;
            }
            while (p_ != end_ && !STRING_STOP[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return fail(ErrorCode::EofWhileParsingString, end_);
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                if (malformed_utf8) return fail(ErrorCode::InvalidCodePoint, p_);
                return true;
            }
            if (c == '\\') {
                out.append(run, p_);
                ++p_;
                if (!parse_escape(out)) return false;
                run = p_;
            } else if (c < 0x20) {
                return fail_here(ErrorCode::ControlCharacterInString);
            } else {
                // A malformed sequence is stepped over by its maximal subpart, which holds
                // continuation bytes only, so no quote, backslash or control character is lost.
                const Utf8Char u = decode_utf8({p_, end_});
                if (!u.valid) malformed_utf8 = true;
                p_ += u.length;
            }
        }
    }

    // p_ is just past the backslash.
    bool parse_escape(std::string& out) {
        if (p_ == end_) return fail(ErrorCode::EofWhileParsingString, end_);
        const char c = *p_++;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': return parse_unicode_escape(out);
            default: return fail(ErrorCode::InvalidEscape, p_);
        }
    }

    bool read_hex4(std::uint32_t& n) {
        if (end_ - p_ < 4) return fail(ErrorCode::EofWhileParsingString, end_);
        n = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(static_cast<unsigned char>(*p_++));
            if (digit < 0) return fail(ErrorCode::InvalidEscape, p_);
            n = n * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // p_ is just past "\u". A leading surrogate must be followed at once by "\u" and a
    // trailing one; the byte that breaks that pattern is consumed before the error.
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t first = 0;
        if (!read_hex4(first)) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogate, p_);
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(out, first);
            return true;
        }
        for (char expected : {'\\', 'u'}) {
            if (p_ == end_) return fail(ErrorCode::EofWhileParsingString, end_);
            if (*p_ != expected) return fail_here(ErrorCode::UnexpectedEndOfHexEscape);
            ++p_;
        }
        std::uint32_t second = 0;
        if (!read_hex4(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogate, p_);
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        return true;
    }

    // Integers without fraction or exponent become u64 or (negative) i64 when they fit;
    // everything else becomes the correctly rounded double of the whole token. The integer
    // -0 has the value zero and is held as u64 0, the one form of every non-negative integer.
    bool parse_number(Value& out) {
        const char* const start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);

        // Integer part; what is needed besides the token itself is only whether it fits in
        // 64 bits, and for an out-of-range double, which side it left the range on.
        std::uint64_t magnitude = 0;
        bool fits_u64 = true;
        std::int64_t integer_digits = 0;  // 0 when the integer part is "0"
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && is_digit(*p_)) return fail_here(ErrorCode::InvalidNumber);
        } else if (is_digit(*p_)) {
            for (; p_ != end_ && is_digit(*p_); ++p_, ++integer_digits) {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits_u64 = false;
                magnitude = magnitude * 10 + digit;
            }
        } else {
            return fail_here(ErrorCode::InvalidNumber);
        }

        bool is_integer = true;
        bool nonzero_mantissa = integer_digits > 0;
        std::int64_t fraction_leading_zeros = 0;
        if (p_ != end_ && *p_ == '.') {
            is_integer = false;
            ++p_;
            const char* digits = p_;
            for (; p_ != end_ && is_digit(*p_); ++p_) {
                if (*p_ != '0') nonzero_mantissa = true;
                if (!nonzero_mantissa) ++fraction_leading_zeros;
            }
            if (p_ == digits) {
                if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
                return fail_here(ErrorCode::InvalidNumber);
            }
        }

        std::int64_t exponent = 0;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_integer = false;
            ++p_;
            bool negative_exponent = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
            if (p_ == end_) return fail(ErrorCode::EofWhileParsingValue, end_);
            if (!is_digit(*p_)) return fail_here(ErrorCode::InvalidNumber);
            constexpr std::int64_t EXPONENT_LIMIT = std::numeric_limits<std::int32_t>::max();
            for (; p_ != end_ && is_digit(*p_); ++p_) {
                exponent = exponent * 10 + (*p_ - '0');
                if (exponent > EXPONENT_LIMIT) {
                    // A non-zero number with such an exponent is out of range at this digit;
                    // a zero, or a negative exponent, just reads as zero.
                    if (nonzero_mantissa && !negative_exponent) {
                        ++p_;
                        return fail(ErrorCode::NumberOutOfRange, p_);
                    }
                    exponent = EXPONENT_LIMIT;
                }
            }
            if (negative_exponent) exponent = -exponent;
        }

        if (is_integer && fits_u64) {
            if (!negative || magnitude == 0) {
                out = Value(magnitude);
                return true;
            }
            constexpr auto I64_MIN_MAGNITUDE = std::uint64_t{1} << 63;
            if (magnitude <= I64_MIN_MAGNITUDE) {
                out = Value(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
        }

        double d = 0;
        const auto [end, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            // Either too large or too small in magnitude; the decimal exponent of the first
            // significant digit tells which (about +308 against about -324).
            const std::int64_t leading_exponent = exponent + (integer_digits > 0 ? integer_digits - 1
                                                                                 : -fraction_leading_zeros - 1);
            if (leading_exponent > 0) return fail(ErrorCode::NumberOutOfRange, p_);
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{} || end != p_) {
            // The token was checked above; from_chars agrees with that grammar.
            return fail(ErrorCode::InvalidNumber, p_);
        }
        out = Value(d);
        return true;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    ElementSink* const sink_;
    std::size_t depth_ = 0;

    // Elements and members of the containers being read, innermost last; each container
    // takes its own from the top when it closes, so it is allocated once at its final size.
    std::vector<Value> elements_;
    std::vector<Object::Member> members_;
    KeyIndex key_index_;

    ErrorCode error_code_ = ErrorCode::ExpectedValue;
    const char* error_at_ = nullptr;
};

}  // namespace

std::string ParseError::text() const {
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Value, ParseError> parse(std::string_view bytes) { return Parser(bytes, nullptr).run(); }

std::expected<Value, ParseError> parse(std::string_view bytes, ElementSink& sink) { return Parser(bytes, &sink).run(); }

}  // namespace oskvel::json
