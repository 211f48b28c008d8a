/*
 * Implements the numeric comparisons declared alongside it by dispatching on which of the three
 * forms each operand has. Integer pairs compare directly. An integer against a double goes through
 * helpers that split the double into whole and fractional parts. A double against an integer swaps
 * the operands and reverses the result. equal builds on compare_numbers so that numbers nested in
 * arrays and objects also compare by value, and is_multiple_of and as_count use exact integer
 * arithmetic where both operands allow it.
 */
#include "jsonschema/number_compare.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace oskvel::jsonschema {

namespace {

using json::Array;
using json::Object;
using json::Value;

// Exact ordering of an integer (u64 or negative i64) against a double, without the rounding
// that converting the integer to double would bring for values beyond 2^53.
std::partial_ordering compare_u64_double(std::uint64_t a, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d < 0) return std::partial_ordering::greater;
    // 2^64 is the first double no u64 reaches, so from there on the double is larger; below it,
    // trunc gives a whole number the cast holds exactly.
    if (d >= 18446744073709551616.0) return std::partial_ordering::less;
    const double whole = std::trunc(d);
    const auto t = static_cast<std::uint64_t>(whole);
    if (a != t) return a <=> t;
    // The integer parts tie, so any fraction in d decides: a = 3 against d = 3.5 truncates to 3,
    // ties, and 3.5 > 3 gives less.
    return d > whole ? std::partial_ordering::less : std::partial_ordering::equivalent;
}

std::partial_ordering compare_i64_double(std::int64_t a, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    // The integer is negative here, so any double at or above zero, -0.0 included since it
    // compares equal to 0, is larger.
    if (d >= 0) return std::partial_ordering::less;
    if (d < -9223372036854775808.0) return std::partial_ordering::greater;
    const double whole = std::trunc(d);
    const auto t = static_cast<std::int64_t>(whole);
    if (a != t) return a <=> t;
    // trunc rounds toward zero: for a = -3 and d = -3.5 the whole part is -3, the integer parts
    // tie, and d < whole makes a the greater.
    return d < whole ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

std::partial_ordering reverse(std::partial_ordering o) {
    if (o == std::partial_ordering::less) return std::partial_ordering::greater;
    if (o == std::partial_ordering::greater) return std::partial_ordering::less;
    return o;
}

double to_double(const Value& v) {
    if (v.is_u64()) return static_cast<double>(v.as_u64());
    if (v.is_i64()) return static_cast<double>(v.as_i64());
    return v.as_double();
}

}  // namespace

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
    if (a.is_u64()) {
        if (b.is_u64()) return a.as_u64() <=> b.as_u64();
        if (b.is_i64()) return std::partial_ordering::greater;  // i64 holds negatives only
        return compare_u64_double(a.as_u64(), b.as_double());
    }
    if (a.is_i64()) {
        if (b.is_u64()) return std::partial_ordering::less;
        if (b.is_i64()) return a.as_i64() <=> b.as_i64();
        return compare_i64_double(a.as_i64(), b.as_double());
    }
    if (b.is_double()) return a.as_double() <=> b.as_double();
    // a is a double and b an integer here; the recursive call has the integer first, so it
    // resolves in one step.
    return reverse(compare_numbers(b, a));
}

bool is_integer(const Value& v) {
    if (v.is_u64() || v.is_i64()) return true;
    if (!v.is_double()) return false;
    const double d = v.as_double();
    return std::isfinite(d) && std::trunc(d) == d;
}

bool is_multiple_of(const Value& x, const Value& factor) {
    if ((x.is_u64() || x.is_i64()) && factor.is_u64()) {
        // Magnitude of a negative i64 without negating it directly: for INT64_MIN, -(x + 1) is
        // 2^63 - 1 and the final + 1 gives 2^63, which only a u64 can hold.
        const std::uint64_t magnitude = x.is_u64() ? x.as_u64() : static_cast<std::uint64_t>(-(x.as_i64() + 1)) + 1;
        return magnitude % factor.as_u64() == 0;
    }
    // Mixed or fractional operands go through doubles; 7.5 / 2.5 gives exactly 3 with frac 0, so
    // it counts.
    const double q = to_double(x) / to_double(factor);
    if (!std::isfinite(q)) return false;
    const double frac = q - std::floor(q);
    constexpr double EPS = std::numeric_limits<double>::epsilon();
    // A quotient within one epsilon of a whole number, from either side, counts as a multiple.
    return frac < EPS || frac > 1 - EPS;
}

std::optional<std::uint64_t> as_count(const Value& v) {
    if (v.is_u64()) return v.as_u64();
    // An i64 is negative and so never a count; a double must be whole and below 2^64 for the cast
    // to be defined.
    if (v.is_double() && is_integer(v) && v.as_double() >= 0 && v.as_double() < 18446744073709551616.0) {
        return static_cast<std::uint64_t>(v.as_double());
    }
    return std::nullopt;
}

bool equal(const Value& a, const Value& b) {
    // Numbers are settled before the kind test, so the form the reader gave them never decides
    // equality.
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::Array: {
            const Array& x = a.as_array();
            const Array& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!equal(x[i], y[i])) return false;
            }
            return true;
        }
        case json::Kind::Object: {
            const Object& x = a.as_object();
            const Object& y = b.as_object();
            // Equal sizes plus every key of x found in y with an equal value means the members
            // match in any order.
            if (x.size() != y.size()) return false;
            for (const auto& [key, value] : x) {
                const Value* other = y.find(key);
                if (other == nullptr || !equal(value, *other)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

}  // namespace oskvel::jsonschema
