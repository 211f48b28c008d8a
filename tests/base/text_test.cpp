#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF"},
        {"a\xFF" "b", "a" + rep(1) + "b"},
        {"\xC0\xAF", rep(2)},                // overlong '/'
        {"\xE0\x80\xAF", rep(3)},            // overlong, second byte out of range
        {"\xED\xA0\x80", rep(3)},            // surrogate U+D800
        {"\xF4\x90\x80\x80", rep(4)},        // above U+10FFFF
        {"\xF5\x80", rep(2)},
        {"\xE2\x82", rep(1)},                // truncated at the end: one subpart
        {"\xF0\x9F\x8E" "x", rep(1) + "x"},  // truncated before ASCII
        {"\x80\xBF", rep(2)},                // lone continuation bytes
        // The example of the Unicode standard's recommended practice (Table 3-8).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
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
        // Printable ASCII at both ends of the range, multi-byte UTF-8 and U+0085 (encoded with
        // bytes above 0x7f) pass unchanged.
        {" ~caf\xC3\xA9 \xC2\x85", " ~caf\xC3\xA9 \xC2\x85"},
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
