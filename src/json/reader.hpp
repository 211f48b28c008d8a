// The JSON reader: one document from bytes in memory, with the error texts and positions
// that the tool's messages quote.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace oskvel::json {

// Arrays and objects may nest this deep; one more opening bracket is an error.
inline constexpr std::size_t MAX_DEPTH = 128;

struct ParseError {
    std::string description;  // e.g. "expected `,` or `]`"
    std::size_t line = 1;     // counted from 1
    std::size_t column = 0;   // bytes read on that line up to and including the offending one

    // "<description> at line L column C"
    [[nodiscard]] std::string text() const;
};

// Parses exactly one JSON value surrounded by optional white space. A repeated key keeps
// its last value at the position where the key first appeared.
//
// Numbers: an integer without fraction or exponent is held as u64 when it is non-negative
// (the integer -0 included, as u64 0) and as i64 when it is negative, as long as it fits;
// anything else is the correctly rounded double of the whole token, and one whose magnitude
// is too large for a double is an error ("number out of range") while a too small one is 0.0.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view bytes);

// Takes the elements of chosen arrays one at a time while a document is read, so that a large
// list need never exist as parsed values all at once.
class ElementSink {
public:
    virtual ~ElementSink() = default;
    // Whether an array under this member of the top-level object is to be streamed.
    [[nodiscard]] virtual bool streams(std::string_view key) const = 0;
    // A streamed array under `key` starts, with `bytes_left` bytes of text after its opening
    // bracket. A repeated key starts it again: its last array is the one that counts, as with
    // any repeated key.
    virtual void begin(std::string_view key, std::size_t bytes_left) = 0;
    // The next element of the array last begun.
    virtual void element(Value&& value) = 0;
};

// The same as parse, except that an array under a top-level member that `sink` streams is
// handed to it element by element and is left in the result as an empty array. Errors, and
// where they are reported, are exactly those of parse.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view bytes, ElementSink& sink);

}  // namespace oskvel::json
