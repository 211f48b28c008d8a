/*
 * Table tests for parse_duration and format_duration. A duration is digits followed by one of s,
 * m, h, d or w; zero, signs, spaces, fractions, capitals and compound forms are refused.
 * Formatting is checked to read back.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace oskvel {
namespace {

// Leading zeros are accepted unless the count is all zeros. Both 315569519999s and 521774w stay
// within MAX_DURATION_SECONDS; one more second or week is refused.
TEST(Duration, ParsesOneCountAndOneUnit) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"90s", 90},
        {"1m", 60},
        {"12h", 12 * 3600},
        {"30d", 30 * 86400},
        {"2w", 14 * 86400},
        {"007d", 7 * 86400},
        {"0s", std::nullopt},
        {"00h", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"30", std::nullopt},
        {"-5m", std::nullopt},
        {"+5m", std::nullopt},
        {"1.5h", std::nullopt},
        {"5 m", std::nullopt},
        {" 5m", std::nullopt},
        {"5M", std::nullopt},
        {"5y", std::nullopt},
        {"1h30m", std::nullopt},
        {"5mm", std::nullopt},
        {"315569519999s", MAX_DURATION_SECONDS},
        {"315569520000s", std::nullopt},
        {"521774w", 521774LL * 7 * 86400},
        {"521775w", std::nullopt},
        {"99999999999999999999999s", std::nullopt},  // past 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
}

// The unit is the largest that divides exactly: 5400 is not a whole number of hours, so it stays
// 90m, and 61 stays in seconds.
TEST(Duration, FormatsInTheLargestUnitThatDivides) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {1, "1s"},    {61, "61s"},   {120, "2m"},         {5400, "90m"},
        {7200, "2h"}, {86400, "1d"}, {10 * 86400, "10d"}, {14 * 86400, "2w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
    }
}

}  // namespace
}  // namespace oskvel
