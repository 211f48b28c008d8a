// Spans of time as a command line gives them: a positive whole number followed by one unit,
// s (seconds), m (minutes), h (hours), d (days of 24 hours) or w (weeks of 7 days), as in
// "90s", "12h", "30d" or "2w". Nothing else is a duration: no sign, no fraction, no space, no
// second unit and no unit left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskvel {

// The longest duration accepted: the span of the timestamps' years 0000 to 9999, so that
// subtracting it from any timestamp cannot overflow.
inline constexpr std::int64_t MAX_DURATION_SECONDS = 315569519999;

// The seconds that `text` stands for, or nothing when it is no duration or a longer one than
// MAX_DURATION_SECONDS.
[[nodiscard]] std::optional<std::int64_t> parse_duration(std::string_view text);

// The shortest text that parse_duration reads back as `seconds` (> 0): the largest unit that
// divides it ("2h" for 7200, "90m" for 5400, "61s" for 61).
[[nodiscard]] std::string format_duration(std::int64_t seconds);

}  // namespace oskvel
