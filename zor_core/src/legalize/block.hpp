#pragma once
// The building block of legalization: a grid-aligned square, or a right isosceles half of one with
// horizontal and vertical legs. Any union of blocks has only horizontal, vertical and 45° edges.

#include <array>
#include <cstdint>
#include <variant>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::legalize::block {

using geo::Vertex;

struct Triangle {
    std::array<Vertex, 3> v;  // counter-clockwise
    friend bool operator==(const Triangle&, const Triangle&) = default;
};

struct Block {
    std::variant<geo::Rectangle, Triangle> v;

    static Block square(int32_t x, int32_t y, int32_t s);
    static Block triangle(Vertex a, Vertex b, Vertex c) { return Block{Triangle{{a, b, c}}}; }

    bool is_square() const { return v.index() == 0; }
    const geo::Rectangle* as_square() const { return std::get_if<geo::Rectangle>(&v); }
    const Triangle* as_triangle() const { return std::get_if<Triangle>(&v); }

    geo::AABB box() const;
    // A square's larger extent (64 bits: the extent of a wide square does not fit 32).
    int64_t side() const;
    // The ring: a triangle's vertices, or a square's corners counter-clockwise from lower-left.
    std::array<Vertex, 4> corners(int& n) const;
    geo::PolygonF64 to_polygon_f64() const;

    friend bool operator==(const Block&, const Block&) = default;
};

// A quadtree cell: lower-left corner and side, kept in 64 bits so that corners of cells near the
// 32-bit limits never wrap while the walk is deciding about them.
struct Cell {
    int64_t x = 0, y = 0, s = 0;
};

enum class Half : uint8_t { LowerRight, UpperLeft, UpperRight, LowerLeft };

// The corners A, B, C, D of a cell that lies within the 32-bit range.
std::array<Vertex, 4> cell_corners(const Cell& c);
// The half-cell triangle in its fixed vertex order (lower-right A B C, upper-left C D A,
// upper-right B C D, lower-left A B D).
std::array<Vertex, 3> half_triangle(const Cell& c, Half h);

}  // namespace zor_core::legalize::block
