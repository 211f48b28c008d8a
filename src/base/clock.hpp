// UTC timestamps as YYYY-MM-DDTHH:MM:SSZ, for the years 0000 to 9999, without a time-zone
// library (proleptic Gregorian calendar).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskvel {

// Latest second that the text form can express: 9999-12-31T23:59:59Z.
inline constexpr std::int64_t MAX_TIMESTAMP_SECONDS = 253402300799;
// Earliest: 0000-01-01T00:00:00Z.
inline constexpr std::int64_t MIN_TIMESTAMP_SECONDS = -62167219200;

// The timestamp text of whole seconds since 1970-01-01T00:00:00Z, or nothing when the
// instant lies outside the years 0000 to 9999.
[[nodiscard]] std::optional<std::string> format_utc(std::int64_t seconds);

// The timestamp text of an unsigned count of seconds since the epoch (as records written by
// other programs give it), or nothing past 9999-12-31T23:59:59Z.
[[nodiscard]] std::optional<std::string> unix_to_rfc3339(std::uint64_t seconds);

// The whole seconds since 1970-01-01T00:00:00Z of a timestamp text, or nothing when `text`
// is not exactly of that form or names no real date and time (a 13th month, February 30th,
// a 61st second).
[[nodiscard]] std::optional<std::int64_t> parse_utc(std::string_view text);

// The current wall-clock time as whole seconds since the epoch, clamped to the years 0000
// to 9999.
[[nodiscard]] std::int64_t now_seconds();

// Floors the wall clock to the whole second at or before it (also before 1970).
[[nodiscard]] std::int64_t floor_seconds(std::int64_t seconds, std::int64_t nanoseconds);

// The current wall-clock time as timestamp text; a clock outside 0000..9999 is clamped.
[[nodiscard]] std::string now_rfc3339();

}  // namespace oskvel
