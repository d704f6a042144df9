#pragma once
// The constrained Delaunay step of the triangulation, kept apart so that only one translation unit
// sees the triangulation library (and its -frounding-math). Internal to geo/triangulation.

#include <optional>
#include <vector>

#include "zor_core/geo/triangulation.hpp"

namespace zor_core::geo::triangulation::detail {

// Triangulates one simple region given as its rings (outer contour first, then its holes; any
// orientation). Triangles whose centroid has a non-zero winding number over the rings are kept;
// winding, not parity, so that rings meeting at a point still fill correctly.
std::vector<Triangle> constrained_delaunay(const std::vector<std::vector<Vertex>>& rings);

// The triangles of a ring whose edges neither cross nor run inside one another once triangulated
// (repeated vertices and edges run both ways, as keyhole slits are, are allowed); none for any
// other ring, which needs simplifying first.
std::optional<std::vector<Triangle>> triangulate_if_simple(const std::vector<Vertex>& ring);

// The same for several rings at once (an outer contour and its holes, say): the triangles where
// their winding numbers add up to other than zero, when no edge of any ring crosses or runs
// inside another.
std::optional<std::vector<Triangle>> triangulate_if_simple(const std::vector<std::vector<Vertex>>& rings);

}  // namespace zor_core::geo::triangulation::detail
