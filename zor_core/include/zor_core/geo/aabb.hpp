#pragma once
// The integer axis-aligned box. The empty box has min = (I32_MAX, I32_MAX) and
// max = (I32_MIN, I32_MIN), so that it is the neutral element of union_with.

#include <span>
#include <string>

#include "zor_core/geo/transform.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo {

struct AABB {
    Vertex min{numeric::I32_MAX, numeric::I32_MAX};
    Vertex max{numeric::I32_MIN, numeric::I32_MIN};

    static constexpr AABB empty() noexcept { return {}; }
    static constexpr AABB of(Vertex lo, Vertex hi) noexcept { return {lo, hi}; }

    friend bool operator==(const AABB&, const AABB&) = default;

    // Smallest x and y into min, largest into max; the empty box for no vertices.
    static constexpr AABB from_vertices(std::span<const Vertex> vs) noexcept {
        AABB b;
        for (const Vertex& v : vs) {
            b.min = b.min.min(v);
            b.max = b.max.max(v);
        }
        return b;
    }

    // Componentwise min of the minima and max of the maxima.
    constexpr AABB union_with(const AABB& o) const noexcept { return {min.min(o.min), max.max(o.max)}; }

    // Non-empty when max >= min on both axes; a one-point box is non-empty.
    constexpr bool is_non_empty() const noexcept { return max.x >= min.x && max.y >= min.y; }
    // Empty in either axis.
    constexpr bool is_empty() const noexcept { return !is_non_empty(); }

    // Overlap or touch (the box test of every shape query).
    constexpr bool overlaps(const AABB& o) const noexcept {
        return !(max.x < o.min.x || o.max.x < min.x || max.y < o.min.y || o.max.y < min.y);
    }

    // A box empty in either axis comes back unchanged; otherwise the box of its four mapped
    // corners.
    constexpr AABB transform(const Translate& t) const noexcept {
        if (is_empty()) return *this;
        const Vertex c[4] = {transform_vertex(min, t), transform_vertex({max.x, min.y}, t),
                             transform_vertex(max, t), transform_vertex({min.x, max.y}, t)};
        return from_vertices(c);
    }

    // AABB { min: Vertex { x: 0, y: 0 }, max: Vertex { x: 1, y: 1 } }
    std::string debug() const { return "AABB { min: " + min.debug() + ", max: " + max.debug() + " }"; }
};

}  // namespace zor_core::geo
