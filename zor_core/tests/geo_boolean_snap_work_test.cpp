// The work of the general boolean engine where many long edges in all directions cross in one
// place: a fan of thin spokes through one centre, like the overlapping ribbons of a check whose
// threshold reaches across a whole shape, or the outlines of their partial unions. Every pair of
// spokes crosses near the centre, so thousands of hot pixels crowd one cell of the engine's grid.
// The pixels each edge is tested against must stay proportional to those it passes, not to all
// the pixels of the cell, and the union must still come out as the one star it is.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "geo/boolean_snap.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/ring.hpp"

using namespace zor_core::geo;

namespace {

// `n` spokes of half-length `r` and width about 4 at angles spread over a half turn, each through
// a point of a small disc around the origin (so that their crossings spread over thousands of
// pixels); each a counter-clockwise quad.
std::vector<Polygon> fan(int n, double r) {
    std::vector<Polygon> out;
    for (int k = 0; k < n; ++k) {
        const double t = 3.141592653589793 * (double(k) + 0.37) / double(n);
        const double ux = std::cos(t), uy = std::sin(t), nx = -uy * 2.0, ny = ux * 2.0;
        const double cx = 300.0 * std::cos(2.4 * k), cy = 300.0 * std::sin(2.4 * k);
        auto at = [&](double s, double w) {
            return Vertex{int32_t(std::lround(cx + s * r * ux + w * nx)), int32_t(std::lround(cy + s * r * uy + w * ny))};
        };
        std::vector<Vertex> ring{at(-1, -1), at(1, -1), at(1, 1), at(-1, 1)};
        if (doubled_signed_area(ring) < 0) std::reverse(ring.begin(), ring.end());
        out.emplace_back(std::move(ring));
    }
    return out;
}

}  // namespace

TEST(BooleanSnapWork, CrowdedCrossingsTestOnlyThePixelsNearEachEdge) {
    struct Case {
        int spokes;
        double half_length;
    };
    for (const Case c : {Case{120, 20000.0}, Case{240, 50000.0}, Case{400, 1.0e6}}) {
        SCOPED_TRACE(c.spokes);
        const std::vector<Polygon> spokes = fan(c.spokes, c.half_length);
        boolean_snap::work() = {};
        const auto united = boolean::union_(spokes);
        ASSERT_TRUE(united.has_value());
        const boolean_snap::Work done = boolean_snap::work();
        // One star, reaching as far as the spokes.
        ASSERT_EQ(united->polygons.size(), 1u);
        int64_t reach = 0;
        for (const Vertex& v : united->polygons[0].vertices()) reach = std::max<int64_t>(reach, std::abs(int64_t(v.x)));
        EXPECT_GT(double(reach), 0.9 * c.half_length);
        // Every edge passes the crossings of most of the other spokes.
        const uint64_t edges = 4 * uint64_t(c.spokes);
        EXPECT_GT(done.pixel_hits, edges * uint64_t(c.spokes) / 2);
        // Scanning a band across the cell's mean direction tested most of the cell's pixels for
        // each edge: hundreds of times the pixels the edges pass.
        EXPECT_LT(done.pixel_tests, 8 * done.pixel_hits + 256 * edges)
            << "hits " << done.pixel_hits << ", tests " << done.pixel_tests;
    }
}
