// The Python class Polygon, and the Polygon alternative of VertexList.

#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "frame.hpp"
#include "registry.hpp"
#include "shape_ops.hpp"
#include "shapes.hpp"
#include "vertex.hpp"

namespace zor_py {

using zor_core::geo::Polygon;
using zor_core::geo::Vertex;

namespace {

// Builds a pure translation by (dx, dy) with orientation R0, used by translate.
zor_core::geo::Translate shift(int32_t dx, int32_t dy) {
    return zor_core::geo::Translate{Vertex{dx, dy}, zor_core::geo::Orientation::R0};
}

// Wraps each core vertex as a Python Vertex in the same order. The reserve sizes the output once
// for the whole input.
std::vector<PyVertex> to_vertex_objects(const std::vector<Vertex>& vs) {
    std::vector<PyVertex> out;
    out.reserve(vs.size());
    for (const Vertex& v : vs) out.push_back(PyVertex{v});
    return out;
}

const Registrar polygon_registrar("Polygon", [](nb::module_& m) {
    // Lets a VertexList argument accept a Polygon. Any handle that is not a Polygon yields
    // nullopt, leaving it to VertexList's other alternatives. A Polygon yields its vertex list.
    set_polygon_vertices_provider([](nb::handle h) -> std::optional<std::vector<Vertex>> {
        if (!is_instance<PyPolygon>(h)) return std::nullopt;
        return copy_of<PyPolygon>(h).polygon.vertices();
    });
    ClassDef<PyPolygon>("(vertices)")
        .constructor<[](VertexList vertices) { return PyPolygon(Polygon(std::move(vertices.points))); }>()
        .static_method<[](int32_t w, int32_t h) {
            // The corners go counter-clockwise from the origin. For example, rect(3, 2) gives
            // (0,0), (3,0), (3,2), (0,2).
            return PyPolygon(Polygon({{0, 0}, {w, 0}, {w, h}, {0, h}}));
        }>("rect(w, h)",
           "CCW axis-aligned rectangle of width `w` and height `h`, with the\n"
           "lower-left corner at the local origin. The natural shape to use as a\n"
           "`footprint` argument in placement queries — the query then translates\n"
           "this footprint by its `position`.")
        .property<[](const PyPolygon& s) { return to_vertex_objects(s.polygon.vertices()); }>("vertices")
        .property<[](const PyPolygon& s) { return std::fabs(s.polygon.signed_area()); }>(
            "area", "Absolute enclosed area in DBU².")
        .property<[](const PyPolygon& s) { return s.polygon.signed_area(); }>(
            "signed_area",
            "Signed area (shoelace): positive for CCW contours. For a boolean\n"
            "result this is the region's **net** area (outer minus holes), since\n"
            "holes are joined into the outer contour by zero-width keyhole slits\n"
            "that contribute nothing.")
        .property<[](const PyPolygon& s) {
            return s.polygon.has_holes();
        }>("has_holes",
           "`True` when this polygon is a keyhole contour — a region whose holes\n"
           "are joined to the outer boundary by zero-width slits (how boolean\n"
           "results encode holes; also how GDSII represents them).")
        .method<[](const PyPolygon& s) { return vertices_to_numpy(s.polygon.vertices()); }>(
            "to_numpy($self)",
            "Vertices as a numpy `(N, 2)` int32 array — feed straight into\n"
            "matplotlib or numpy computations.")
        .method<[](const PyPolygon& s) { return s.polygon.size() < 3; }>("is_empty($self)",
                                                                          "`True` if the polygon has no vertices.")
        .method<[](const PyPolygon& s) {
            // is_empty reports true below three vertices. Bounds only special-cases zero vertices,
            // so a one- or two-vertex polygon still gets a real box.
            const auto& vs = s.polygon.vertices();
            if (vs.empty()) return std::make_tuple(int32_t(0), int32_t(0), int32_t(0), int32_t(0));
            // Seeding both corners with the first vertex avoids needing sentinel extremes.
            Vertex lo = vs.front(), hi = vs.front();
            for (const Vertex& v : vs) {
                // The running min and max work per component. For example, (2,5), (-1,3), (4,0)
                // give lo = (-1,0) and hi = (4,5).
                lo = lo.min(v);
                hi = hi.max(v);
            }
            return std::make_tuple(lo.x, lo.y, hi.x, hi.y);
        }>("bounds($self)",
           "Bounding box as `(min_x, min_y, max_x, max_y)` in DBU.\n"
           "Returns `(0, 0, 0, 0)` for an empty polygon.")
        .method<[](const PyPolygon& s, int32_t dx, int32_t dy) {
            // Returns a new Polygon and leaves the receiver unchanged.
            return PyPolygon(s.polygon.transform(shift(dx, dy)));
        }>("translate($self, dx, dy)", "A copy moved by `(dx, dy)` DBU.")
        .len<[](const PyPolygon& s) { return s.polygon.size(); }>()
        .getitem<[](const PyPolygon& s, Py_ssize_t idx) {
            Py_ssize_t n = Py_ssize_t(s.polygon.size());
            // This gives Python-style negative indexing. With n = 4, index -1 becomes 3 and index
            // -5 stays negative, so it raises IndexError.
            if (idx < 0) idx += n;
            if (idx < 0 || idx >= n) raise_index_error("vertex index out of range");
            return PyVertex{s.polygon.vertices()[size_t(idx)]};
        }>()
        .repr<[](const PyPolygon& s) { return "Polygon(" + std::to_string(s.polygon.size()) + " vertices)"; }>()
        .equality<[](const PyPolygon& s, nb::handle other) -> std::optional<bool> {
            // A non-Polygon compares unequal instead of deferring to the other operand.
            if (!is_instance<PyPolygon>(other)) return false;
            Shared<PyPolygon> o(other);
            // Equality compares exact vertex sequences. The same contour started at a different
            // vertex, or traced the other way, compares unequal.
            return s.polygon.vertices() == o->polygon.vertices();
        }>()
        .binary<shape_operator<PyPolygon, ShapeBoolOp::Difference>>(BinaryOp::Subtract)
        .binary<shape_operator<PyPolygon, ShapeBoolOp::Intersection>>(BinaryOp::And)
        .binary<shape_operator<PyPolygon, ShapeBoolOp::Union>>(BinaryOp::Or)
        .binary<shape_operator<PyPolygon, ShapeBoolOp::Xor>>(BinaryOp::Xor)
        .finish(m);
});

}  // namespace

}  // namespace zor_py
