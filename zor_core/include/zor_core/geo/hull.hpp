#pragma once
// The convex hull of float points.

#include <vector>

#include "zor_core/geo/vector2.hpp"

namespace zor_core::geo {

// Counter-clockwise from the lowest-leftmost point, without collinear points (monotone chain);
// fewer than 3 points when the set is a point or a segment. The points must be finite (they are
// sorted by their coordinates).
std::vector<Vector2> convex_hull(std::vector<Vector2> pts);

}  // namespace zor_core::geo
