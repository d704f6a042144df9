#pragma once
// The geometry classes Polygon, Rectangle, Path and Shape, and the ShapeArg argument form that
// turns any of them into a core Shape.

#include "borrow.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/shape.hpp"

namespace zor_py {

struct PyPolygon : Borrowable {
    static constexpr const char* py_name = "Polygon";
    zor_core::geo::Polygon polygon;
    PyPolygon() = default;
    explicit PyPolygon(zor_core::geo::Polygon p) : polygon(std::move(p)) {}
};

struct PyRectangle : Borrowable {
    static constexpr const char* py_name = "Rectangle";
    zor_core::geo::Rectangle rectangle;
    PyRectangle() = default;
    explicit PyRectangle(zor_core::geo::Rectangle r) : rectangle(r) {}
};

struct PyPath : Borrowable {
    static constexpr const char* py_name = "Path";
    zor_core::geo::Path path;
    PyPath() = default;
    explicit PyPath(zor_core::geo::Path p) : path(std::move(p)) {}
};

struct PyShape : Borrowable {
    static constexpr const char* py_name = "Shape";
    zor_core::geo::Shape shape;
    PyShape() = default;
    explicit PyShape(zor_core::geo::Shape s) : shape(std::move(s)) {}
};

// The path of the Path and Shape.path constructors. A path without points is refused with a
// ValueError: written to GDSII it would be an element without points, which readers refuse.
zor_core::geo::Path path_of(std::vector<zor_core::geo::Vertex> points, int32_t width,
                            zor_core::geo::EndStyle end_style);

// One shape value: a Shape, Rectangle, Polygon or Path object (tried in this order), copied.
struct ShapeArg {
    zor_core::geo::Shape shape;
};

// The shape, or nothing when `h` is none of the four classes (the reasons go to `why`, one per
// alternative, when given).
std::optional<zor_core::geo::Shape> try_shape_arg(nb::handle h, std::vector<std::string>* why = nullptr);
ShapeArg to_shape_arg(nb::handle h);

}  // namespace zor_py

#include "frame.hpp"

namespace zor_py {
template <>
struct FromPy<ShapeArg> {
    static ShapeArg convert(nb::handle h) { return to_shape_arg(h); }
};
}  // namespace zor_py
