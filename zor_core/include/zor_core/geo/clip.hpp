#pragma once
// The part of a float ring inside an axis-parallel box, with the ring's winding kept inside the box.

#include <vector>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/vector2.hpp"

namespace zor_core::geo {

// One pass per side of the box: every run of the ring beyond a side is replaced by the stretch of
// that side between its crossings, so the winding of every point inside the box is the ring's, and
// runs joined along a side leave seams of no width (which the non-zero booleans cancel). A ring
// that runs round the whole box comes back as the box. Fewer than three vertices left: empty.
std::vector<Vector2> clip_ring_to_box(std::vector<Vector2> ring, const EdgeBox& box);

}  // namespace zor_core::geo
