#pragma once
// A set of shapes with a running box: a layer's outline, a cell's keep-out and each half of a
// design-rule interaction entry. Shapes are appended as they come; overlapping ones are merged
// only when the boundary is compacted, merged with another one or grown.

#include <cstdint>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/gjk.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/transform.hpp"

namespace zor_core::geo::boundary {

// The shape as a polygon whose ring is counter-clockwise (orient_as_material): the ring a
// mirrored placement or a foreign file left clockwise, run as the material it is.
Polygon material_polygon(const Shape& s);

struct Boundary {
    std::vector<Shape> shapes;
    AABB bbox{};

    // Widens the box and appends; nothing is merged.
    void push(Shape shape);
    // Appends copies of `other`'s shapes, unites the boxes, then compacts.
    void merge(const Boundary& other);
    // Every shape grown by `distance` (rectangles exactly, polygons by the mitred outline rounded
    // outward, holes in keyhole form, paths unchanged), then compacted. Distance 0 gives an exact
    // copy.
    Boundary expand(int32_t distance) const;
    // Like expand, but rectangles and polygons get round corners of step angle `arc_step`.
    Boundary expand_round(int32_t distance, double arc_step) const;
    // Replaces every cluster of non-path shapes whose boxes touch, transitively, by its union.
    void compact();
    // Proximity over all pairs of shapes, oriented from this boundary toward `other`.
    gjk::Proximity distance(const Boundary& other) const;
    // Every shape moved by `t`, in order; not compacted.
    Boundary transform(const Translate& t) const;

    // Box of the shapes, the empty box for none.
    void recompute_bbox();
};

}  // namespace zor_core::geo::boundary
