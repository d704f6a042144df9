#pragma once
// Shrinks of large rings, remembered across rebuilds of an enclosure band.

#include <cstdint>
#include <vector>

#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/shape.hpp"

namespace zor_core::drc::interaction {

// The offset of `ring` by `distance` (geo::offset::offset_shape), drawn once for each large ring
// and distance and given again, point for point, whenever the same ring comes back. An add on a
// layer under an enclosure rule rebuilds the band from the whole layer, and every piece of it away
// from the new shape is clipped and shrunk exactly as in the rebuild before: a fine disc's pieces
// cost seconds each to draw. Small rings, and any ring while a crossing bound is open (which may
// cut the outline short), are drawn every time.
std::vector<geo::Shape> remembered_shrink(const geo::Polygon& ring, int32_t distance);

}  // namespace zor_core::drc::interaction
