/*
 * Tests that compose fills each "{}" in a pattern with the next value, as text or as a decimal
 * number, that make_error, fail and read_error build an Error from such a pattern, and that TRY
 * and TRY_ASSIGN end a function with the first failing step's error. The step, check and steps
 * helpers record every step that ran, so each table row checks both the result and how far the
 * work got.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/try.hpp"

namespace oskvel {
namespace {

TEST(Compose, FillsEachPlaceholderWithTheNextValue) {
    const std::string path = "a/b.wav";
    const struct {
        std::string got;
        std::string want;
    } cases[] = {
        {compose("no placeholder"), "no placeholder"},
        {compose("{}", path), "a/b.wav"},
        {compose("{}{}", "x", "y"), "xy"},
        {compose("cannot read {}: {}", path, std::string_view("gone")), "cannot read a/b.wav: gone"},
        // Numbers in decimal, whatever their type and sign.
        {compose("{} of {}", std::size_t{3}, UINT64_MAX), "3 of 18446744073709551615"},
        {compose("[{}]", INT64_MIN), "[-9223372036854775808]"},
        // Only "{}" is a placeholder; other braces, and braces in the values, are kept.
        {compose("{x} { } {{}", "v"), "{x} { } {v"},
        {compose("{} and {}", "{}", "z"), "{} and z"},
        {compose("{}", ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Error, BuiltFromAPatternWhereTheFailureIsFound) {
    EXPECT_EQ(make_error("asset id '{}' is already in use", "mix").text(), "asset id 'mix' is already in use");
    const std::expected<int, Error> failed = fail("stem {} of {}", 2, 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "stem 2 of 3");
    // The invalid byte in the path comes out as the replacement character and the newline as a
    // visible escape, followed by the system's message and its errno number.
    EXPECT_EQ(read_error("caf\xe9\n.wav", IoError{EACCES}).text(),
              "cannot read caf\xef\xbf\xbd\\n.wav: Permission denied (os error 13)");
}

// Each step runs once, in order, and the first failure ends the function with its own error.
std::expected<int, Error> step(std::vector<int>& ran, int n, int failing) {
    ran.push_back(n);
    if (n == failing) return fail("step {} failed", n);
    // A step that succeeds yields n times ten, so a run with nothing failing sums 10 and 30 to 40.
    return n * 10;
}

std::expected<void, Error> check(std::vector<int>& ran, int n, int failing) {
    // The step's value is dropped; check only passes on success or the error.
    TRY(step(ran, n, failing));
    return {};
}

std::expected<int, Error> steps(std::vector<int>& ran, int failing) {
    TRY_ASSIGN(const int first, step(ran, 1, failing));
    TRY(check(ran, 2, failing));
    TRY_ASSIGN(int third, step(ran, 3, failing));
    return first + third;
}

TEST(Try, ReturnsTheFirstErrorAndOtherwiseTheValue) {
    const struct {
        int failing;
        std::vector<int> ran;
        std::string result;
    } cases[] = {
        {0, {1, 2, 3}, "40"},
        {1, {1}, "step 1 failed"},
        {2, {1, 2}, "step 2 failed"},
        {3, {1, 2, 3}, "step 3 failed"},
    };
    for (const auto& c : cases) {
        std::vector<int> ran;
        // A failing value of 0 matches no step, since steps are numbered from 1.
        auto r = steps(ran, c.failing);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().text(), c.result) << c.failing;
        EXPECT_EQ(ran, c.ran) << c.failing;
    }
}

}  // namespace
}  // namespace oskvel
