#pragma once
// The distance between two float segments: 0 where they cross, else the least distance from an end
// of one to the other.

#include <algorithm>

#include "zor_core/geo/vector2.hpp"

namespace zor_core::drc::checks {

inline double segment_distance(geo::Vector2 a0, geo::Vector2 a1, geo::Vector2 b0, geo::Vector2 b1) {
    auto point_to = [](geo::Vector2 p, geo::Vector2 s0, geo::Vector2 s1) {
        const geo::Vector2 d = s1 - s0;
        const double dd = d.dot(d);
        const double t = dd > 0.0 ? std::clamp((p - s0).dot(d) / dd, 0.0, 1.0) : 0.0;
        return (s0 + t * d - p).length();
    };
    const geo::Vector2 da = a1 - a0, db = b1 - b0;
    const double c0 = da.cross(b0 - a0), c1 = da.cross(b1 - a0), c2 = db.cross(a0 - b0), c3 = db.cross(a1 - b0);
    if (((c0 < 0.0 && c1 > 0.0) || (c0 > 0.0 && c1 < 0.0)) && ((c2 < 0.0 && c3 > 0.0) || (c2 > 0.0 && c3 < 0.0)))
        return 0.0;
    return std::min(std::min(point_to(a0, b0, b1), point_to(a1, b0, b1)),
                    std::min(point_to(b0, a0, a1), point_to(b1, a0, a1)));
}

}  // namespace zor_core::drc::checks
