#pragma once
// The axis-aligned rectangle: its box plus the two corners as the producer gave them. Built from
// two corners, aabb.min is lower_left and aabb.max is upper_right, even for reversed corners;
// the kernel's transforms always produce normalised rectangles.

#include <string>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {

class Polygon;

struct Rectangle {
    AABB aabb{Vertex{}, Vertex{}};
    Vertex lower_left{};
    Vertex upper_right{};

    Rectangle() = default;
    Rectangle(Vertex ll, Vertex ur) : aabb{ll, ur}, lower_left(ll), upper_right(ur) {}

    friend bool operator==(const Rectangle&, const Rectangle&) = default;

    // Width and height in wrapping signed 32-bit arithmetic.
    constexpr int32_t width() const noexcept { return numeric::wrapping_sub(upper_right.x, lower_left.x); }
    constexpr int32_t height() const noexcept { return numeric::wrapping_sub(upper_right.y, lower_left.y); }
    // The smaller of width and height.
    constexpr int32_t min_width() const noexcept {
        const int32_t w = width(), h = height();
        return w < h ? w : h;
    }

    // The four corners, counter-clockwise from lower_left for a normalised rectangle.
    Polygon to_polygon() const;

    // Both corners mapped, then re-normalised.
    Rectangle transform(const Translate& t) const noexcept {
        const Vertex a = transform_vertex(lower_left, t);
        const Vertex b = transform_vertex(upper_right, t);
        return Rectangle(a.min(b), a.max(b));
    }

    // Rectangle { aabb: AABB { .. }, lower_left: Vertex { .. }, upper_right: Vertex { .. } }
    std::string debug() const {
        return "Rectangle { aabb: " + aabb.debug() + ", lower_left: " + lower_left.debug() +
               ", upper_right: " + upper_right.debug() + " }";
    }
};

}  // namespace zor_core::geo
