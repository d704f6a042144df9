// The Python class Rectangle. Its corners stay exactly as given (even reversed) for every
// read-out; the kernel sees the rectangle in order wherever geometry is measured.

#include <cstdint>
#include <string>
#include <vector>

#include "frame.hpp"
#include "registry.hpp"
#include "shape_ops.hpp"
#include "shapes.hpp"
#include "vertex.hpp"
#include "zor_core/geo/polygon.hpp"

namespace zor_py {

using zor_core::geo::Rectangle;
using zor_core::geo::Vertex;
using zor_core::numeric::wrapping_sub;

namespace {

// Returns the corners in the order lower_left, (upper_right.x, lower_left.y), upper_right,
// (lower_left.x, upper_right.y), built from the stored corners. The result is counter-clockwise
// only when lower_left really lies below and left of upper_right.
std::vector<Vertex> corners_of(const Rectangle& r) {
    const Vertex ll = r.lower_left, ur = r.upper_right;
    return {ll, {ur.x, ll.y}, ur, {ll.x, ur.y}};
}

const Registrar rectangle_registrar("Rectangle", [](nb::module_& m) {
    ClassDef<PyRectangle>("(x1, y1, x2, y2)")
        .constructor<[](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
            // The constructor passes both corners to the core Rectangle in the order given.
            return PyRectangle(Rectangle(Vertex{x1, y1}, Vertex{x2, y2}));
        }>()
        .property<[](const PyRectangle& s) { return PyVertex{s.rectangle.lower_left}; }>("lower_left")
        .property<[](const PyRectangle& s) { return PyVertex{s.rectangle.upper_right}; }>("upper_right")
        .property<[](const PyRectangle& s) { return s.rectangle.width(); }>("width", "Width along the x axis (DBU).")
        .property<[](const PyRectangle& s) { return s.rectangle.height(); }>("height",
                                                                             "Height along the y axis (DBU).")
        .property<[](const PyRectangle& s) {
            const Rectangle& r = s.rectangle;
            // The differences are taken in int64 so that two int32 coordinates cannot overflow.
            // For example, x from -2147483648 to 2147483647 gives a width of 4294967295.
            int64_t w = int64_t(r.upper_right.x) - r.lower_left.x;
            int64_t h = int64_t(r.upper_right.y) - r.lower_left.y;
            // Multiplied with wrap-around, then the magnitude as an unsigned value.
            uint64_t p = uint64_t(w) * uint64_t(h);
            // A product that reads negative as signed is negated to its magnitude. For corners
            // (0,0) and (-3,2), w = -3 and h = 2, so p reads as -6 and the result is 6.
            return int64_t(p) < 0 ? uint64_t(0) - p : p;
        }>("area", "Area in DBU².")
        .property<[](const PyRectangle& s) { return static_cast<uint32_t>(s.rectangle.min_width()); }>(
            "min_width", "The smaller of width and height (DBU) — what a MinWidth rule measures.")
        .method<[](const PyRectangle& s) { return PyPolygon(s.rectangle.to_polygon()); }>(
            "to_polygon($self)", "The four corners as a CCW `Polygon`.")
        .method<[](const PyRectangle& s) {
            std::vector<PyVertex> out;
            // Builds the same four corners as corners_of, wrapped as Vertex objects.
            for (const Vertex& v : corners_of(s.rectangle)) out.push_back(PyVertex{v});
            return out;
        }>("corners($self)", "The four corners (CCW from the lower-left) as `Vertex` objects.")
        .method<[](const PyRectangle& s) { return vertices_to_numpy(corners_of(s.rectangle)); }>(
            "to_numpy($self)", "The four corners as a numpy `(4, 2)` int32 array.")
        .method<[](const PyRectangle& s, int32_t dx, int32_t dy) {
            // Returns a translated copy; the receiver keeps its corners.
            return PyRectangle(s.rectangle.transform(
                zor_core::geo::Translate{Vertex{dx, dy}, zor_core::geo::Orientation::R0}));
        }>("translate($self, dx, dy)", "A copy moved by `(dx, dy)` DBU.")
        .repr<[](const PyRectangle& s) {
            const Rectangle& r = s.rectangle;
            // The repr prints the stored corners in constructor argument order, so evaluating it
            // rebuilds an equal Rectangle.
            return "Rectangle(" + std::to_string(r.lower_left.x) + ", " + std::to_string(r.lower_left.y) + ", " +
                   std::to_string(r.upper_right.x) + ", " + std::to_string(r.upper_right.y) + ")";
        }>()
        .equality<[](const PyRectangle& s, nb::handle other) -> std::optional<bool> {
            if (!is_instance<PyRectangle>(other)) return false;
            Shared<PyRectangle> o(other);
            // Equality compares the two stored corners field by field, not the region they cover.
            return s.rectangle.lower_left == o->rectangle.lower_left &&
                   s.rectangle.upper_right == o->rectangle.upper_right;
        }>()
        .method<rectangle_offset>("offset($self, amount)", kRectangleOffsetDoc)
        .binary<shape_operator<PyRectangle, ShapeBoolOp::Difference>>(BinaryOp::Subtract)
        .binary<shape_operator<PyRectangle, ShapeBoolOp::Intersection>>(BinaryOp::And)
        .binary<shape_operator<PyRectangle, ShapeBoolOp::Union>>(BinaryOp::Or)
        .binary<shape_operator<PyRectangle, ShapeBoolOp::Xor>>(BinaryOp::Xor)
        .finish(m);
});

}  // namespace

}  // namespace zor_py
