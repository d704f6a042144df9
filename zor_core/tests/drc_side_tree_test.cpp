#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "drc/checks/side_tree.hpp"
#include "zor_core/geo/segment.hpp"

using zor_core::drc::checks::SideTree;
using zor_core::geo::EdgeBox;
using zor_core::geo::Vector2;
using zor_core::geo::Vertex;

namespace {

EdgeBox box_of(Vertex a, Vertex b) {
    return {double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), double(std::max(a.x, b.x)),
            double(std::max(a.y, b.y))};
}

}  // namespace

// The edges that may cross a segment's line within its box: every edge that meets the segment is
// among them, and none lying wholly on one side of the line is.
TEST(SideTree, CrossingFindsEveryEdgeThatMeetsTheSegment) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> coord(-5000, 5000), step(-300, 300);
    // A fine closed outline (a ring of many short edges, like a disc drawn on the grid) and loose
    // long edges across it.
    std::vector<std::pair<Vertex, Vertex>> ends;
    std::vector<Vertex> ring;
    for (int k = 0; k < 4000; ++k) {
        const double t = 2.0 * 3.141592653589793 * k / 4000.0;
        ring.push_back({int32_t(std::lround(3000.0 * std::cos(t))), int32_t(std::lround(2000.0 * std::sin(t)))});
    }
    for (size_t k = 0; k < ring.size(); ++k) ends.emplace_back(ring[k], ring[(k + 1) % ring.size()]);
    for (int k = 0; k < 300; ++k) {
        const Vertex a{coord(rng), coord(rng)};
        ends.emplace_back(a, Vertex{a.x + step(rng) * 10, a.y + step(rng) * 10});
    }
    std::vector<EdgeBox> boxes;
    for (const auto& [a, b] : ends) boxes.push_back(box_of(a, b));
    const SideTree tree(ends, boxes);

    std::vector<uint32_t> found;
    for (int q = 0; q < 500; ++q) {
        const Vertex p0{coord(rng), coord(rng)}, p1{coord(rng), coord(rng)};
        if (p0 == p1) continue;
        const EdgeBox along = box_of(p0, p1);
        tree.crossing(along, Vector2::from(p0), Vector2::from(p1), found);
        ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
        for (uint32_t i = 0; i < ends.size(); ++i) {
            const auto& [a, b] = ends[i];
            const bool listed = std::binary_search(found.begin(), found.end(), i);
            if (zor_core::geo::segment::segments_touch_or_cross(a, b, p0, p1)) {
                EXPECT_TRUE(listed) << "query " << q << " edge " << i;
                continue;
            }
            const auto sa = zor_core::geo::segment::orient(p0, p1, a), sb = zor_core::geo::segment::orient(p0, p1, b);
            if ((sa > 0 && sb > 0) || (sa < 0 && sb < 0)) {
                EXPECT_FALSE(listed) << "query " << q << " edge " << i;
            }
        }
    }
}
