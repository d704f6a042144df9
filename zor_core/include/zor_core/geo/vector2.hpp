/*
 * Float counterpart of the integer Vertex: it converts from a Vertex exactly and offers the
 * arithmetic, dot and cross products and lengths that floating-point geometry needs, with no
 * shared state.
 */
#pragma once
// The float point or vector: 64-bit floats in database units.

#include <cmath>
#include <string>

#include "zor_core/geo/vertex.hpp"
#include "zor_core/text.hpp"

namespace zor_core::geo {

struct Vector2 {
    double x = 0.0;
    double y = 0.0;

    constexpr Vector2() = default;
    constexpr Vector2(double x_, double y_) : x(x_), y(y_) {}
    // Exact: every 32-bit integer is a double.
    static constexpr Vector2 from(Vertex v) noexcept {
        return {static_cast<double>(v.x), static_cast<double>(v.y)};
    }

    // Defaulted equality compares the doubles exactly: -0.0 equals 0.0, and a NaN component makes
    // a vector unequal even to itself.
    friend bool operator==(const Vector2&, const Vector2&) = default;

    friend constexpr Vector2 operator+(Vector2 a, Vector2 b) noexcept { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vector2 operator-(Vector2 a, Vector2 b) noexcept { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vector2 operator-(Vector2 a) noexcept { return {-a.x, -a.y}; }
    friend constexpr Vector2 operator*(Vector2 a, double s) noexcept { return {a.x * s, a.y * s}; }
    friend constexpr Vector2 operator*(double s, Vector2 a) noexcept { return {a.x * s, a.y * s}; }
    constexpr Vector2& operator+=(Vector2 o) noexcept { return *this = *this + o; }
    constexpr Vector2& operator-=(Vector2 o) noexcept { return *this = *this - o; }

    constexpr double dot(Vector2 o) const noexcept { return x * o.x + y * o.y; }
    // Positive when o lies counter-clockwise of this vector; for example, (1,0) cross (0,1) is 1*1
    // - 0*0 = 1.
    constexpr double cross(Vector2 o) const noexcept { return x * o.y - y * o.x; }
    // hypot keeps the intermediate squares from overflowing or underflowing, unlike taking the
    // square root of length_squared().
    double length() const noexcept { return std::hypot(x, y); }
    // No square root, so it suits comparing lengths; very large components can overflow to
    // infinity.
    constexpr double length_squared() const noexcept { return x * x + y * y; }
    // Perpendicular, rotated a quarter turn counter-clockwise.
    constexpr Vector2 perp() const noexcept { return {-y, x}; }

    // Vector2 { x: 1.0, y: -0.5 }
    std::string debug() const {
        return "Vector2 { x: " + text::fmt_debug(x) + ", y: " + text::fmt_debug(y) + " }";
    }
};

}  // namespace zor_core::geo
