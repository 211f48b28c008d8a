/*
 * Tests the JSON writer through its three entry points: the streaming Writer driven call by call
 * in the Compact and Pretty layouts, the free functions write_double and write_string, and the
 * tree writers to_compact, to_pretty, write_compact and write_pretty. Most checks parse the output
 * back with the reader and compare values, so escapes and spacing may differ. Exact text is
 * compared only where the form itself is being tested: number forms, string escapes and the two
 * layouts. Every Writer begins with begin_object or begin_array and ends with the matching end
 * call before its buffer is read.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace oskvel::json {
namespace {

// Records a non-fatal failure carrying the reader's error text, then returns a default Value so
// the comparison that follows still runs and fails instead of stopping the test.
Value parsed(std::string_view text) {
    auto v = parse(text);
    if (!v) ADD_FAILURE() << "cannot parse " << text << ": " << v.error().text();
    return v.value_or(Value());
}

// A member is its key, then its value, placed as the writer places them; an `_if` member that
// has no value leaves no trace, not even a comma.
TEST(JsonWriter, MembersAreTheKeyThenTheValue) {
    // The second id holds a newline, so strings() has to escape each element it writes.
    const std::vector<std::string> ids{"a", "b\n"};
    // Both layouts are compared as parsed values; only the compact text is compared exactly,
    // because pretty spacing is checked in PrettyAndCompactLayouts.
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
        std::string out;
        Writer w(out, layout);
        w.begin_object();
        // An absent `_if` member comes first, so the expected text starting with `{"s"` shows that
        // no leading comma is left behind.
        w.string_if("none", std::nullopt);
        w.string("s", "x");
        // The largest uint64 has to come out digit for digit; a trip through double would round it
        // to 2^64.
        w.number("u", std::uint64_t{18446744073709551615u});
        w.number("i", std::int64_t{-1});
        w.boolean("b", false);
        w.null("n");
        // Unlike string_if, string_or_null writes the key with null when there is no value.
        w.string_or_null("o", std::nullopt);
        w.string_if("p", "present");
        // A null pointer given to value_if writes nothing, so "v" is absent from the expected
        // text.
        w.value_if("v", nullptr);
        w.value_if("w", std::optional<Value>(Value(0.5)));
        w.strings("l", ids);
        w.begin_array("a");
        w.end_array();
        w.begin_object("e");
        w.object("inner", Object{});
        w.end_object();
        // A skipped member placed last must not leave a trailing comma before the closing brace.
        w.value_if("last", static_cast<const Value*>(nullptr));
        w.end_object();
        EXPECT_EQ(parsed(out), parsed(R"({"s":"x","u":18446744073709551615,"i":-1,"b":false,"n":null,"o":null,)"
                                      R"("p":"present","w":0.5,"l":["a","b\n"],"a":[],"e":{"inner":{}}})"));
        if (layout == Layout::Compact) {
            EXPECT_EQ(out, R"({"s":"x","u":18446744073709551615,"i":-1,"b":false,"n":null,"o":null,"p":"present",)"
                           R"("w":0.5,"l":["a","b\n"],"a":[],"e":{"inner":{}}})");
        }
    }
}

// Integral doubles keep ".0" so they read back as doubles. Magnitudes below 1e16 and down to
// 0.00001 are written positionally; 1e16 and above use "e+", and 1e-6 and below use "e-" with no
// padded exponent. Digits are the shortest that read back, so 0.1 gives "0.1". Infinities and NaN
// become null.
TEST(JsonWriter, DoubleForms) {
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {3.0, "3.0"},
        {-3.0, "-3.0"},
        {1000.0, "1000.0"},
        {1e15, "1000000000000000.0"},
        {1e15 + 0.5, "1000000000000000.5"},
        {12.5, "12.5"},
        {123.456, "123.456"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.000123, "0.000123"},
        {0.00001, "0.00001"},
        {-0.00001, "-0.00001"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {-2.5e-7, "-2.5e-7"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    // Each case goes through write_double and through to_compact of a Value, so both paths must
    // give the same text.
    for (const auto& c : cases) {
        std::string out;
        write_double(out, c.value);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(to_compact(Value(c.value)), c.text);
    }
}

// Parsed numbers keep the form the reader chose. "2.50" and "1E2" are doubles, written "2.5" and
// "100.0". "-0" is an integer, written "0". 18446744073709551616 is beyond uint64, so it is held
// as a double and written in exponent form.
TEST(JsonWriter, NumbersAreWrittenFromTheirHeldForm) {
    EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(to_compact(parsed("[2.50, 1.0, 1E2, -0, 18446744073709551616, 7]")),
              "[2.5,1.0,100.0,0,1.8446744073709552e+19,7]");
}

TEST(JsonWriter, StringEscapes) {
    const struct {
        std::string value;
        std::string_view text;
    } cases[] = {
        {"plain", R"("plain")"},
        {"\"\\", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    // Long strings are scanned several bytes at a time: a byte to escape, or one that is close to
    // those but is not, at every place in and around a block.
    const struct {
        char byte;
        std::string_view text;
    } bytes[] = {
        {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"}, {'"', "\\\""},    {'\\', "\\\\"},   {' ', " "},
        {'!', "!"},        {'#', "#"},          {'[', "["},    {'\x7f', "\x7f"}, {'\xdc', "\xdc"}, {'\xa2', "\xa2"},
    };
    // Each 20-byte string is filled with one background byte, and one probe byte goes at each
    // position from 0 to 19. Only the probe may change in the output. The 0xff background also
    // shows that bytes which are not UTF-8 pass through raw.
    for (const char around : {'a', ' ', '\xff'}) {
        for (const auto& b : bytes) {
            for (std::size_t at = 0; at < 20; ++at) {
                std::string value(20, around);
                value[at] = b.byte;
                std::string out;
                write_string(out, value);
                // The expected text is `at` background bytes, then the probe's text, then the
                // remaining 19 - at background bytes.
                EXPECT_EQ(out,
                          "\"" + std::string(at, around) + std::string(b.text) + std::string(19 - at, around) + "\"")
                    << "byte " << int(static_cast<unsigned char>(b.byte)) << " at " << at << " amid "
                    << int(static_cast<unsigned char>(around));
            }
        }
    }
}

// Pretty output indents two spaces per level and puts ": " after each key. It gives every element
// its own line, keeps empty containers as "[]" and "{}", and ends with no newline. Compact output
// has no whitespace at all.
TEST(JsonWriter, PrettyAndCompactLayouts) {
    const Value doc = parsed(R"({"name": "demo", "list": [1, -2, 2.5, true, null, [], {}],
                                 "nested": {"k": {"deep": ["v"]}}, "empty": {}})");
    EXPECT_EQ(to_pretty(doc),
              "{\n"
              "  \"name\": \"demo\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    -2,\n"
              "    2.5,\n"
              "    true,\n"
              "    null,\n"
              "    [],\n"
              "    {}\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"k\": {\n"
              "      \"deep\": [\n"
              "        \"v\"\n"
              "      ]\n"
              "    }\n"
              "  },\n"
              "  \"empty\": {}\n"
              "}");
    EXPECT_EQ(to_compact(doc),
              R"({"name":"demo","list":[1,-2,2.5,true,null,[],{}],"nested":{"k":{"deep":["v"]}},"empty":{}})");
    // A scalar or an empty container has no inner lines, so both layouts must give the same text
    // for it.
    for (const Value& scalar_or_empty : {Value(), Value(Array{}), Value(Object{}), Value("x")}) {
        EXPECT_EQ(to_pretty(scalar_or_empty), to_compact(scalar_or_empty));
    }
}

// Driven token by token, with whole values written in between at any depth, the streaming
// writer gives the same text as the tree writers give for the equivalent document.
TEST(JsonWriter, TokensAndNestedValuesLayOutLikeTheWholeDocument) {
    // `nested` is written whole twice: through value() inside an array and through object() after
    // a key. Its lines must still be indented for the depth the writer has reached.
    const Value nested = parsed(R"({"k": [1, {"deep": []}], "e": {}})");
    const Value doc = parsed(R"({"a\"b": "x", "list": [[], {}, 2, {"k": [1, {"deep": []}], "e": {}}, [null]],
                                 "obj": {}, "n": {"k": [1, {"deep": []}], "e": {}}, "tail": -3})");
    for (const Layout layout : {Layout::Pretty, Layout::Compact}) {
        std::string out;
        Writer w(out, layout);
        w.begin_object();
        w.key("a\"b");
        w.string("x");
        w.key("list");
        w.begin_array();
        w.begin_array();
        w.end_array();
        w.object(Object{});
        w.number(std::uint64_t{2});
        w.value(nested);
        w.begin_array();
        w.null();
        w.end_array();
        w.end_array();
        w.key("obj");
        w.begin_object();
        w.end_object();
        w.key("n");
        w.object(nested.as_object());
        w.key("tail");
        w.number(std::int64_t{-3});
        w.end_object();
        // Text from the streaming writer must match the tree writer byte for byte in each layout,
        // including the escaped quote in the first key.
        EXPECT_EQ(out, layout == Layout::Pretty ? to_pretty(doc) : to_compact(doc));
    }
}

// write_pretty and write_compact append after whatever the string already holds and add no
// separator, as "][" in the expected text shows.
TEST(JsonWriter, WritesAfterWhatTheBufferHolds) {
    std::string out = "prefix ";
    write_pretty(out, parsed("[1]"));
    write_compact(out, parsed("[2]"));
    EXPECT_EQ(out, "prefix [\n  1\n][2]");
}

// The documents cover double extremes, integer limits, negative zero, control and surrogate-pair
// escapes, and members out of key order.
TEST(JsonWriter, ReadingBackWhatWasWrittenGivesTheSameValue) {
    const std::string_view documents[] = {
        R"({"a": [0.1, 1e300, 5e-324, -2.5e-7, 1e15, 1e16, 123456.789], "b": {"c": null}})",
        R"([18446744073709551615, -9223372036854775808, 0, -1, 1.0, -0.0])",
        "[\"\\u0000\\u001f\\\"\\\\ / \x7f caf\xC3\xA9 \\ud83d\\ude00\", \"\", {}, []]",
        R"({"z": 1, "a": 2, "m": {"y": true, "b": false}})",
    };
    for (std::string_view text : documents) {
        const Value v = parsed(text);
        EXPECT_EQ(parsed(to_pretty(v)), v) << text;
        EXPECT_EQ(parsed(to_compact(v)), v) << text;
        // Pretty output that is read back and written again must give the same text, so the member
        // order survives a round trip.
        EXPECT_EQ(to_pretty(parsed(to_pretty(v))), to_pretty(v)) << text;
    }
}

// A path is written as text, and when its bytes are not UTF-8 also as the bytes themselves,
// percent-encoded: names that differ only in such bytes read back different, and exactly.
TEST(JsonWriter, PathsThatAreNotUtf8KeepTheirBytesBeside) {
    using namespace std::string_literals;
    // Valid UTF-8 gives only "path". Anything else also gives "path_bytes", where each invalid
    // byte and each '%' is percent-encoded in uppercase hex.
    const struct {
        std::string bytes;
        std::string json;
    } cases[] = {
        {"mixes/caf\xC3\xA9 100%.wav", R"({"path":"mixes/caf\u00e9 100%.wav"})"},
        {"take\xFF.wav", R"({"path":"take\ufffd.wav","path_bytes":"take%FF.wav"})"},
        {"take\xFE.wav", R"({"path":"take\ufffd.wav","path_bytes":"take%FE.wav"})"},
        // A cut sequence is one U+FFFD, and every one of its bytes is kept; a '%' beside it is
        // encoded too, so that the text decodes to the bytes and nothing else.
        {"50%\xE2\x82 \xC3\xA9\n", R"({"path":"50%\ufffd \u00e9\n","path_bytes":"50%25%E2%82 \u00e9\n"})"},
        {"a\0b\x80"s, R"({"path":"a\u0000b\ufffd","path_bytes":"a\u0000b%80"})"},
    };
    for (const auto& c : cases) {
        std::string out;
        Writer w(out, Layout::Compact);
        w.begin_object();
        w.path("path", c.bytes);
        w.end_object();
        // What the writer gives is compared as values: the reader's escapes are its own.
        EXPECT_EQ(parsed(out), parsed(c.json)) << out;
        // From here the percent-encoding is undone by hand, to prove that path_bytes gives back
        // exactly the original bytes.
        const Value written = parsed(out);
        const Value* bytes = written.as_object().find("path_bytes");
        // A path that is valid UTF-8 has no path_bytes member, so there is nothing to decode.
        if (bytes == nullptr) continue;
        std::string decoded;
        const std::string& text = bytes->as_string();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%') {
                // The two hex digits after '%' are read base 16 into one byte, and i skips past
                // them. For example "%FF" gives byte 0xFF and "%25" gives '%'.
                decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += text[i];
            }
        }
        EXPECT_EQ(decoded, c.bytes);
    }
}

}  // namespace
}  // namespace oskvel::json
