#pragma once
// Cutting an integer ring into triangles. Small rings of distinct vertices go through ear clipping;
// everything else (large rings, repeated vertices, self-touching keyhole rings, rings without an
// ear) is first simplified into simple outer contours with holes and then handed to a constrained
// Delaunay triangulation. Nothing here fails: degenerate input gives fewer (or no) triangles.

#include <array>
#include <vector>

#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo::triangulation {

using Triangle = std::array<Vertex, 3>;

// Chooses the method: ear clipping for fewer than 100 distinct vertices, else the engine route.
std::vector<Triangle> triangulate(const std::vector<Vertex>& vertices);

// Ear clipping; falls back to triangulate_monotone on the unchanged input when no ear is left.
std::vector<Triangle> triangulate_polygon(const std::vector<Vertex>& vertices);

// Contour simplification (non-zero fill, strictly simple) followed by a constrained Delaunay
// triangulation of each resulting outer contour with its holes.
std::vector<Triangle> triangulate_monotone(const std::vector<Vertex>& vertices);

// The material of several rings under the non-zero rule (an outer ring counter-clockwise with
// clockwise holes, for one). Rings whose edges neither cross nor run along one another are
// triangulated as they are, in O(n log n); others are made strictly simple first and triangulated
// region by region. Vertices of the rings are kept; new ones appear only where rings cross.
std::vector<Triangle> triangulate_rings(const std::vector<std::vector<Vertex>>& rings);

}  // namespace zor_core::geo::triangulation
