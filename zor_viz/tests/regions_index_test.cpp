// Region grouping against a long outer ring, where containment goes through the ring's edge index:
// holes in its teeth and body belong to it, a hole between two teeth becomes a region of its own.

#include <gtest/gtest.h>

#include <algorithm>

#include "derive/regions.hpp"

namespace {

using zor_core::geo::PolygonF64;
using zor_core::geo::Vector2;
using zor_viz::derive::group_regions;
using zor_viz::derive::ring_contains;

PolygonF64 cw_square(double x0, double y0, double x1, double y1) {
    return PolygonF64({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

TEST(RegionIndex, CombWithHolesInTeethAndGaps) {
    // A comb: a body 100 x 10 with 50 teeth of width 1 up to y = 20 (204 points).
    std::vector<Vector2> comb{{0, 0}, {100, 0}, {100, 10}};
    for (int i = 49; i >= 0; --i) {
        const double x = 2.0 * i;
        comb.insert(comb.end(), {{x + 1, 10}, {x + 1, 20}, {x, 20}, {x, 10}});
    }
    const std::vector<PolygonF64> rings{
        PolygonF64(comb),
        cw_square(20.2, 15, 20.8, 16),  // inside tooth 10
        cw_square(21.2, 15, 21.8, 16),  // between teeth 10 and 11
        cw_square(50, 2, 51, 3),        // in the body
        cw_square(40, 10, 40.5, 11),    // first point on the comb's border (a tooth's foot)
    };
    const auto regions = group_regions(rings);
    ASSERT_EQ(regions.size(), 2u);
    ASSERT_EQ(regions[0].holes.size(), 3u);
    EXPECT_EQ(regions[0].holes[0].front(), (Vector2{20.2, 15}));
    EXPECT_EQ(regions[0].holes[1].front(), (Vector2{50, 2}));
    EXPECT_EQ(regions[0].holes[2].front(), (Vector2{40, 10}));
    EXPECT_EQ(regions[1].outer.front(), (Vector2{21.8, 15}));  // turned around
    // The index answers exactly as the plain test on every probe.
    for (double x = -0.5; x <= 100.5; x += 0.25) {
        for (double y : {-1.0, 0.0, 5.0, 10.0, 12.0, 20.0, 21.0}) {
            const bool plain = ring_contains(comb, {x, y});
            const auto probe = group_regions({PolygonF64(comb), cw_square(x, y, x + 1e-3, y + 1e-3)});
            EXPECT_EQ(plain, probe.size() == 1) << x << "," << y;
        }
    }
}

}  // namespace
