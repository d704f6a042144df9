#pragma once
// Where the edges of a layer's paths were drawn. A path reaches the integer grid piece by piece,
// each corner of a piece rounded to the nearest unit: a slanted side moves by up to half a
// diagonal, the side of an axis-parallel wire of odd width by half a unit. The edge-pair checks
// measure an outline edge that lies along such a rounded edge where it was drawn, so that a wire
// as wide as its rule is not narrower by its rounding, nor one narrower than its rule wider by it.
// Every other edge (of polygons and rectangles, and the cuts of a union) is exact as it stands.
//
// The rounded edges are not kept: a ring looks up the paths near it and decomposes them again,
// which costs less than holding a record of every slanted edge of a layer of millions of wires
// and an index over them. The rings of a layer's regions, which every check of the layer
// measures, are worked out once, on all cores, and remembered.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "drc/checks/box_index.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::drc::checks {

class DrawnEdges {
public:
    DrawnEdges() = default;
    // Over the layer's paths, in order (a path with round ends has no pieces and is passed over).
    // The paths must stay as they are while this object answers.
    explicit DrawnEdges(std::span<const geo::Path* const> paths);
    // No path has an edge that rounding moved.
    bool empty() const noexcept { return paths_.empty(); }

    using Ends = std::pair<geo::Vector2, geo::Vector2>;
    // An edge of a ring (edge i from vertex i to i + 1) that does not lie where it stands.
    struct Moved {
        uint32_t edge;
        Ends drawn;
    };

    // The line a point x of which satisfies normal · x = offset, normal a unit vector to the left.
    struct Line {
        geo::Vector2 normal;
        double offset = 0.0;
    };
    // A path's edge as rounded (material on its left) and the line it was drawn on.
    struct Record {
        geo::Vertex a, b;
        double length = 0.0;  // of b - a
        Line drawn;
    };
    // What one caller reuses from ring to ring, so that looking a ring up allocates nothing once
    // the lists have grown.
    struct Scratch {
        std::vector<uint32_t> paths, pieces, near, all;
        std::vector<Record> records;
        std::vector<uint32_t> first;  // the records of piece k: [first[k], first[k + 1])
        std::vector<geo::EdgeBox> piece_boxes;
        std::vector<geo::Vector2> given;
        std::vector<geo::Vertex> rounded;
        std::vector<std::optional<Line>> drawn;
        std::vector<Ends> ends;
        std::vector<Moved> moved;
    };

    // The edges of an integer outline ring that do not lie where they stand, in edge order: an edge
    // along a path's edge (the same way and over part of it, both ends within half a diagonal of
    // its line: an end where a union cut it is rounded too) lies on the line it was drawn on, every
    // other on its own line, and each vertex next to such an edge where the lines of its two edges
    // meet. Where they meet far off (edges on nearly one line), each edge ends at the vertex moved
    // straight onto its own line. The list lives in the scratch, or here for a remembered ring.
    std::span<const Moved> moved_edges(std::span<const geo::Vertex> ring, Scratch& scratch) const;

    // Works out the rings' moved edges now, spread over the cores, for moved_edges to answer from.
    // A ring is recognised by its storage, its length and its vertices' hash; the rings must stay
    // where they are while this object answers.
    void remember(std::span<const geo::Polygon> rings);

private:
    std::span<const Moved> work_out(std::span<const geo::Vertex> ring, Scratch& scratch) const;

    std::vector<const geo::Path*> paths_;
    std::vector<geo::EdgeBox> boxes_;  // of each path's rounded moved edges
    BoxIndex index_;

    struct Remembered {
        const geo::Vertex* at;
        uint64_t size;
        uint64_t hash;
        uint32_t first, count;  // its moved edges in moved_
    };
    std::vector<Remembered> remembered_;  // by storage address
    std::vector<Moved> moved_;
};

}  // namespace zor_core::drc::checks
