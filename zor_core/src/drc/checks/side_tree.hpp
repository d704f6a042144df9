#pragma once
// Edges in index order under a tree whose nodes keep the convex hull and box of their end points.
// A query walks the edges above an index whose box touches a query box, skipping every node that
// lies wholly and clearly behind a directed line: at a distance beyond the whole layer, every edge
// is a box candidate of every other, and the side test is what still tells most of them apart.

#include <cstdint>
#include <span>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::drc::checks {

class SideTree {
public:
    SideTree() = default;
    // Edge i runs from ends[i].first to ends[i].second; boxes[i] is its box.
    SideTree(std::span<const std::pair<geo::Vertex, geo::Vertex>> ends, std::span<const geo::EdgeBox> boxes);

    // Ascending indices above `after` whose box touches `box`, less edges whose end points both
    // lie behind the line a0 -> a1 (on the side opposite `side`: +1 left, -1 right) by a margin
    // that no rounding of a double side test can cross. With a0 == a1 only the boxes count.
    void query(const geo::EdgeBox& box, int64_t after, geo::Vertex a0, geo::Vertex a1, int side,
                   std::vector<uint32_t>& out) const;

    // Ascending indices whose box touches `box` and whose end points do not lie clearly on one
    // side of the line through p0 and p1: the edges that may cross that line within the box.
    void crossing(const geo::EdgeBox& box, geo::Vector2 p0, geo::Vector2 p1, std::vector<uint32_t>& out) const;

    size_t size() const noexcept { return ends_.size(); }

private:
    struct Node {
        geo::EdgeBox box;
        uint32_t lo, hi;      // edges [lo, hi)
        uint32_t left, right; // children, UINT32_MAX at a leaf
        uint32_t lower, upper, end;  // hull chains in points_: lower [lower, upper), upper [upper, end)
    };
    uint32_t build(uint32_t lo, uint32_t hi);
    std::vector<std::pair<geo::Vertex, geo::Vertex>> ends_;
    std::vector<geo::EdgeBox> boxes_;
    std::vector<Node> nodes_;
    std::vector<geo::Vertex> points_;
    uint32_t root_ = UINT32_MAX;
};

}  // namespace zor_core::drc::checks
