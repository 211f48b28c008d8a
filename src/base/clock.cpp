/*
 * Converts between seconds since 1970 and YYYY-MM-DDTHH:MM:SSZ text with integer calendar
 * arithmetic. format_utc splits seconds into days and seconds of the day by floor division, turns
 * the days into a date with civil_from_days and writes the digits over a fixed template. parse_utc
 * checks the template's punctuation, reads the digit fields, validates the date and runs
 * days_from_civil the other way. The range constants bound both directions, so every year written
 * has four digits.
 */
#include "base/clock.hpp"

#include <time.h>

#include <algorithm>

namespace oskvel {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Floor division: rounds toward negative infinity, unlike '/'.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // floor_div(-1, 86400) truncates to 0 and then steps to -1, so the second before the epoch
    // falls on the day before.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Civil {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date, counting in 400-year eras that
// start on March 1st so that the leap day falls at the end of each year.
constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    // 146097 is the number of days in 400 Gregorian years. For day 0 the steps give era 4, doe
    // 135080, yoe 369, doy 306, mp 10, day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);                   // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11]
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d};
}

// The proleptic Gregorian date to days since 1970-01-01: civil_from_days turned around.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, matching the March-based
    // eras of civil_from_days.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);                 // [0, 399]
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 1900 is not a leap year, while 2000 and 2024 are.
constexpr bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The decimal number in text[at, at + width), or nothing when any of it is no digit.
std::optional<unsigned> get_digits(std::string_view text, std::size_t at, std::size_t width) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Writes `value` zero-padded into out[at, at + width).
void put_digits(std::string& out, std::size_t at, std::size_t width, unsigned value) {
    // Fills from the right and writes only the lowest `width` digits of value; the range checks
    // keep years within four digits.
    for (std::size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<std::string> format_utc(std::int64_t seconds) {
    // The bounds keep the year between 0 and 9999, so the cast to unsigned and the four year
    // digits below fit.
    if (seconds < MIN_TIMESTAMP_SECONDS || seconds > MAX_TIMESTAMP_SECONDS) return std::nullopt;
    const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
    // Floor division keeps sod in 0..86399 also before 1970: -1 gives day -1 and sod 86399, that
    // is 1969-12-31T23:59:59Z.
    const std::int64_t sod = seconds - days * SECONDS_PER_DAY;
    const Civil c = civil_from_days(days);

    const auto year = static_cast<unsigned>(c.year);
    const auto sec = static_cast<unsigned>(sod);
    std::string out = "0000-00-00T00:00:00Z";
    put_digits(out, 0, 4, year);
    put_digits(out, 5, 2, c.month);
    put_digits(out, 8, 2, c.day);
    put_digits(out, 11, 2, sec / 3600);
    put_digits(out, 14, 2, sec / 60 % 60);
    put_digits(out, 17, 2, sec % 60);
    return out;
}

std::optional<std::string> unix_to_rfc3339(std::uint64_t seconds) {
    // Compared unsigned first: a count past INT64_MAX must not turn negative on the way.
    if (seconds > static_cast<std::uint64_t>(MAX_TIMESTAMP_SECONDS)) return std::nullopt;
    return format_utc(static_cast<std::int64_t>(seconds));
}

std::optional<std::int64_t> parse_utc(std::string_view text) {
    constexpr std::string_view SHAPE = "0000-00-00T00:00:00Z";
    if (text.size() != SHAPE.size()) return std::nullopt;
    // Positions holding '0' in SHAPE are digits, checked by get_digits below; every other position
    // must match the punctuation exactly.
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        if (SHAPE[i] != '0' && text[i] != SHAPE[i]) return std::nullopt;
    }
    const auto year = get_digits(text, 0, 4);
    const auto month = get_digits(text, 5, 2);
    const auto day = get_digits(text, 8, 2);
    const auto hour = get_digits(text, 11, 2);
    const auto minute = get_digits(text, 14, 2);
    const auto second = get_digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    constexpr unsigned MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    // February gains a day only in a leap year, so 2023-02-29 is refused and 2024-02-29 accepted;
    // a second of 60 is refused as well.
    const unsigned days_in_month = MONTH_DAYS[*month - 1] + (*month == 2 && is_leap(*year) ? 1 : 0);
    if (*day > days_in_month || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return days_from_civil(*year, *month, *day) * SECONDS_PER_DAY + *hour * 3600 + *minute * 60 + *second;
}

std::int64_t now_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Clamping keeps the result within the range format_utc accepts.
    return std::clamp(floor_seconds(ts.tv_sec, ts.tv_nsec), MIN_TIMESTAMP_SECONDS, MAX_TIMESTAMP_SECONDS);
}

std::int64_t floor_seconds(std::int64_t seconds, std::int64_t nanoseconds) {
    return seconds + floor_div(nanoseconds, 1'000'000'000);
}

// The optional always holds a value, because now_seconds is clamped to format_utc's range.
std::string now_rfc3339() { return *format_utc(now_seconds()); }

}  // namespace oskvel
