/*
 * Tests that encode_ulid turns a millisecond time and ten random bytes into a fixed 26-character
 * text, that new_ulid gives well-formed ids that differ between calls, and that is_ulid accepts
 * exactly the written form: right length, upper-case symbols of the alphabet that leaves out I, L,
 * O and U, and a value within 128 bits.
 */
#include "base/ulid.hpp"

#include <gtest/gtest.h>

namespace oskvel {
namespace {

TEST(Ulid, KnownEncodings) {
    using Bytes = std::array<std::uint8_t, 10>;
    const struct {
        std::uint64_t ms;
        Bytes random;
        const char* text;
    } cases[] = {
        {1469918176385, Bytes{}, "01ARYZ6S410000000000000000"},
        {1469918176385, Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, "01ARYZ6S41ZZZZZZZZZZZZZZZZ"},
        {1700000000123, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "01HF7YAT3V000G40R40M30E209"},
        {(std::uint64_t{1} << 48) - 1, Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
        {0, Bytes{}, "00000000000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_ulid(c.ms, c.random), c.text) << c.ms;
}

TEST(Ulid, FreshIdsAreWellFormedAndDistinct) {
    const std::string a = new_ulid();
    const std::string b = new_ulid();
    for (const auto& u : {a, b}) {
        ASSERT_EQ(u.size(), 26u);
        // 26 characters of 5 bits hold 130 bits, two more than an id's 128, so the first character
        // carries only 3 bits and never exceeds 7.
        EXPECT_LE(u[0], '7');
        EXPECT_EQ(u.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << u;
    }
    EXPECT_NE(a, b);
}

TEST(Ulid, RecognisesExactlyTheWrittenForm) {
    EXPECT_TRUE(is_ulid(new_ulid()));
    for (const char* text :
         {"01ARYZ6S410000000000000000", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "00000000000000000000000000"}) {
        EXPECT_TRUE(is_ulid(text)) << text;
    }
    for (const char* text : {
             "",
             "01ARYZ6S41000000000000000",    // 25 characters
             "01ARYZ6S4100000000000000000",  // 27
             "01aryz6s410000000000000000",   // lower case
             "01ARYZ6S41I00000000000000O",   // I and O are not in the alphabet
             "01ARYZ6S41L0000000000000U0",   // nor L and U
             "80000000000000000000000000",   // more than 128 bits
             "01ARYZ6S41000000000000000 ",
         }) {
        EXPECT_FALSE(is_ulid(text)) << text;
    }
}

}  // namespace
}  // namespace oskvel
