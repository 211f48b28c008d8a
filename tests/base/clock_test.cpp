#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace oskvel {
namespace {

TEST(FormatUtc, Table) {
    const struct {
        std::int64_t seconds;
        std::optional<std::string> text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951827696, "2000-02-29T12:34:56Z"},
        {-2203891200, "1900-03-01T00:00:00Z"},  // 1900 is not a leap year
        {4107542399, "2100-02-28T23:59:59Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219200 + 59 * 86400, "0000-02-29T00:00:00Z"},  // year 0 is a leap year
        {-62167219201, std::nullopt},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, std::nullopt},
        {INT64_MAX, std::nullopt},
        {INT64_MIN, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc(c.seconds), c.text) << c.seconds;
}

// Unsigned counts, as other programs' records give them: a count past INT64_MAX must not wrap
// into the years before 1970.
TEST(UnixToRfc3339, TheUnsignedRange) {
    const struct {
        std::uint64_t seconds;
        std::optional<std::string> text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1714564800, "2024-05-01T12:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, std::nullopt},
        {static_cast<std::uint64_t>(INT64_MAX), std::nullopt},
        {static_cast<std::uint64_t>(INT64_MAX) + 1, std::nullopt},
        {UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_to_rfc3339(c.seconds), c.text) << c.seconds;
}

TEST(FloorSeconds, NeverRoundsUpAndFloorsBeforeTheEpoch) {
    constexpr std::int64_t NOON = 1714564800;  // 2024-05-01T12:00:00Z
    EXPECT_EQ(format_utc(floor_seconds(NOON, 999'999'999)), "2024-05-01T12:00:00Z");
    EXPECT_EQ(floor_seconds(NOON, 0), NOON);
    // Half a second before the epoch, as clock_gettime writes it and as a signed fraction.
    EXPECT_EQ(format_utc(floor_seconds(-1, 500'000'000)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(floor_seconds(0, -500'000'000), -1);
}

// Every text that format_utc writes reads back to its seconds; anything else is refused,
// including dates the calendar does not have.
TEST(ParseUtc, ReadsWhatFormatWritesAndNothingElse) {
    for (const std::int64_t seconds :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951827696}, std::int64_t{-2203891200},
          std::int64_t{4107542399}, MIN_TIMESTAMP_SECONDS, MIN_TIMESTAMP_SECONDS + 59 * 86400, MAX_TIMESTAMP_SECONDS}) {
        EXPECT_EQ(parse_utc(*format_utc(seconds)), seconds) << seconds;
    }
    for (const char* text : {
             "",
             "2024-05-01T12:00:00",        // no zone
             "2024-05-01T12:00:00+00:00",  // another zone form
             "2024-05-01 12:00:00Z",
             "2024-05-01t12:00:00Z",
             "2024-5-01T12:00:00Z",
             "2024-05-01T12:00:00.5Z",
             "2024-05-01T12:00:0xZ",
             "+024-05-01T12:00:00Z",
             "2024-00-01T12:00:00Z",
             "2024-13-01T12:00:00Z",
             "2024-04-31T12:00:00Z",
             "2023-02-29T12:00:00Z",  // not a leap year
             "1900-02-29T12:00:00Z",  // nor is 1900
             "2024-05-00T12:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T12:60:00Z",
             "2024-05-01T12:00:60Z",
         }) {
        EXPECT_EQ(parse_utc(text), std::nullopt) << text;
    }
    EXPECT_EQ(parse_utc("2000-02-29T00:00:00Z"), 951782400);
}

TEST(NowRfc3339, HasTheTimestampShape) {
    const std::string now = now_rfc3339();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
    EXPECT_GE(now, "2020");
}

}  // namespace
}  // namespace oskvel
