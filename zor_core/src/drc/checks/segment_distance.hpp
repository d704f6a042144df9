#pragma once
// The distance between two float segments: 0 where they cross, else the least distance from an end
// of one to the other.

#include <algorithm>

#include "zor_core/geo/vector2.hpp"

namespace zor_core::drc::checks {

namespace segment_distance_detail {

inline geo::Vector2 foot_offset(geo::Vector2 p, geo::Vector2 s0, geo::Vector2 s1) {
    const geo::Vector2 d = s1 - s0;
    const double dd = d.dot(d);
    const double t = dd > 0.0 ? std::clamp((p - s0).dot(d) / dd, 0.0, 1.0) : 0.0;
    return s0 + t * d - p;
}

inline bool segments_cross(geo::Vector2 a0, geo::Vector2 a1, geo::Vector2 b0, geo::Vector2 b1) {
    const geo::Vector2 da = a1 - a0, db = b1 - b0;
    const double c0 = da.cross(b0 - a0), c1 = da.cross(b1 - a0), c2 = db.cross(a0 - b0), c3 = db.cross(a1 - b0);
    return ((c0 < 0.0 && c1 > 0.0) || (c0 > 0.0 && c1 < 0.0)) && ((c2 < 0.0 && c3 > 0.0) || (c2 > 0.0 && c3 < 0.0));
}

}  // namespace segment_distance_detail

inline double segment_distance(geo::Vector2 a0, geo::Vector2 a1, geo::Vector2 b0, geo::Vector2 b1) {
    using namespace segment_distance_detail;
    if (segments_cross(a0, a1, b0, b1)) return 0.0;
    return std::min(std::min(foot_offset(a0, b0, b1).length(), foot_offset(a1, b0, b1).length()),
                    std::min(foot_offset(b0, a0, a1).length(), foot_offset(b1, a0, a1).length()));
}

// Whether segment_distance(a0, a1, b0, b1) < limit, with the same answer. The squared distances
// decide wherever they lie clear of limit² (by far more than their rounding); only a distance
// within a billionth of the limit is taken to its root.
inline bool segments_closer_than(geo::Vector2 a0, geo::Vector2 a1, geo::Vector2 b0, geo::Vector2 b1, double limit) {
    using namespace segment_distance_detail;
    constexpr double kClear = 1e-9;
    if (!(limit > 1e-100 && limit < 1e100)) return segment_distance(a0, a1, b0, b1) < limit;
    if (segments_cross(a0, a1, b0, b1)) return true;
    const double nearest =
        std::min(std::min(foot_offset(a0, b0, b1).length_squared(), foot_offset(a1, b0, b1).length_squared()),
                 std::min(foot_offset(b0, a0, a1).length_squared(), foot_offset(b1, a0, a1).length_squared()));
    const double square = limit * limit;
    if (nearest < square * (1.0 - kClear)) return true;
    if (nearest > square * (1.0 + kClear)) return false;
    return segment_distance(a0, a1, b0, b1) < limit;
}

}  // namespace zor_core::drc::checks
