/*
 * Checks the regular-expression engine used for the schema "pattern" keyword through its two entry
 * points, Regex::compile and search. A table of pattern, text and expected result covers anchors,
 * classes, escapes, UTF-8 dot, groups, quantifiers and word boundaries. Further tests require
 * compile to refuse unsupported or malformed syntax with a message, require search to handle a
 * two-million-character text, and require invalid UTF-8 to be read one replacement character per
 * bad byte.
 */
#include "jsonschema/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace oskvel::jsonschema {
namespace {

// search is unanchored, so "a+" is found inside "xxaayy". ^ and $ match only at the ends of the
// whole text, never around a newline: "^$" on "\n" is false.
TEST(Regex, SearchTable) {
    const struct {
        std::string_view pattern;
        std::string_view text;
        bool found;
    } cases[] = {
        // Unanchored search, anchors at the ends of the whole text only.
        {"a+", "xxaayy", true},
        {"^a*$", "aaa", true},
        {"^a*$", "abc", false},
        {"^a*$", "", true},
        {"^abc", "xabc", false},
        {"abc$", "abcx", false},
        {"^$", "\n", false},
        // The two patterns of the comparison schema.
        {"^[0-9a-f]{64}$", std::string_view("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"), true},
        {"^[0-9a-f]{64}$", std::string_view("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"), false},
        {"^[0-9a-f]{64}$", std::string_view("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"), false},
        {"^[0-9a-f]{64}$", std::string_view("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8555"),
         false},
        {"^[a-z0-9][a-z0-9._-]*$", "ok.name_2-x", true},
        {"^[a-z0-9][a-z0-9._-]*$", "Upper", false},
        {"^[a-z0-9][a-z0-9._-]*$", "-lead", false},
        {"^[a-z0-9][a-z0-9._-]*$", "", false},
        {"^[a-z0-9][a-z0-9._-]*$", "a/b", false},
        // Classes, escapes and sets.
        {"^[^abc]+$", "xyz", true},
        {"^[^abc]+$", "xaz", false},
        {"^\\d\\d$", "42", true},
        {"^\\D$", "4", false},
        {"^\\w+\\s\\W$", "ab_1 !", true},
        {"^[\\d-z]+$", "1-z", true},
        {"^[\\d-z]+$", "y", false},
        {"^[a\\-z]+$", "-", true},
        {"^[a\\-z]+$", "b", false},
        {"^\\x41\\u0042\\u{43}$", "ABC", true},
        {"^\\.\\*$", ".*", true},
        {"^\\.\\*$", "ab", false},
        {"^[]$", "", false},
        {"^[^]$", "\n", true},
        {"^\\t\\n$", "\t\n", true},
        // Dot: one code point, never a line terminator.
        {"^.$", "\xcf\x80", true},
        {"^.$", "\n", false},
        {"^..$", "\xcf\x80", false},
        {"^\xc3\xa1", "\xc3\xa1rvore", true},
        // Groups, alternation, quantifiers.
        {"^(ab|cd)+$", "abcdab", true},
        {"^(ab|cd)+$", "abc", false},
        {"^(?:x|y){2,3}$", "x", false},
        {"^(?:x|y){2,3}$", "xy", true},
        {"^(?:x|y){2,3}$", "xyx", true},
        {"^(?:x|y){2,3}$", "xyxy", false},
        {"^a{2,}$", "aaaa", true},
        {"^a{2,}$", "a", false},
        {"^a{3}$", "aaa", true},
        {"^a+?b*?c??$", "aac", true},
        {"^(?<year>\\d{4})-\\d\\d$", "2024-01", true},
        {"^(a*)*$", "aaaa", true},
        {"^(a|)+b$", "aab", true},
        {"a{,2}", "a{,2}", true},  // not a quantifier: literal braces
        // Word boundaries.
        {"\\bcat\\b", "a cat here", true},
        {"\\bcat\\b", "concatenate", false},
        {"\\Bcat\\B", "concatenate", true},
    };
    // SCOPED_TRACE labels each row with its pattern and text, so a failure shows which row broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + std::string(c.text) + "\"");
        auto re = Regex::compile(c.pattern);
        // ASSERT_TRUE ends the whole test at the first pattern that does not compile, so the rows
        // after it go unchecked.
        ASSERT_TRUE(re) << re.error();
        EXPECT_EQ(re->search(c.text), c.found);
    }
}

// Lookarounds, backreferences, property and named-reference escapes, reversed ranges and counts, a
// dangling backslash, unknown escapes and out-of-range code points must all fail to compile rather
// than be read some other way.
TEST(Regex, RefusesWhatItDoesNotImplement) {
    const std::string_view bad[] = {
        "(",      "a)",     "[a",     "*a",    "a**",    "^*", "(?=a)", "(?!a)", "(?<=a)b",
        "(a)\\1", "\\p{L}", "\\k<x>", "[z-a]", "a{3,2}", "\\", "\\q",   "\\xZZ", "\\u{110000}",
    };
    for (auto p : bad) {
        SCOPED_TRACE(p);
        auto re = Regex::compile(p);
        EXPECT_FALSE(re);
        // error() is read only when compile failed.
        if (!re) {
            EXPECT_FALSE(re.error().empty());
        }
    }
    // The repetitions nest, so the inner count multiplied by the outer one, 1000 x 1000, is far
    // too large, and compile must refuse it.
    EXPECT_FALSE(Regex::compile("(a{1000}){1000}")) << "expansion is bounded";
}

// A backtracking engine recurses per repeated character and overflows the stack here.
TEST(Regex, LongTextNeedsNoDeepRecursion) {
    auto re = Regex::compile("^[a-z0-9][a-z0-9._-]*$");
    ASSERT_TRUE(re);
    // The star in the pattern repeats once for each of these two million characters.
    std::string text(2'000'000, 'a');
    EXPECT_TRUE(re->search(text));
    // With only the last character changed, the pattern fails only at the final position, so
    // search must walk the whole text before it can answer false.
    text.back() = 'A';
    EXPECT_FALSE(re->search(text));
}

TEST(Regex, InvalidUtf8ReadsAsReplacementCharacter) {
    // Between "a" and "b" the dot takes exactly one character, so these tests count how many
    // characters the bad bytes decode to.
    auto re = Regex::compile("^a.b$");
    ASSERT_TRUE(re);
    // A lone invalid byte is one character, so the dot covers it.
    EXPECT_TRUE(
        re->search("a\xff"
                   "b"));
    // Two invalid bytes are two characters, so one dot is too few.
    EXPECT_FALSE(
        re->search("a\xff\xff"
                   "b"));
    // Every byte of a truncated sequence is a character of its own.
    EXPECT_FALSE(
        re->search("a\xe2\x82"
                   "b"));
    // With two dots, the two bytes of the truncated sequence are matched one by one.
    auto two = Regex::compile("^a..b$");
    ASSERT_TRUE(two);
    EXPECT_TRUE(
        two->search("a\xe2\x82"
                    "b"));
    // The escape names U+FFFD, and it matches a lone invalid byte, which shows that invalid bytes
    // decode to that code point.
    auto replacement = Regex::compile("^\\u{FFFD}$");
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(replacement->search("\xc0"));
}

}  // namespace
}  // namespace oskvel::jsonschema
