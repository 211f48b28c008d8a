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

TEST(IoError, Text) {
    EXPECT_EQ(IoError{ENOENT}.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError{EISDIR}.text(), "Is a directory (os error 21)");
    EXPECT_EQ(IoError::write_zero().text(), "failed to write whole buffer");
    errno = EACCES;
    EXPECT_EQ(IoError::from_errno(), IoError{EACCES});
}

}  // namespace
}  // namespace oskvel
