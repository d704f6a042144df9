// The Python class Shape and the ShapeArg argument form.

#include <string>
#include <tuple>
#include <vector>

#include "frame.hpp"
#include "ids.hpp"
#include "registry.hpp"
#include "shape_ops.hpp"
#include "shapes.hpp"
#include "vertex.hpp"

namespace zor_py {

using zor_core::geo::AABB;
using zor_core::geo::Path;
using zor_core::geo::Polygon;
using zor_core::geo::Rectangle;
using zor_core::geo::Shape;
using zor_core::geo::Vertex;

std::optional<Shape> try_shape_arg(nb::handle h, std::vector<std::string>* why) {
    if (is_instance<PyShape>(h)) return Shared<PyShape>(h)->shape;
    if (is_instance<PyRectangle>(h)) return Shape(Shared<PyRectangle>(h)->rectangle);
    if (is_instance<PyPolygon>(h)) return Shape(Shared<PyPolygon>(h)->polygon);
    if (is_instance<PyPath>(h)) return Shape(Shared<PyPath>(h)->path);
    if (why) {
        const std::string t = type_name_of(h);
        for (const char* cls : {"Shape", "Rectangle", "Polygon", "Path"})
            why->push_back(std::string("expected ") + cls + ", got '" + t + "'");
    }
    return std::nullopt;
}

ShapeArg to_shape_arg(nb::handle h) {
    std::vector<std::string> why;
    if (auto s = try_shape_arg(h, &why)) return ShapeArg{std::move(*s)};
    raise_enum_failure("ShapeArg", {{"Shape", why[0]}, {"Rectangle", why[1]}, {"Polygon", why[2]}, {"Path", why[3]}});
}

namespace {

using Bounds = std::tuple<int32_t, int32_t, int32_t, int32_t>;

Bounds bounds_of(const AABB& b) { return {b.min.x, b.min.y, b.max.x, b.max.y}; }

const Registrar shape_registrar("Shape", [](nb::module_& m) {
    ClassDef<PyShape>()
        .static_method<[](PyVertex p1, PyVertex p2) { return PyShape(Shape(Rectangle(p1.value, p2.value))); }>(
            "rectangle(p1, p2)")
        .static_method<[](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
            return PyShape(Shape(Rectangle(Vertex{x1, y1}, Vertex{x2, y2})));
        }>("rect(x1, y1, x2, y2)",
           "Convenience constructor: rectangle from corner coordinates `(x1, y1, x2, y2)`.\n"
           "Equivalent to `Shape.rectangle(Vertex(x1, y1), Vertex(x2, y2))`.")
        .static_method<[](VertexList points) { return PyShape(Shape(Polygon(std::move(points.points)))); }>(
            "polygon(points)",
            "Polygon shape from vertices: a list of `Vertex`, a list of `(x, y)`\n"
            "pairs, a numpy `(N, 2)` integer array, or an existing `Polygon`.")
        .static_method<[](VertexList points, int32_t width, PyEndStyle end_style) {
            return PyShape(Shape(path_of(std::move(points.points), width, end_style.value)));
        }>("path(points, width, end_style)",
           "Path (wire) shape from centerline vertices (same accepted forms as\n"
           "`Shape.polygon`), stroke width in DBU, and an end style.")
        .method<[](const PyShape& s) { return s.shape.is_rectangle(); }>("is_rectangle($self)")
        .method<[](const PyShape& s) { return s.shape.is_polygon(); }>("is_polygon($self)")
        .method<[](const PyShape& s) { return s.shape.is_path(); }>("is_path($self)")
        .method<[](const PyShape& s) -> std::optional<PyRectangle> {
            if (const Rectangle* r = s.shape.as_rectangle()) return PyRectangle(*r);
            return std::nullopt;
        }>("get_rectangle($self)")
        .method<[](const PyShape& s) -> std::optional<PyPolygon> {
            if (const Polygon* p = s.shape.as_polygon()) return PyPolygon(*p);
            return std::nullopt;
        }>("get_polygon($self)")
        .method<[](const PyShape& s) -> std::optional<PyPath> {
            if (const Path* p = s.shape.as_path()) return PyPath(*p);
            return std::nullopt;
        }>("get_path($self)")
        .method<[](const PyShape& s, ShapeArg other) { return unwrap(s.shape.try_intersects(other.shape)); }>(
            "intersects($self, other)",
            "`True` if this shape touches or overlaps `other` (AABB broad-phase +\n"
            "GJK narrow-phase, exact for all shape variants).")
        .method<[](const PyShape& s, ShapeArg other) {
            // Only the distance is read: the axis travels are not measured.
            zor_core::geo::gjk::Proximity p =
                unwrap(s.shape.try_distance(other.shape, zor_core::geo::gjk::Travel::Skip));
            return p.is_separated() ? p.distance : 0.0;
        }>("distance($self, other)",
           "Minimum Euclidean distance to `other` in DBU.\n"
           "Returns `0.0` when the shapes touch or overlap.")
        .method<[](const PyShape& s) {
            if (s.shape.is_path())
                raise_value_error("a Path cannot convert to a single integer Polygon; use Shape.to_polygons() instead");
            return PyPolygon(s.shape.to_polygon());
        }>("to_polygon($self)",
           "Convert to a single integer `Polygon`.\n\n"
           "Raises `ValueError` for `Path` shapes (a stroked path may need more\n"
           "than one polygon) — use `to_polygons()` instead.")
        .method<[](const PyShape& s) {
            std::vector<PyPolygon> out;
            for (Polygon& p : unwrap(s.shape.to_polygons())) out.emplace_back(std::move(p));
            return out;
        }>("to_polygons($self)",
           "Convert to integer polygons. Rectangle/Polygon are exact; a Path is\n"
           "stroked into one convex quad per segment, quantized to the DBU\n"
           "lattice (≤ 0.5 DBU, only on diagonal segments). Raises `ValueError`\n"
           "for `EndStyle.Round` paths (not implemented).")
        .method<[](const PyShape& s, int32_t dx, int32_t dy) {
            return PyShape(
                s.shape.transform(zor_core::geo::Translate{Vertex{dx, dy}, zor_core::geo::Orientation::R0}));
        }>("translate($self, dx, dy)", "A copy moved by `(dx, dy)` DBU.")
        .method<[](const PyShape& s) -> Bounds {
            // The box the variant carries; a rectangle's are its corners as given.
            if (const Rectangle* r = s.shape.as_rectangle()) return bounds_of(r->aabb);
            if (const Polygon* p = s.shape.as_polygon()) return bounds_of(p->aabb());
            return bounds_of(s.shape.as_path()->aabb());
        }>("bounds($self)", "Bounding box as `(min_x, min_y, max_x, max_y)` in DBU.")
        .repr<[](const PyShape& s) -> std::string {
            if (const Rectangle* r = s.shape.as_rectangle())
                return "Shape(Rectangle(" + std::to_string(r->lower_left.x) + ", " + std::to_string(r->lower_left.y) +
                       ", " + std::to_string(r->upper_right.x) + ", " + std::to_string(r->upper_right.y) + "))";
            if (const Polygon* p = s.shape.as_polygon())
                return "Shape(Polygon, " + std::to_string(p->size()) + " vertices)";
            const Path& p = *s.shape.as_path();
            return "Shape(Path, " + std::to_string(p.vertices().size()) + " points, width=" + std::to_string(p.width()) +
                   ")";
        }>()
        .method<shape_offset>("offset($self, amount)", kShapeOffsetDoc)
        .binary<shape_operator<PyShape, ShapeBoolOp::Difference>>(BinaryOp::Subtract)
        .binary<shape_operator<PyShape, ShapeBoolOp::Intersection>>(BinaryOp::And)
        .binary<shape_operator<PyShape, ShapeBoolOp::Union>>(BinaryOp::Or)
        .binary<shape_operator<PyShape, ShapeBoolOp::Xor>>(BinaryOp::Xor)
        .finish(m);
});

}  // namespace

}  // namespace zor_py
