// The plain reference for the closest points of two shapes' outlines: every edge against every
// edge. Shared by the outline-distance tests and the fuzz target, so both judge by one rule.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "zor_core/geo/pip.hpp"

namespace zor_core::testing {

inline double point_segment2(geo::Vector2 p, geo::Vector2 a, geo::Vector2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
    const double t = dd > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0) : 0.0;
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

// Proper crossings only: segments that touch at an end or run along each other are measured.
inline bool segments_cross(geo::Vector2 a0, geo::Vector2 a1, geo::Vector2 b0, geo::Vector2 b1) {
    auto side = [](geo::Vector2 o, geo::Vector2 a, geo::Vector2 b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    const double d1 = side(b0, b1, a0), d2 = side(b0, b1, a1), d3 = side(a0, a1, b0), d4 = side(a0, a1, b1);
    return ((d1 > 0) != (d2 > 0)) && d1 != 0 && d2 != 0 && ((d3 > 0) != (d4 > 0)) && d3 != 0 && d4 != 0;
}

// 0 when the outlines cross or one shape holds a ring's first vertex of the other.
inline double brute_distance(std::span<const geo::PolygonF64> a, std::span<const geo::PolygonF64> b) {
    double best = INFINITY;
    for (const geo::PolygonF64& ra : a)
        for (size_t i = 0; i < ra.size(); ++i) {
            const geo::Vector2 a0 = ra.vertices()[i], a1 = ra.vertices()[(i + 1) % ra.size()];
            for (const geo::PolygonF64& rb : b)
                for (size_t k = 0; k < rb.size(); ++k) {
                    const geo::Vector2 b0 = rb.vertices()[k], b1 = rb.vertices()[(k + 1) % rb.size()];
                    if (segments_cross(a0, a1, b0, b1)) return 0.0;
                    best = std::min({best, point_segment2(a0, b0, b1), point_segment2(a1, b0, b1),
                                     point_segment2(b0, a0, a1), point_segment2(b1, a0, a1)});
                }
        }
    auto inside = [](std::span<const geo::PolygonF64> s, geo::Vector2 p) {
        return std::any_of(s.begin(), s.end(), [&](const geo::PolygonF64& r) {
            return r.size() >= 3 && geo::pip::point_in_polygon(p, std::span<const geo::Vector2>(r.vertices()));
        });
    };
    for (const geo::PolygonF64& r : b)
        if (!r.empty() && inside(a, r.vertices().front())) return 0.0;
    for (const geo::PolygonF64& r : a)
        if (!r.empty() && inside(b, r.vertices().front())) return 0.0;
    return std::sqrt(best);
}

}  // namespace zor_core::testing
