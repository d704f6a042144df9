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

// A run under a crossing limit: the fan's spokes cross one another some hundred thousand times;
// below that the union stops with nothing and says so, above it the answer is the one without a
// limit. Vertices are not crossings: two discs of 1,000 vertices whose outlines cross twice are
// united as ever under a limit of eight.
TEST(BooleanSnapWork, CrossingLimitStopsOnlyARunWithMoreCrossings) {
    auto disc = [](int32_t cx) {
        std::vector<Vertex> ring;
        for (int k = 0; k < 1000; ++k) {
            const double t = 2.0 * 3.141592653589793 * k / 1000.0;
            ring.push_back({cx + int32_t(std::lround(10000.0 * std::cos(t))), int32_t(std::lround(10000.0 * std::sin(t)))});
        }
        return Polygon(std::move(ring));
    };
    struct Case {
        const char* name;
        std::vector<Polygon> shapes;
        uint64_t most;
        bool exceeded;
    };
    for (const Case& c : {Case{"fan under a thousand", fan(240, 50000.0), 1000, true},
                          Case{"fan under ten million", fan(240, 50000.0), 10'000'000, false},
                          Case{"discs under eight", {disc(0), disc(5000)}, 8, false}}) {
        SCOPED_TRACE(c.name);
        const auto unlimited = boolean::union_(c.shapes);
        ASSERT_TRUE(unlimited.has_value());
        boolean_snap::CrossingLimit limit(c.most);
        const auto limited = boolean::union_(c.shapes);
        ASSERT_TRUE(limited.has_value());
        EXPECT_EQ(limit.exceeded(), c.exceeded);
        if (c.exceeded) {
            EXPECT_TRUE(limited->polygons.empty());
        } else {
            ASSERT_EQ(limited->polygons.size(), unlimited->polygons.size());
            for (size_t i = 0; i < limited->polygons.size(); ++i)
                EXPECT_EQ(limited->polygons[i].vertices(), unlimited->polygons[i].vertices());
        }
    }
}

TEST(BooleanSnapFill, PositiveFillKeepsOnlyWhatWindsAboveZero) {
    // A clockwise square winds -1 everywhere: its own union under the non-zero rule, nothing under
    // the positive one (the convex ring's shortcut must not turn it round). A ring crossing itself
    // into a bow tie keeps only its counter-clockwise lobe.
    using boolean_snap::Fill;
    using boolean_snap::Op;
    const boolean_snap::Contour cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const boolean_snap::Contour bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};  // the left lobe turns left
    auto run = [](const boolean_snap::Contour& c, Fill fill) {
        const boolean_snap::Contour* one = &c;
        return boolean_snap::run(std::span<const boolean_snap::Contour* const>(&one, 1), {}, Op::SelfUnion, fill);
    };
    ASSERT_EQ(run(cw, Fill::NonZero).size(), 1u);
    EXPECT_EQ(doubled_signed_area(run(cw, Fill::NonZero)[0].outer), 200);
    EXPECT_TRUE(run(cw, Fill::Positive).empty());
    ASSERT_EQ(run(bow, Fill::NonZero).size(), 2u);
    const auto lobe = run(bow, Fill::Positive);
    ASSERT_EQ(lobe.size(), 1u);
    EXPECT_EQ(doubled_signed_area(lobe[0].outer), 50);
    for (const Vertex& v : lobe[0].outer) EXPECT_LE(v.x, 5);
}
