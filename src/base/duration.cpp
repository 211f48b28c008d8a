#include "base/duration.hpp"

#include <array>
#include <utility>

namespace oskvel {

namespace {

// Largest first, for format_duration.
constexpr std::array<std::pair<char, std::int64_t>, 5> UNITS{{
    {'w', 7 * 86400},
    {'d', 86400},
    {'h', 3600},
    {'m', 60},
    {'s', 1},
}};

}  // namespace

std::optional<std::int64_t> parse_duration(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    for (const auto& [letter, seconds] : UNITS) {
        if (text.back() == letter) unit = seconds;
    }
    if (unit == 0) return std::nullopt;
    text.remove_suffix(1);
    std::int64_t count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + (c - '0');
        // Checked at every digit, so the product below cannot overflow either.
        if (count > MAX_DURATION_SECONDS) return std::nullopt;
    }
    if (count == 0 || count > MAX_DURATION_SECONDS / unit) return std::nullopt;
    return count * unit;
}

std::string format_duration(std::int64_t seconds) {
    for (const auto& [letter, unit] : UNITS) {
        if (seconds % unit == 0) return std::to_string(seconds / unit) + letter;
    }
    return std::to_string(seconds) + "s";  // not reached: every count divides by 1
}

}  // namespace oskvel
