// The regular expressions of the `pattern` and `patternProperties` keywords: the ECMAScript
// syntax without back-references or look-around, matched over Unicode code points by a
// Pike VM, so the time is linear in the text and the stack does not grow with its length
// (std::regex recurses once per repeated character and overflows on long member names).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskvel::jsonschema {

class Regex {
public:
    // Supported: literals, `.`, classes with ranges and negation, \d \D \w \W \s \S, \b \B,
    // the character escapes (\t \n \v \f \r \0 \cX \xHH \uHHHH \u{H...}), escaped syntax
    // characters, `^` and `$` (start and end of the whole text), groups (capturing, `(?:`
    // and named), `|`, and the quantifiers * + ? {n} {n,} {n,m} with their lazy forms.
    // Back-references, look-around and \p{...} are refused with a message.
    [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);

    // Unanchored search, as ECMAScript's RegExp.prototype.test: true when the pattern
    // matches anywhere in `text` (UTF-8; an invalid byte reads as U+FFFD).
    [[nodiscard]] bool search(std::string_view text) const;

    struct Inst {
        enum class Op : std::uint8_t { Set, Split, Jump, Begin, End, WordBoundary, NotWordBoundary, Match };
        Op op = Op::Match;
        std::uint32_t x = 0;  // Set: index into sets_; Split/Jump: target
        std::uint32_t y = 0;  // Split: second target
    };
    // Sorted, disjoint, inclusive code point ranges.
    using Ranges = std::vector<std::pair<char32_t, char32_t>>;

private:
    std::vector<Inst> program_;
    std::vector<Ranges> sets_;
};

}  // namespace oskvel::jsonschema
