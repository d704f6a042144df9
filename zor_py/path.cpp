// The Python class Path.

#include <string>
#include <vector>

#include "frame.hpp"
#include "ids.hpp"
#include "registry.hpp"
#include "shape_ops.hpp"
#include "shapes.hpp"
#include "vertex.hpp"

namespace zor_py {

using zor_core::geo::Path;
using zor_core::geo::Vertex;

Path path_of(std::vector<Vertex> points, int32_t width, zor_core::geo::EndStyle end_style) {
    if (points.empty()) raise_value_error("a path needs at least one point; got none");
    return Path(std::move(points), width, end_style);
}

namespace {

const Registrar path_registrar("Path", [](nb::module_& m) {
    ClassDef<PyPath>("(vertices, width, endstyle)")
        .constructor<[](VertexList vertices, int32_t width, PyEndStyle endstyle) {
            return PyPath(path_of(std::move(vertices.points), width, endstyle.value));
        }>()
        .property<[](const PyPath& s) {
            std::vector<PyVertex> out;
            for (const Vertex& v : s.path.vertices()) out.push_back(PyVertex{v});
            return out;
        }>("vertices")
        .property<[](const PyPath& s) { return s.path.width(); }>("width")
        .property<[](const PyPath& s) { return PyEndStyle(s.path.end_style()); }>("endstyle")
        .method<[](const PyPath& s) { return vertices_to_numpy(s.path.vertices()); }>(
            "to_numpy($self)", "Centerline vertices as a numpy `(N, 2)` int32 array.")
        .method<[](const PyPath& s, int32_t dx, int32_t dy) {
            return PyPath(
                s.path.transform(zor_core::geo::Translate{Vertex{dx, dy}, zor_core::geo::Orientation::R0}));
        }>("translate($self, dx, dy)", "A copy moved by `(dx, dy)` DBU.")
        .repr<[](const PyPath& s) {
            return "Path(" + std::to_string(s.path.vertices().size()) + " points, width=" +
                   std::to_string(s.path.width()) + ")";
        }>()
        .binary<shape_operator<PyPath, ShapeBoolOp::Difference>>(BinaryOp::Subtract)
        .binary<shape_operator<PyPath, ShapeBoolOp::Intersection>>(BinaryOp::And)
        .binary<shape_operator<PyPath, ShapeBoolOp::Union>>(BinaryOp::Or)
        .binary<shape_operator<PyPath, ShapeBoolOp::Xor>>(BinaryOp::Xor)
        .finish(m);
});

}  // namespace

}  // namespace zor_py
