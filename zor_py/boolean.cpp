// The module functions union, difference, intersection and xor.

#include <vector>

#include "frame.hpp"
#include "registry.hpp"
#include "shape_ops.hpp"
#include "shapes.hpp"
#include "zor_core/geo/boolean.hpp"

namespace zor_py {
namespace {

namespace boolean = zor_core::geo::boolean;
using zor_core::geo::Polygon;
using zor_core::geo::Shape;

std::vector<Shape> shapes_of(std::vector<ShapeArg>&& args) {
    std::vector<Shape> out;
    out.reserve(args.size());
    for (ShapeArg& a : args) out.push_back(std::move(a.shape));
    return out;
}

std::vector<PyPolygon> polygons_of(std::vector<Polygon>&& ps) {
    std::vector<PyPolygon> out;
    out.reserve(ps.size());
    for (Polygon& p : ps) out.emplace_back(std::move(p));
    return out;
}

const Registrar union_registrar("union", [](nb::module_& m) {
    def_function<[](std::vector<ShapeArg> shapes) {
        return polygons_of(unwrap(boolean::union_shapes(shapes_of(std::move(shapes)))));
    }>(m, "union(shapes)",
       "Union of all shapes: one `Polygon` per connected region, holes joined to\n"
       "their outer contour by zero-width keyhole slits.");
});

const Registrar difference_registrar("difference", [](nb::module_& m) {
    def_function<[](std::vector<ShapeArg> subject, std::vector<ShapeArg> clip) {
        return polygons_of(
            unwrap(boolean::difference_shapes(shapes_of(std::move(subject)), shapes_of(std::move(clip)))));
    }>(m, "difference(subject, clip)", "The area of `subject` outside `clip`, as a list of `Polygon`.");
});

const Registrar intersection_registrar("intersection", [](nb::module_& m) {
    def_function<[](std::vector<ShapeArg> subject, std::vector<ShapeArg> clip) {
        return polygons_of(
            unwrap(boolean::intersection_shapes(shapes_of(std::move(subject)), shapes_of(std::move(clip)))));
    }>(m, "intersection(subject, clip)", "The area inside both `subject` and `clip`, as a list of `Polygon`.");
});

const Registrar xor_registrar("xor", [](nb::module_& m) {
    def_function<[](std::vector<ShapeArg> subject, std::vector<ShapeArg> clip) {
        return polygons_of(unwrap(boolean::xor_shapes(shapes_of(std::move(subject)), shapes_of(std::move(clip)))));
    }>(m, "xor(subject, clip)", "The area inside exactly one of `subject` and `clip`, as a list of `Polygon`.");
});

}  // namespace
}  // namespace zor_py
