#pragma once
// Exact boolean operations on integer polygons and layout shapes under the non-zero fill rule.
// Every input polygon is material whichever way its ring runs (a mirrored copy, a ring drawn
// clockwise): each ring is turned counter-clockwise first, its keyhole holes with it, so rings
// of one operand never cancel one another.
//
// Every connected region of a result is one Polygon: its outer ring counter-clockwise with each
// hole (clockwise) spliced in by a keyhole slit, so a result can be stored, written to GDSII as
// one boundary, or fed straight back in (the slit edges cancel).
//
// Every ring is simple apart from keyhole slits and point contacts, and results never overlap.
// Rectilinear input is exact; otherwise crossing points are snapped to the integer grid, the
// outline moves by at most half a unit in x and y, and every point farther than one unit from
// the exact boundary is inside the result exactly when it is inside the exact answer.
//
// Point-touching regions: two regions that meet only at a corner come out as two polygons; a
// single region whose outline touches itself at a point (a hole touching the outer ring at a
// vertex) comes out as one ring that visits that point twice.
//
// `union` and `xor` are C++ keywords, hence the trailing underscores.

#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo::boolean {

// An implicitly closed ring of integer points, either orientation, no closing vertex.
using Contour = std::vector<Vertex>;

enum class BooleanRule { SelfUnion, Intersect, Difference, Xor };

struct IntBooleanResult {
    std::vector<Polygon> polygons;

    // Each polygon as a float polygon (slits kept, convexity from the concavity flag).
    std::vector<PolygonF64> into_polygon_f64s() &&;
};

using IntResult = expected<IntBooleanResult, BooleanError>;

IntResult union_(const std::vector<Polygon>& polygons);
IntResult difference(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip);
IntResult intersection(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip);
IntResult xor_(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip);


// Shape versions: paths are decomposed into their pieces first (a Round path fails with
// GeoError::Path before any boolean work); a DegeneratePolygon index counts converted polygons.
using ShapeResult = expected<std::vector<Polygon>, GeoError>;

expected<std::vector<Polygon>, GeoError> shapes_to_polygons(const std::vector<Shape>& shapes);
ShapeResult union_shapes(const std::vector<Shape>& shapes);
ShapeResult difference_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip);
ShapeResult intersection_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip);
ShapeResult xor_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip);

}  // namespace zor_core::geo::boolean
