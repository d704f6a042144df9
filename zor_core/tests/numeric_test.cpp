// Float-to-integer conversions and 32-bit arithmetic at the edges of the range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zor_core/numeric.hpp"

using namespace zor_core::numeric;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row per input: the expected results of round_to_i32, floor_to_i32 and ceil_to_i32 in that
// order.
struct ConvCase {
    double in;
    int32_t round, floor, ceil;
};

// Rounding goes half away from zero, so -2.5 gives -3 while floor gives -3 and ceil gives -2.
// 0.49999999999999994 is the largest double below 0.5, and adding 0.5 to it in double yields
// exactly 1.0, so it guards against add-then-floor rounding. Inputs past either end, including
// infinities, clamp to I32_MAX or I32_MIN, and NaN of either sign maps to 0.
TEST(FloatToI32, RoundsHalfAwayFloorsCeilsAndSaturates) {
    const ConvCase cases[] = {
        {0.0, 0, 0, 0},
        {-0.0, 0, 0, 0},
        {2.5, 3, 2, 3},
        {-2.5, -3, -3, -2},
        {0.49999999999999994, 0, 0, 1},
        {-0.5, -1, -1, 0},
        {1.5, 2, 1, 2},
        {2147483646.5, 2147483647, 2147483646, 2147483647},
        {2147483647.4, 2147483647, 2147483647, 2147483647},
        {2147483647.6, 2147483647, 2147483647, 2147483647},
        {-2147483648.4, -2147483648, -2147483648, -2147483648},
        {-2147483648.6, -2147483648, -2147483648, -2147483648},
        {1e12, I32_MAX, I32_MAX, I32_MAX},
        {-1e12, I32_MIN, I32_MIN, I32_MIN},
        {kInf, I32_MAX, I32_MAX, I32_MAX},
        {-kInf, I32_MIN, I32_MIN, I32_MIN},
        {kNaN, 0, 0, 0},
        {-kNaN, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The table runs in one loop, so the trace prints the offending input when an expectation
        // fails.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(round_to_i32(c.in), c.round);
        EXPECT_EQ(floor_to_i32(c.in), c.floor);
        EXPECT_EQ(ceil_to_i32(c.in), c.ceil);
    }
}

// -9223372036854775808.0 is exactly -2^63, so it maps to the int64 minimum without needing to
// clamp. saturate_to_u32(7.9) giving 7 shows that this conversion truncates rather than rounds.
TEST(FloatToI64AndU32, SaturateAndMapNaNToZero) {
    EXPECT_EQ(round_to_i64(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(round_to_i64(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(round_to_i64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(round_to_i64(kNaN), 0);
    EXPECT_EQ(round_to_i64(-2.5), -3);
    EXPECT_EQ(saturate_to_u32(-1.0), 0u);
    EXPECT_EQ(saturate_to_u32(kNaN), 0u);
    EXPECT_EQ(saturate_to_u32(5e9), 4294967295u);
    EXPECT_EQ(saturate_to_u32(7.9), 7u);
}

// I32_MIN has no positive counterpart, so negating it wraps back to itself. 65536 * 65536 is 2^32,
// whose low 32 bits are all zero, and wrap_to_i32 likewise keeps only the low 32 bits of 2^32.
TEST(WrappingArithmetic, WrapsInTwosComplementAtTheExtremes) {
    EXPECT_EQ(wrapping_add(I32_MAX, 1), I32_MIN);
    EXPECT_EQ(wrapping_add(I32_MIN, -1), I32_MAX);
    EXPECT_EQ(wrapping_sub(I32_MIN, 1), I32_MAX);
    EXPECT_EQ(wrapping_sub(I32_MAX, I32_MIN), -1);
    EXPECT_EQ(wrapping_neg(I32_MIN), I32_MIN);
    EXPECT_EQ(wrapping_neg(I32_MAX), -I32_MAX);
    EXPECT_EQ(wrapping_mul(65536, 65536), 0);
    EXPECT_EQ(wrap_to_i32(int64_t(1) << 32), 0);
    EXPECT_EQ(wrap_to_i32(-1), -1);
    // The static_assert requires wrapping_add to be usable in a constant expression. Here 2 *
    // (2^31 - 1) = 2^32 - 2, which wraps to -2.
    static_assert(wrapping_add(I32_MAX, I32_MAX) == -2);
}

// The product 65536 * 32768 is 2^31, one past I32_MAX, so it fails, while -65536 * 32768 is -2^31,
// which is exactly I32_MIN and fits.
TEST(SaturatingAndCheckedArithmetic, ReportOverflowInsteadOfWrapping) {
    EXPECT_EQ(saturating_add(I32_MAX, 1), I32_MAX);
    EXPECT_EQ(saturating_sub(I32_MIN, 1), I32_MIN);
    EXPECT_EQ(saturating_add(-5, 3), -2);
    EXPECT_FALSE(checked_add(I32_MAX, 1).has_value());
    EXPECT_EQ(checked_add(I32_MAX - 1, 1), I32_MAX);
    EXPECT_FALSE(checked_sub(I32_MIN, 1).has_value());
    EXPECT_FALSE(checked_mul(65536, 32768).has_value());
    EXPECT_EQ(checked_mul(-65536, 32768), I32_MIN);
    EXPECT_FALSE(checked_i64_to_i32(int64_t(I32_MAX) + 1).has_value());
    EXPECT_FALSE(checked_add_i64(std::numeric_limits<int64_t>::max(), 1).has_value());
    // 2^32 * 2^32 is 2^64, one past the largest uint64_t.
    EXPECT_FALSE(checked_mul_u64(uint64_t(1) << 32, uint64_t(1) << 32).has_value());
    EXPECT_EQ(checked_add_u64(1, 2), 3u);
}

// Both ends of the int32 range are accepted exactly, while 2147483648.0 is one past I32_MAX.
TEST(ExactI32, AcceptsOnlyIntegralInRangeValues) {
    EXPECT_TRUE(is_exact_i32(-2147483648.0));
    EXPECT_TRUE(is_exact_i32(2147483647.0));
    EXPECT_FALSE(is_exact_i32(2147483648.0));
    EXPECT_FALSE(is_exact_i32(0.5));
    EXPECT_FALSE(is_exact_i32(kNaN));
    EXPECT_FALSE(is_exact_i32(kInf));
}

}  // namespace
