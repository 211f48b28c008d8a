#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "base/io_error.hpp"

namespace oskvel {
namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string rep(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += FFFD;
    return s;
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF"},
        {"a\xFF"
         "b",
         "a" + rep(1) + "b"},
        {"\xC0\xAF", rep(2)},          // overlong '/'
        {"\xE0\x80\xAF", rep(3)},      // overlong, second byte out of range
        {"\xED\xA0\x80", rep(3)},      // surrogate U+D800
        {"\xF4\x90\x80\x80", rep(4)},  // above U+10FFFF
        {"\xF5\x80", rep(2)},
        {"\xE2\x82", rep(1)},  // truncated at the end: one subpart
        {"\xF0\x9F\x8E"
         "x",
         rep(1) + "x"},        // truncated before ASCII
        {"\x80\xBF", rep(2)},  // lone continuation bytes
        // The example of the Unicode standard's recommended practice (Table 3-8).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, DecodeTakesOneCharacterOrOneMaximalInvalidSubpart) {
    const struct {
        std::string_view in;
        char32_t code_point;
        std::uint8_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {std::string_view("\0", 1), 0, 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},   // the first code point of each length...
        {"\xDF\xBF", 0x7FF, 2, true},  // ...and the last
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},  // either side of the surrogates
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF0\x9F\x8E\xB5", 0x1F3B5, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC3\xA9rest", 0xE9, 2, true},  // only the first character
        {"\x80", 0xFFFD, 1, false},
        {"\xC0\xAF", 0xFFFD, 1, false},      // overlong: C0 never begins a sequence
        {"\xE0\x80\xAF", 0xFFFD, 1, false},  // overlong: second byte out of range
        {"\xED\xA0\x80", 0xFFFD, 1, false},  // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"\xE2\x82", 0xFFFD, 2, false},  // truncated
        {"\xE2\x82"
         "A",
         0xFFFD, 2, false},
        {"\xF0\x9F\x8E\"", 0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        const Utf8Char got = decode_utf8(c.in);
        EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(std::string(c.in));
    }
}

TEST(Utf8, CodePointCountCountsEachReplacementOnce) {
    const struct {
        std::string_view in;
        std::size_t count;
    } cases[] = {
        {"", 0},          {"abc", 3},      {"\xCF\x80 \xCF\x80", 3}, {"\xF0\x9F\x8E\xB5", 1},
        {"a\xE2\x82", 2}, {"\xC0\xAF", 2}, {"\x80\x80\x80", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_point_count(c.in), c.count) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(code_point_count(lossy_utf8(c.in)), c.count) << testing::PrintToString(std::string(c.in));
    }
}

TEST(Hex, DigitValuesInEitherCaseAndNothingElse) {
    for (std::size_t v = 0; v < HEX.size(); ++v) {
        EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(HEX[v])), static_cast<int>(v)) << HEX[v];
    }
    for (const char32_t c : {U'A', U'B', U'C', U'D', U'E', U'F'})
        EXPECT_EQ(hex_digit_value(c), static_cast<int>(c - U'A' + 10));
    // The neighbours of each digit range, a byte above ASCII and a fullwidth digit.
    for (const char32_t c : {U'/', U':', U'@', U'G', U'`', U'g', U' ', char32_t{0xFF}, char32_t{0xFF10}}) {
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<std::uint32_t>(c);
    }
}

TEST(Utf8, DisplayPathKeepsValidBytesAndReplacesInvalidOnes) {
    EXPECT_EQ(display_path("/srv/caf\xC3\xA9/a.wav"), "/srv/caf\xC3\xA9/a.wav");
    EXPECT_EQ(display_path("/srv/\xFF.wav"), "/srv/" + rep(1) + ".wav");
}

TEST(EscapeControls, EscapesControlCharactersAndBackslashesOnlyBesideThem) {
    using namespace std::string_literals;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain name.wav", "plain name.wav"},
        // Printable ASCII at both ends of the range and multi-byte UTF-8 pass unchanged, the
        // neighbours of the escaped ranges too (U+00A0, U+2029, U+202F, U+2065, U+206A), as do
        // lone or cut lead bytes of those ranges.
        {" ~caf\xC3\xA9 \xC2\xA0", " ~caf\xC3\xA9 \xC2\xA0"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"end\xC2", "end\xC2"},
        {"end\xE2\x80", "end\xE2\x80"},
        // C1 controls (U+009B is a one-byte CSI to some terminals) and the bidirectional
        // embeddings, overrides and isolates, which can reorder what a line shows.
        {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\\u0080\\u0085\\u009b\\u009f"},
        {"a\xE2\x80\xAA"
         "b\xE2\x80\xAE"
         "c",
         "a\\u202ab\\u202ec"},
        {"\xE2\x81\xA6\xE2\x81\xA9.wav", "\\u2066\\u2069.wav"},
        {"evil\xE2\x80\xAEvaw.exe\\x", "evil\\u202evaw.exe\\\\x"},
        // Without a control character a backslash is shown as it is, escape-like text included.
        {"a\\b.wav", "a\\b.wav"},
        {"a\\nb", "a\\nb"},
        {"new\nline", "new\\nline"},
        {"tab\there", "tab\\there"},
        {"cr\r", "cr\\r"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"nul\0x"s, "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\x0b\x0c", "\\x0b\\x0c"},
        {"a\\b\nc", "a\\\\b\\nc"},
        {"x\nfake.wav missing (file not found)", "x\\nfake.wav missing (file not found)"},
    };
    for (const auto& c : cases) {
        const std::string shown = escape_controls(c.in);
        EXPECT_EQ(shown, c.out) << testing::PrintToString(c.in);
        // What is shown holds no control character, so showing it again changes nothing.
        EXPECT_EQ(escape_controls(shown), shown) << testing::PrintToString(c.in);
        std::string appended = "> ";
        escape_controls(appended, c.in);
        EXPECT_EQ(appended, "> " + c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, DisplayPathEscapesControlCharactersAfterTheReplacement) {
    EXPECT_EQ(display_path("dir/a\\b\n\xFF.wav"), "dir/a\\\\b\\n" + rep(1) + ".wav");
    EXPECT_EQ(display_path("dir/a\\b\xFF.wav"), "dir/a\\b" + rep(1) + ".wav");
}

TEST(IoError, Text) {
    EXPECT_EQ(IoError{ENOENT}.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError{EISDIR}.text(), "Is a directory (os error 21)");
    EXPECT_EQ(IoError::write_zero().text(), "failed to write whole buffer");
    errno = EACCES;
    EXPECT_EQ(IoError::from_errno(), IoError{EACCES});
}

}  // namespace
}  // namespace oskvel
