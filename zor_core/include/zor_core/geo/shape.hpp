#pragma once
// The layout shape: a path, a polygon or a rectangle (in this order), each with its integer box.
// Intersection and distance are answered on convex pieces: a rectangle, a convex polygon, the
// triangles of a concave polygon, the pieces of a decomposed path.
//
// A rectangle keeps its corners as they were given, even reversed; every geometric use here (the
// box, overlap, distance) sees it normalised. Only the corners themselves keep the raw order.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/geo/gjk.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/transform.hpp"

namespace zor_core::geo {

class Shape {
public:
    using Variant = std::variant<Path, Polygon, Rectangle>;

    Shape() : Shape(Polygon()) {}
    Shape(Path p);
    Shape(Polygon p);
    Shape(Rectangle r);

    const Variant& variant() const noexcept { return value_; }
    bool is_path() const noexcept { return value_.index() == 0; }
    bool is_polygon() const noexcept { return value_.index() == 1; }
    bool is_rectangle() const noexcept { return value_.index() == 2; }
    const Path* as_path() const noexcept { return std::get_if<Path>(&value_); }
    const Polygon* as_polygon() const noexcept { return std::get_if<Polygon>(&value_); }
    const Rectangle* as_rectangle() const noexcept { return std::get_if<Rectangle>(&value_); }

    // The box of the variant: the path's stroked box, the polygon's box, the rectangle's box with
    // its corners put in order.
    const AABB& aabb() const noexcept { return box_; }

    // Whether the shapes overlap; two rectangles also when they only touch, other pairs as the
    // convex test decides (touching is not overlapping). A Round path that has to be decomposed
    // gives PathError.
    expected<bool, PathError> try_intersects(const Shape& other) const;
    // The same with a Round path as a broken invariant.
    bool intersects(const Shape& other) const;

    // Overlapping, touching, or apart (with vector, distance and axis travel from this shape
    // toward `other`). A Round path that has to be decomposed gives PathError.
    // With gjk::Travel::Skip only kind, vector and distance are measured.
    expected<gjk::Proximity, PathError> try_distance(const Shape& other,
                                                     gjk::Travel travel = gjk::Travel::Measure) const;
    gjk::Proximity distance(const Shape& other) const;

    // One polygon: a rectangle's four corners or a copy of the polygon; a path is a broken
    // invariant (ShapeError).
    Polygon to_polygon() const;
    // A rectangle or polygon gives one polygon; a path one rounded polygon per piece, unmerged.
    expected<std::vector<Polygon>, PathError> to_polygons() const;
    // Float rings: the rectangle (convex), the polygon (convexity from its flag), the path pieces.
    expected<std::vector<PolygonF64>, PathError> try_to_polygon_f64s() const;
    std::vector<PolygonF64> to_polygon_f64s() const;

    // The same variant, transformed (a rectangle comes back normalised).
    Shape transform(const Translate& t) const;

    friend bool operator==(const Shape& a, const Shape& b) { return a.value_ == b.value_; }

    std::string debug() const;

private:
    Variant value_;
    AABB box_{};
};

namespace shape {

// The rectangle with its corners in order (min corner lower-left).
Rectangle normalized(const Rectangle& r) noexcept;

// The union of the boxes the shapes carry; the empty box for none.
AABB aabb_from_shapes(std::span<const Shape> shapes) noexcept;

bool poly_vs_poly_intersect(const Polygon& a, const Polygon& b);
bool rect_vs_poly_intersect(const Rectangle& r, const Polygon& p);

// Measured from the rectangle toward the polygon (over its triangles when it is concave).
gjk::Proximity rect_vs_poly_distance(const Rectangle& r, const Polygon& p,
                                     gjk::Travel travel = gjk::Travel::Measure);

}  // namespace shape

}  // namespace zor_core::geo
