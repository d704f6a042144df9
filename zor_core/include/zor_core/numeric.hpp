#pragma once
// Number conversions and 32-bit arithmetic that never invoke undefined behaviour.
//
// Layout coordinates are signed 32-bit; floats reach them through the conversions below, which
// round half away from zero (or floor/ceil), saturate at the 32-bit limits and map NaN to 0.
// A plain static_cast<int32_t>(double) is undefined for NaN and out-of-range values: never use it
// on data. Wrapping arithmetic (vertex sums, translations, rectangle extents) goes through
// uint32_t, because signed overflow is undefined even where the result "looks" right.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace zor_core::numeric {

inline constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
inline constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();

// ---- float -> int32 -------------------------------------------------------------------------

// Saturating conversion of a value that is already integral (or is to be truncated toward
// zero): NaN -> 0, below the range -> I32_MIN, above -> I32_MAX.
inline int32_t saturate_to_i32(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return I32_MIN;
    if (v >= 2147483647.0) return I32_MAX;
    return static_cast<int32_t>(v);  // in range: truncation toward zero, well defined
}

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3), saturating, NaN -> 0.
inline int32_t round_to_i32(double v) noexcept { return saturate_to_i32(std::round(v)); }

// Floor / ceiling, saturating, NaN -> 0 (outward rounding of float boxes).
inline int32_t floor_to_i32(double v) noexcept { return saturate_to_i32(std::floor(v)); }
inline int32_t ceil_to_i32(double v) noexcept { return saturate_to_i32(std::ceil(v)); }

// Same rules into the signed 64-bit range.
inline int64_t saturate_to_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}
inline int64_t round_to_i64(double v) noexcept { return saturate_to_i64(std::round(v)); }

// Into the unsigned 32-bit range (negative and NaN -> 0).
inline uint32_t saturate_to_u32(double v) noexcept {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// ---- wrapping int32 arithmetic --------------------------------------------------------------

constexpr int32_t wrapping_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapping_sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The negation of I32_MIN is I32_MIN.
constexpr int32_t wrapping_neg(int32_t a) noexcept {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
constexpr int32_t wrapping_mul(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Low 32 bits of a 64-bit value, as two's complement.
constexpr int32_t wrap_to_i32(int64_t v) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// ---- saturating int32 arithmetic ------------------------------------------------------------

constexpr int32_t saturate_i64_to_i32(int64_t v) noexcept {
    return v < I32_MIN ? I32_MIN : (v > I32_MAX ? I32_MAX : static_cast<int32_t>(v));
}
constexpr int32_t saturating_add(int32_t a, int32_t b) noexcept {
    return saturate_i64_to_i32(int64_t(a) + int64_t(b));
}
constexpr int32_t saturating_sub(int32_t a, int32_t b) noexcept {
    return saturate_i64_to_i32(int64_t(a) - int64_t(b));
}

// ---- checked arithmetic (nullopt on overflow) ------------------------------------------------

constexpr std::optional<int32_t> checked_i64_to_i32(int64_t v) noexcept {
    if (v < I32_MIN || v > I32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}
constexpr std::optional<int32_t> checked_add(int32_t a, int32_t b) noexcept {
    return checked_i64_to_i32(int64_t(a) + int64_t(b));
}
constexpr std::optional<int32_t> checked_sub(int32_t a, int32_t b) noexcept {
    return checked_i64_to_i32(int64_t(a) - int64_t(b));
}
constexpr std::optional<int32_t> checked_mul(int32_t a, int32_t b) noexcept {
    return checked_i64_to_i32(int64_t(a) * int64_t(b));
}
constexpr std::optional<int64_t> checked_add_i64(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
constexpr std::optional<int64_t> checked_mul_i64(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
constexpr std::optional<uint64_t> checked_add_u64(uint64_t a, uint64_t b) noexcept {
    uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
constexpr std::optional<uint64_t> checked_mul_u64(uint64_t a, uint64_t b) noexcept {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Whether a float holds an integer value that converts to int32 exactly.
inline bool is_exact_i32(double v) noexcept {
    return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 && std::trunc(v) == v;
}

}  // namespace zor_core::numeric
