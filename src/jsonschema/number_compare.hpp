// JSON numbers compared by mathematical value, whatever form the reader gave them (u64,
// negative i64 or double): 1 equals 1.0, 1.0 is an integer, and 2^64 - 1 is above 2^64 - 2
// although both round to the same double.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "json/value.hpp"

namespace oskvel::jsonschema {

// Exact ordering of two numbers; unordered only when a double is NaN.
[[nodiscard]] std::partial_ordering compare_numbers(const json::Value& a, const json::Value& b);

// Whether a value is a number without a fractional part (1.0 is one).
[[nodiscard]] bool is_integer(const json::Value& v);

// Whether `x` is a multiple of `factor` (> 0): exact for integers, otherwise within the
// rounding of the double quotient.
[[nodiscard]] bool is_multiple_of(const json::Value& x, const json::Value& factor);

// The value as a non-negative integer count (minItems and the like), which 2.0 also is.
[[nodiscard]] std::optional<std::uint64_t> as_count(const json::Value& v);

// Equality of two instances as const and enum see it: numbers by value, arrays element by
// element, objects regardless of member order.
[[nodiscard]] bool equal(const json::Value& a, const json::Value& b);

}  // namespace oskvel::jsonschema
