/*
 * Tests the numeric helpers used by schema evaluation. Values are held as uint64, int64 or double,
 * and compare_numbers must order any two of them by exact value rather than after converting to
 * double. is_integer and as_count accept integral doubles. is_multiple_of stays exact for large
 * integers. equal compares numbers by value, arrays by order and objects regardless of member
 * order. Each comparison is checked in both directions.
 */
#include "jsonschema/number_compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace oskvel::jsonschema {
namespace {

using json::Value;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr double TWO_53 = 9007199254740992.0;
// 2^64 is exactly representable as a double, and it is one more than U64_MAX.
constexpr double TWO_64 = 18446744073709551616.0;
constexpr double TWO_63 = 9223372036854775808.0;

// The "(double)" tag shows the held form in failure messages, since compact text alone can leave
// the form unclear.
std::string show(const Value& v) { return json::to_compact(v) + (v.is_double() ? " (double)" : ""); }

TEST(NumberCompare, OrdersEveryPairOfFormsByExactValue) {
    constexpr auto LESS = std::partial_ordering::less;
    constexpr auto EQUAL = std::partial_ordering::equivalent;
    constexpr auto GREATER = std::partial_ordering::greater;
    const struct {
        Value a, b;
        std::partial_ordering order;
    } cases[] = {
        {Value(std::uint64_t{1}), Value(1.0), EQUAL},
        {Value(std::uint64_t{0}), Value(-0.0), EQUAL},
        {Value(std::uint64_t{0}), Value(0.5), LESS},
        {Value(std::uint64_t{1}), Value(-1), GREATER},
        // Beyond 2^53 the integer does not survive a conversion to double.
        {Value(std::uint64_t{9007199254740993}), Value(TWO_53), GREATER},
        {Value(std::uint64_t{9007199254740992}), Value(TWO_53), EQUAL},
        {Value(U64_MAX), Value(TWO_64), LESS},
        {Value(U64_MAX - 1), Value(U64_MAX), LESS},
        {Value(U64_MAX), Value(1e300), LESS},
        {Value(U64_MAX), Value(-1e300), GREATER},
        {Value(I64_MIN), Value(-TWO_63), EQUAL},
        {Value(I64_MIN), Value(-TWO_63 * 2), GREATER},
        {Value(I64_MIN + 1), Value(-TWO_63), GREATER},
        {Value(std::int64_t{-9007199254740993}), Value(-TWO_53), LESS},
        {Value(-2), Value(-1.5), LESS},
        {Value(-1), Value(-1.0), EQUAL},
        {Value(-1), Value(0.0), LESS},
        {Value(I64_MIN), Value(std::uint64_t{0}), LESS},
        {Value(1.5), Value(2.5), LESS},
        {Value(std::nan("")), Value(std::uint64_t{1}), std::partial_ordering::unordered},
        {Value(std::nan("")), Value(-1), std::partial_ordering::unordered},
    };
    // 0 <=> o turns less into greater and greater into less, and keeps equivalent and unordered.
    // The swapped pair therefore has to give the mirrored result.
    auto reversed = [](std::partial_ordering o) { return 0 <=> o; };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_numbers(c.a, c.b), c.order) << show(c.a) << " vs " << show(c.b);
        EXPECT_EQ(compare_numbers(c.b, c.a), reversed(c.order)) << show(c.b) << " vs " << show(c.a);
    }
}

// Integral doubles count as integers, including -0.0 and 1e300. Infinity, NaN and strings do not.
// as_count accepts only whole values from 0 to U64_MAX, so 2^64, -1.0 and 1.5 give nullopt.
TEST(NumberCompare, IntegersCountsAndMultiples) {
    for (const Value& v : {Value(std::uint64_t{3}), Value(-3), Value(3.0), Value(-0.0), Value(1e300)}) {
        EXPECT_TRUE(is_integer(v)) << show(v);
    }
    for (const Value& v :
         {Value(3.5), Value(std::numeric_limits<double>::infinity()), Value(std::nan("")), Value("3")}) {
        EXPECT_FALSE(is_integer(v)) << show(v);
    }

    EXPECT_EQ(as_count(Value(std::uint64_t{2})), 2u);
    EXPECT_EQ(as_count(Value(2.0)), 2u);
    EXPECT_EQ(as_count(Value(U64_MAX)), U64_MAX);
    for (const Value& v : {Value(-1), Value(1.5), Value(TWO_64), Value(-1.0), Value("2"), Value(nullptr)}) {
        EXPECT_EQ(as_count(v), std::nullopt) << show(v);
    }

    // The expected results rest on exact arithmetic. I64_MIN is a multiple of 2 and I64_MIN + 1 is
    // not. U64_MAX is divisible by 5 but is odd. 1e308 / 1e-308 overflows and is treated as not a
    // multiple.
    const struct {
        Value x, factor;
        bool multiple;
    } cases[] = {
        {Value(std::uint64_t{12}), Value(std::uint64_t{4}), true},
        {Value(std::uint64_t{13}), Value(std::uint64_t{4}), false},
        {Value(I64_MIN), Value(std::uint64_t{2}), true},  // its magnitude is beyond i64
        {Value(I64_MIN + 1), Value(std::uint64_t{2}), false},
        {Value(U64_MAX), Value(std::uint64_t{5}), true},  // exact where a double would round to 2^64
        {Value(U64_MAX), Value(std::uint64_t{2}), false},
        {Value(1.5), Value(0.5), true},
        {Value(-4.5), Value(1.5), true},
        {Value(std::uint64_t{7}), Value(0.5), true},
        {Value(1.75), Value(0.5), false},
        {Value(1e308), Value(1e-308), false},  // the quotient overflows
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_multiple_of(c.x, c.factor), c.multiple) << show(c.x) << " / " << show(c.factor);
}

// U64_MAX and the double 2^64 are unequal because they are compared exactly.
TEST(NumberCompare, EqualityComparesNumbersByValueAndObjectsInAnyOrder) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {R"({"a":[1,{"b":2.0}],"c":null})", R"({"c":null,"a":[1.0,{"b":2}]})", true},
        {"[1,2]", "[2,1]", false},
        {"[1]", "[1,1]", false},
        {R"({"a":1})", R"({"a":1,"b":1})", false},
        {R"({"a":1,"b":1})", R"({"a":1,"c":1})", false},
        {"1", "true", false},
        {"0", "false", false},
        {"null", "false", false},
        {R"("1")", "1", false},
        {"-0.0", "0", true},
        {"18446744073709551615", "18446744073709551616.0", false},
    };
    for (const auto& c : cases) {
        auto a = json::parse(c.a);
        auto b = json::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(equal(*a, *b), c.equal) << c.a << " == " << c.b;
        // Each pair is also compared swapped, so equal must be symmetric.
        EXPECT_EQ(equal(*b, *a), c.equal) << c.b << " == " << c.a;
    }
}

}  // namespace
}  // namespace oskvel::jsonschema
