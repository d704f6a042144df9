#pragma once
// The convex hull of float points, and the exact hull of integer points.

#include <vector>

#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {

// Counter-clockwise from the leftmost (then lowest) point, without collinear points (monotone chain);
// fewer than 3 points when the set is a point or a segment. The points must be finite (they are
// sorted by their coordinates).
std::vector<Vector2> convex_hull(std::vector<Vector2> pts);

// The same for integer points, with exact turns; empty when there are fewer than 3 distinct points.
std::vector<Vertex> convex_hull(std::vector<Vertex> pts);

}  // namespace zor_core::geo
