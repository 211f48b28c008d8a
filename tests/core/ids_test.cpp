/*
 * Tests the slug rules, slugify and id minting. Every slugify result is fed back through
 * is_valid_slug. mint_id is checked to pick the lowest free numeric suffix, starting at 2.
 */
#include "core/manifest/ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace oskvel {
namespace {

TEST(Slug, ValidAndInvalid) {
    // A slug may start with a digit, end in '-' or '.', and repeat separators. The cases show the
    // first character must be a lowercase letter or digit.
    for (std::string_view s : {"mix-", "a..b", "0", "2024.take_3", "a.-_b"}) EXPECT_TRUE(is_valid_slug(s)) << s;
    EXPECT_TRUE(is_valid_slug(std::string(1000, 'a')));
    // Refused: empty, a leading '-', '.' or '_', uppercase, non-ASCII bytes and spaces.
    for (std::string_view s : {"", "-mix", ".hidden", "_x", "Mix", "mix.w\xc3\xa4v", "a b"}) {
        EXPECT_FALSE(is_valid_slug(s)) << s;
    }
}

// In "My Song (Final)", each of " (" becomes '-', giving "--", and the trailing ')' leaves
// nothing. Text with nothing usable left falls back to "asset".
TEST(Slug, Slugify) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Lead Vocals", "lead-vocals"},
        {"My Song (Final)", "my-song--final"},
        {"__init__", "init__"},
        {"take 1.", "take-1."},
        {"\xc3\x9c"
         "ber Mix",
         "ber-mix"},
        {"", "asset"},
        {"...", "asset"},
        {"(((", "asset"},
        {"mix.alt", "mix.alt"},
        {"a\xc3\xa4\xe2\x82\xac"
         "b",
         "a--b"},  // one '-' per character, not per byte
        {"bad\xff"
         "byte",
         "bad-byte"},
    };
    for (auto [in, want] : cases) {
        EXPECT_EQ(slugify(in), want) << in;
        EXPECT_TRUE(is_valid_slug(slugify(in)));
    }
}

TEST(Slug, MintFillsTheLowestGapFromTwo) {
    auto mint = [](const std::string& base, IdSet taken) { return mint_id(base, taken); };
    EXPECT_EQ(mint("mix", {}), "mix");
    EXPECT_EQ(mint("mix", {"mix"}), "mix-2");
    EXPECT_EQ(mint("mix", {"mix", "mix-2"}), "mix-3");
    // The gap at 3 is filled, though 4 is taken.
    EXPECT_EQ(mint("vocals", {"vocals", "vocals-2", "vocals-4"}), "vocals-3");
    EXPECT_EQ(mint("vocals", {"vocals", "vocals-4"}), "vocals-2");
    // A base that already ends in "-2" gets a suffix of its own and is not incremented.
    EXPECT_EQ(mint("take-2", {"take-2"}), "take-2-2");
}

}  // namespace
}  // namespace oskvel
