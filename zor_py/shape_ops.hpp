#pragma once
// The shape operators `-`, `&`, `|`, `^` of Polygon, Rectangle, Path and Shape, and the offset
// members of Rectangle and Shape. The classes add them with
//     .binary<shape_operator<PyPolygon, ShapeBoolOp::Difference>>(BinaryOp::Subtract)
// and so on; the left operand is always the subject.

#include <optional>
#include <vector>

#include "frame.hpp"
#include "shapes.hpp"

namespace zor_py {

enum class ShapeBoolOp { Union, Difference, Intersection, Xor };

// Runs `op` with `lhs` as the subject and `other` (one shape or a sequence of shapes) as the
// clip; the polygons go to zor_pux.PolygonList, or come back as a plain list when the package
// cannot provide it. A null object means NotImplemented (`other` is no shape form).
nb::object shape_binary_boolean(zor_core::geo::Shape lhs, nb::handle other, ShapeBoolOp op);

// Moves each polygon into a new Python Polygon, in order.
nb::object wrap_polygon_list(std::vector<zor_core::geo::Polygon> polygons);

inline zor_core::geo::Shape shape_of(const PyPolygon& p) { return zor_core::geo::Shape(p.polygon); }
inline zor_core::geo::Shape shape_of(const PyRectangle& r) { return zor_core::geo::Shape(r.rectangle); }
inline zor_core::geo::Shape shape_of(const PyPath& p) { return zor_core::geo::Shape(p.path); }
inline zor_core::geo::Shape shape_of(const PyShape& s) { return s.shape; }

template <class T, ShapeBoolOp Op>
nb::object shape_operator(const T& self, nb::handle other) {
    return shape_binary_boolean(shape_of(self), other, Op);
}

// Rectangle.offset: the corners moved out by `amount` (wrapping 32-bit), None once collapsed.
std::optional<PyRectangle> rectangle_offset(const PyRectangle& r, int32_t amount);
// Shape.offset: the kernel's shape offset, one new Shape per resulting shape.
std::vector<PyShape> shape_offset(const PyShape& s, int32_t amount);

inline constexpr const char* kRectangleOffsetDoc =
    "Offset outward (positive) or inward (negative) by `amount` DBU.\n"
    "Exact integer arithmetic. Returns `None` if a shrink collapses the\n"
    "rectangle.";

inline constexpr const char* kShapeOffsetDoc =
    "Offset this shape outward (positive `amount`) or inward (negative) by\n"
    "`amount` DBU, returning the resulting integer shapes.\n\n"
    "A `Rectangle` offsets exactly to a `Rectangle`. A `Polygon` is offset in\n"
    "float and rounded *outward* (`to_enclosing_polygon`) so the result fully\n"
    "contains the true offset — ideal for enclosure geometry. A `Path`\n"
    "returns an empty list. A shrink that collapses the shape also yields an\n"
    "empty list.";

}  // namespace zor_py
