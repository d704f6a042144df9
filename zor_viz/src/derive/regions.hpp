#pragma once
// Flat ring lists (outer rings counter-clockwise, holes clockwise) regrouped into regions of one
// outer ring and its holes, and the grow/shrink of such lists region by region.

#include <string>
#include <string_view>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"

namespace zor_viz::derive {

using zor_core::geo::PolygonF64;
using zor_core::geo::Vector2;
using Ring = std::vector<Vector2>;

struct Region {
    Ring outer;
    std::vector<Ring> holes;
};

// Whether p lies inside the ring or on its boundary, by a winding count with half crossings and
// a 1e-9 tolerance for points on an edge.
bool ring_contains(const Ring& ring, Vector2 p);

// Rings of positive area start regions in input order; every other ring is a hole of the
// smallest outer ring that contains its first point (ties: the earlier region). A hole inside no
// outer ring is turned around and becomes a region of its own at the end, where later holes may
// fall into it. Rings of fewer than three points are dropped.
std::vector<Region> group_regions(const std::vector<PolygonF64>& polygons);

// The kernel's boolean failure as the visualisation error, naming the solid.
VizError bool_err(zor_core::geo::BooleanError e, std::string_view name);

// Each region's outer ring offset by d minus its holes (turned counter-clockwise) offset by -d,
// all united: the area grows by d (shrinks for d < 0).
zor_core::expected<std::vector<PolygonF64>, VizError> grow(const std::vector<PolygonF64>& polygons, double d,
                                                           std::string_view name);

}  // namespace zor_viz::derive
