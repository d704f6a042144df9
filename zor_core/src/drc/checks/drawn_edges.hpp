#pragma once
// Where the edges of a layer's paths were drawn. A path reaches the integer grid piece by piece,
// each corner of a piece rounded to the nearest unit: a slanted side moves by up to half a
// diagonal, the side of an axis-parallel wire of odd width by half a unit. The edge-pair checks
// measure an outline edge that lies along such a rounded edge where it was drawn, so that a wire
// as wide as its rule is not narrower by its rounding, nor one narrower than its rule wider by it.
// Every other edge (of polygons and rectangles, and the cuts of a union) is exact as it stands.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "drc/checks/box_index.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::drc::checks {

class DrawnEdges {
public:
    // Records the edges of one drawn piece (float ring) that rounding its corners moves.
    void add_piece(const geo::PolygonF64& drawn);
    // Indexes what was recorded; no pieces are added after it.
    void finish();
    bool empty() const noexcept { return records_.empty(); }

    // The line a point x of which satisfies normal · x = offset, normal a unit vector to the left.
    struct Line {
        geo::Vector2 normal;
        double offset = 0.0;
    };
    // For an integer outline edge p -> q (material on its left) that runs along a recorded edge,
    // the same way and over part of it, with both ends within half a diagonal of its line (an end
    // where a union cut it is rounded too): the line it was drawn on. None for an edge that no
    // rounding moved.
    std::optional<Line> line_of(geo::Vertex p, geo::Vertex q) const;

    // The edges of an integer outline ring as drawn (edge i from vertex i to i + 1): an edge along
    // a path's edge on the line it was drawn on, every other on its own line, and each vertex where
    // the lines of its two edges meet. Where they meet far off (edges on nearly one line), each edge
    // ends at the vertex moved straight onto its own line. Empty when no edge of the ring lies along
    // a path's edge.
    std::vector<std::pair<geo::Vector2, geo::Vector2>> drawn_ring(std::span<const geo::Vertex> ring) const;

private:
    // line_of with the caller's scratch for the records looked up.
    std::optional<Line> line_of(geo::Vertex p, geo::Vertex q, std::vector<uint32_t>& found) const;

    struct Record {
        geo::Vertex a, b;  // the edge as rounded, material on its left
        Line drawn;
    };
    std::vector<Record> records_;
    std::vector<geo::EdgeBox> boxes_;
    BoxIndex index_;
};

}  // namespace zor_core::drc::checks
