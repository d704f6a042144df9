#pragma once
// The area a shape covers, as integer polygons, for the code that means a path's region rather
// than its pieces (the booleans on shapes; selections and drawing of material).
//
// A path's pieces rounded one by one (as Shape::to_polygons gives them) can part at a shallow
// joint: the two segment quads' end edges cross at the joint vertex at a tiny angle, and once each
// corner is rounded on its own the quads overlap by a sliver or not at all. So every joint gets a
// small square well inside the stroked outline that both quads overlap by a large area, and the
// lot is united once: a connected centre line always gives one connected region, within a
// rounding step of the stroked outline.

#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/shape.hpp"

namespace zor_core::geo::path_region {

// The region of the path as polygons, one counter-clockwise ring per region with its holes in
// keyhole form; a Round path cannot be decomposed.
expected<std::vector<Polygon>, PathError> region_polygons(const Path& path);

// A rectangle or polygon as Shape::to_polygons gives it; a path by region_polygons.
expected<std::vector<Polygon>, PathError> region_polygons(const Shape& shape);

}  // namespace zor_core::geo::path_region
