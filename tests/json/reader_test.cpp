/*
 * Tests for the JSON reader's parse. It checks exact error texts, both from a shared hex-encoded
 * sample file and from hand-written cases, and it checks the accept/reject verdicts on the files
 * of a JSON test suite. It also covers the depth limit, how numbers are typed, and string escapes
 * and raw UTF-8 at every offset. Repeated keys must keep their first place and take the last
 * value. from_hex, outcome and nested build inputs and turn each result into one comparable
 * string: an error text, or "OK".
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace oskvel::json {
namespace {

// Takes two hex digits per byte, so "7b7d" becomes "{}"; the loop needs i + 1 < size, so an odd
// trailing digit is dropped.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// The error text for `input`, or "OK" when it parses.
std::string outcome(std::string_view input) {
    auto result = parse(input);
    return result ? "OK" : result.error().text();
}

// Opens levels - 1 times around an innermost container, so the result holds `levels` nested
// containers; nested("[", "[]", "]", 3) gives "[[[]]]".
std::string nested(std::string_view open, std::string_view innermost, std::string_view close, std::size_t levels) {
    std::string s;
    for (std::size_t i = 1; i < levels; ++i) s += open;
    s += innermost;
    for (std::size_t i = 1; i < levels; ++i) s += close;
    return s;
}

// Each non-blank, non-# line is a hex input, a tab, and the exact expected outcome text. The test
// skips when the data directory is absent, and the final count check stops an empty file from
// passing.
TEST(JsonReader, ErrorSampleGivesEveryMessageExactly) {
    const auto dir = testing::testdata_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data not found";
    std::ifstream file(dir / "json-errors-sample.tsv");
    ASSERT_TRUE(file) << "json-errors-sample.tsv missing";
    std::size_t cases = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // Storing the input as hex lets it hold tabs, line feeds and any byte without breaking the
        // line-and-tab format.
        const std::string input = from_hex(std::string_view(line).substr(0, tab));
        EXPECT_EQ(outcome(input), line.substr(tab + 1)) << "input hex " << line.substr(0, tab);
        ++cases;
    }
    EXPECT_GT(cases, 0u);
}

// Every y_ file must parse and every n_ file must fail. Failures are collected so one run names
// them all, and the count floor catches a missing or near-empty suite directory.
TEST(JsonReader, TestSuiteAcceptsYesFilesAndRejectsNoFiles) {
    const auto dir = testing::testdata_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data not found";
    std::vector<std::string> wrong;
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "json-test-suite")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        const bool parsed = parse(testing::read_file(entry.path())).has_value();
        // i_ files may go either way; reading them must merely not crash.
        if ((name.starts_with("y_") && !parsed) || (name.starts_with("n_") && parsed)) wrong.push_back(name);
        ++checked;
    }
    EXPECT_GT(checked, 300u);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// A column is the 1-based position of the byte that broke the input; at end of input it is the
// number of bytes read on that line, so "" gives column 0 and "[1" gives column 2. A BOM is not
// skipped, and "\r\n" starts a new line.
TEST(JsonReader, ErrorPositions) {
    const struct {
        std::string input;
        std::string text;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\uD80", "EOF while parsing a string at line 1 column 6"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1]x", "trailing characters at line 1 column 4"},
        {"[truex]", "expected `,` or `]` at line 1 column 6"},
        // Numbers: the column includes the byte that broke the grammar.
        {"01", "invalid number at line 1 column 2"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"1e9999999999", "number out of range at line 1 column 12"},
        {"[1" + std::string(400, '0') + "]", "number out of range at line 1 column 402"},
        // Escapes.
        {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        // Malformed UTF-8 is reported at the closing quote, after any other string error.
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
        {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
        // A malformed sequence never takes the quote, backslash or control byte after it.
        {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xF0\x9F\x8E\\q\"", "invalid escape at line 1 column 6"},
        {"\"\xE2\x82\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        // A raw line feed inside a string ends the line it is counted on.
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[\r\n1,\r\n2 3]", "expected `,` or `]` at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.text) << ::testing::PrintToString(c.input);
}

TEST(JsonReader, NestingIsLimitedTo128Levels) {
    const struct {
        std::string_view open, innermost, close;
        std::size_t bracket_width;
    } shapes[] = {{"[", "[]", "]", 1}, {"{\"a\":", "{}", "}", 5}};
    for (const auto& s : shapes) {
        EXPECT_EQ(outcome(nested(s.open, s.innermost, s.close, MAX_DEPTH)), "OK") << s.innermost;
        // The first container past the limit is rejected at its own opening byte. Each array level
        // adds 1 byte and each object level adds 5 (`{"a":`), so the failing column is MAX_DEPTH
        // times that width, plus 1.
        const std::size_t column = MAX_DEPTH * s.bracket_width + 1;
        EXPECT_EQ(outcome(nested(s.open, s.innermost, s.close, MAX_DEPTH + 1)),
                  "recursion limit exceeded at line 1 column " + std::to_string(column));
    }
    // Depth counts open containers, not every bracket seen: siblings do not add up.
    EXPECT_EQ(outcome("[" + nested("[", "[]", "]", MAX_DEPTH - 1) + "," + nested("[", "[]", "]", MAX_DEPTH - 1) + "]"),
              "OK");
}

// A plain integer stays a uint64 when non-negative and an int64 when negative, as long as it fits;
// one past either limit becomes a double. A fraction or exponent always gives a double, and
// underflow gives 0 rather than an error. "0e9999999999" is zero, while "1e9999999999" is out of
// range.
TEST(JsonReader, NumberForms) {
    const struct {
        std::string input;
        Value expected;
    } cases[] = {
        {"0", Value(std::uint64_t{0})},
        {"-0", Value(std::uint64_t{0})},  // an integer zero, whatever its sign
        {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"-1", Value(std::int64_t{-1})},
        {"1.0", Value(1.0)},
        {"1E2", Value(100.0)},
        {"1e-2", Value(0.01)},
        {"2.50", Value(2.5)},
        {"1.7976931348623157e308", Value(1.7976931348623157e308)},
        {"4.9e-324", Value(4.9e-324)},
        {"1e-400", Value(0.0)},
        {"0e9999999999", Value(0.0)},
        {"0.1", Value(0.1)},
    };
    for (const auto& c : cases) {
        auto v = parse(c.input);
        ASSERT_TRUE(v) << c.input << ": " << v.error().text();
        EXPECT_EQ(*v, c.expected) << c.input;
    }
    // -0.0 == 0.0 compares true, so only std::signbit can show that the sign survived parsing.
    for (std::string_view negative_zero : {"-0.0", "-0e5", "-1e-400"}) {
        auto v = parse(negative_zero);
        ASSERT_TRUE(v && v->is_double()) << negative_zero;
        EXPECT_TRUE(v->as_double() == 0 && std::signbit(v->as_double())) << negative_zero;
    }
}

TEST(JsonReader, StringEscapesAndRawUtf8) {
    // The expected text appends '\0' as a char because a NUL inside a const char* literal would
    // end that string. The surrogate pair must come out as the same four bytes as the raw emoji.
    auto v = parse(R"("\"\\\/\b\f\n\r\t\u00e9\u0000\ud83d\ude00 raw é😀")");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->as_string(),
              std::string("\"\\/\b\f\n\r\t\xC3\xA9") + '\0' + "\xF0\x9F\x98\x80 raw \xC3\xA9\xF0\x9F\x98\x80");
}

// The special middle is moved through every offset from 0 to 23, so it falls at each position
// within whatever chunk the scanner reads.
TEST(JsonReader, SpecialBytesAtEveryOffsetOfALongString) {
    // Long plain runs are scanned several bytes at a time; the byte that ends a run must be
    // found wherever it falls.
    constexpr std::size_t LENGTH = 24;
    for (std::size_t at = 0; at < LENGTH; ++at) {
        const std::string before(at, 'a');
        const std::string after(LENGTH - 1 - at, 'z');
        const auto quoted = [&](std::string_view middle) { return "\"" + before + std::string(middle) + after + "\""; };
        const struct {
            std::string middle;
            std::string expected;
        } cases[] = {
            {"\\n", before + "\n" + after},
            {"\\\"", before + "\"" + after},
            {"\xC3\xA9", before + "\xC3\xA9" + after},
            {"\x7F~ !#[]", before + "\x7F~ !#[]" + after},
        };
        for (const auto& c : cases) {
            auto v = parse(quoted(c.middle));
            ASSERT_TRUE(v) << at << ": " << v.error().text();
            EXPECT_EQ(v->as_string(), c.expected) << at;
        }
        // The opening quote is column 1 and `at` 'a' bytes follow it, so the 0x1F byte sits at
        // column at + 2.
        EXPECT_EQ(outcome(quoted("\x1F")),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(at + 2));
        // Bad UTF-8 is reported at the closing quote, which is byte 1 + at + 1 + (LENGTH - 1 - at)
        // + 1 = LENGTH + 2 whatever the offset.
        EXPECT_EQ(outcome(quoted("\xFF")), "invalid unicode code point at line 1 column " + std::to_string(LENGTH + 2));
        // With no closing quote, the string ends after its at + 1 bytes.
        EXPECT_EQ(outcome("\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
    }
}

// b and a keep the places of their first appearance but take their last values. The same rule
// holds inside the nested object, where x ends as 6.
TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    auto v = parse(R"({"b": 1, "a": 2, "b": [3], "c": 4, "a": {"x": 5, "x": 6}})");
    ASSERT_TRUE(v) << v.error().text();
    auto expected = parse(R"({"b": [3], "a": {"x": 6}, "c": 4})");
    EXPECT_EQ(*v, *expected);
}

TEST(JsonReader, RepeatedKeysInALargeObject) {
    // Every key appears once in order, then every third key again with a new value.
    constexpr std::size_t KEYS = 100000;
    std::string text = "{";
    for (std::size_t i = 0; i < KEYS; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    for (std::size_t i = 0; i < KEYS; i += 3) text += "\"k" + std::to_string(i) + "\":\"again\",";
    // Overwrites the trailing comma left by the second loop, which closes the object.
    text.back() = '}';

    auto v = parse(text);
    ASSERT_TRUE(v) << v.error().text();
    const Object& object = v->as_object();
    ASSERT_EQ(object.size(), KEYS);
    // The keys must stay in first-appearance order. Keys whose index is divisible by 3 must hold
    // "again", and all others their index.
    for (std::size_t i = 0; i < KEYS; ++i) {
        const auto& [key, value] = object[i];
        ASSERT_EQ(key, "k" + std::to_string(i));
        ASSERT_EQ(value, i % 3 == 0 ? Value("again") : Value(std::uint64_t{i})) << key;
    }
}

TEST(JsonReader, KeepsMemberOrderAtEveryDepth) {
    // Leading space, tab, CR and LF, plus a trailing newline, are accepted. The Object is then
    // built with push_back in source order, so the comparison fails if "z" and "a", or "y" and
    // "b", are reordered.
    auto v = parse(" \t\r\n{\"z\": [true, false, null, {\"y\": 1, \"b\": -2}], \"a\": \"s\"}\n");
    ASSERT_TRUE(v) << v.error().text();
    Object inner;
    inner.push_back("y", Value(1));
    inner.push_back("b", Value(-2));
    Object outer;
    outer.push_back("z", Value(Array{Value(true), Value(false), Value(nullptr), Value(std::move(inner))}));
    outer.push_back("a", Value("s"));
    EXPECT_EQ(*v, Value(std::move(outer)));
}

}  // namespace
}  // namespace oskvel::json
