// The merge of width ribbons into violation regions: a crowded set (thousands of ribbons across a
// neck between two unit staircases) comes out as the same material as one union of all of them,
// and an ordinary set comes out exactly as one union gives it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/polygon.hpp"

using namespace zor_core::geo;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::edge_pair;

namespace {

// The ribbons as the merge sees them: rounded, counter-clockwise, united in one engine call.
std::vector<Polygon> one_union(const std::vector<PolygonF64>& ribbons) {
    std::vector<Polygon> polys;
    for (const PolygonF64& r : ribbons) {
        std::vector<Vertex> c = r.to_vertex_list();
        if (c.size() < 3) continue;
        Polygon p(c);
        if (p.signed_area() < 0) std::reverse(c.begin(), c.end());
        polys.emplace_back(std::move(c));
    }
    auto united = boolean::union_(polys);
    EXPECT_TRUE(united);
    std::vector<Polygon> out;
    if (!united) return out;
    for (Polygon& p : united->polygons)
        if (std::fabs(p.signed_area()) > 1.0) out.push_back(std::move(p));
    return out;
}

std::vector<Polygon> to_int(const std::vector<PolygonF64>& ps) {
    std::vector<Polygon> out;
    for (const PolygonF64& p : ps) out.emplace_back(p.to_vertex_list());
    return out;
}

double area(const std::vector<Polygon>& ps) {
    double a = 0;
    for (const Polygon& p : ps) a += std::fabs(p.signed_area());
    return a;
}

// A neck between two diagonal staircases of unit steps, `gap` apart vertically.
Polygon staircase_neck(int steps, int gap) {
    std::vector<Vertex> v;
    for (int i = 0; i < steps; ++i) {
        v.push_back({i, i});
        v.push_back({i + 1, i});
    }
    v.push_back({steps, steps});
    for (int i = steps; i > 0; --i) {
        v.push_back({i, i + gap});
        v.push_back({i - 1, i + gap});
    }
    v.push_back({0, gap});
    return Polygon(v);
}

}  // namespace

TEST(RibbonMerge, CrowdedRibbonsGiveTheMaterialOfOneUnion) {
    const std::vector<Polygon> neck{staircase_neck(48, 12)};
    auto raw = collect_region_ribbons(neck, EdgePairOptions{90.0, 20.0, true}, false);
    ASSERT_GT(raw.size(), 1000u);
    // A ribbon far longer than the others, reaching into the crowd: one region with it.
    raw.push_back(PolygonF64({{20, 10}, {20000, 10}, {20000, 14}, {20, 14}}));
    // And one apart from everything.
    raw.push_back(PolygonF64({{0, 1000}, {20000, 1000}, {20000, 1004}, {0, 1004}}));
    const auto got = to_int(union_ribbons(raw));
    const auto want = one_union(raw);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size(), want.size());
    // Each union rounds its own crossings: the outlines may differ by rounding, never by more.
    const auto x = boolean::xor_(got, want);
    ASSERT_TRUE(x);
    const double differ = area(x->polygons);
    EXPECT_LT(differ, 0.01 * area(want)) << differ << " of " << area(want);
}

TEST(RibbonMerge, OrdinaryRibbonsComeOutAsOneUnionGivesThem) {
    // A sine waveguide 6 wide under a width of 10: ribbons all along it, few over any point.
    std::vector<Vertex> lo, hi;
    for (int i = 0; i <= 200; ++i) {
        const double x = 10.0 * i, y = 300.0 * std::sin(i / 20.0);
        lo.push_back({int32_t(std::lround(x)), int32_t(std::lround(y))});
        hi.push_back({int32_t(std::lround(x)), int32_t(std::lround(y + 6))});
    }
    std::vector<Vertex> ring(lo);
    ring.insert(ring.end(), hi.rbegin(), hi.rend());
    const std::vector<Polygon> guide{Polygon(ring)};
    const auto raw = collect_region_ribbons(guide, EdgePairOptions{90.0, 10.0, true}, false);
    ASSERT_GT(raw.size(), 300u);
    EXPECT_EQ(to_int(union_ribbons(raw)), one_union(raw));
}

TEST(RibbonMerge, LongRibbonsAmongSmallRegionsDoNotWalkEveryCell) {
    // A notch far beyond the features makes every ribbon span the shape, while the united regions
    // include many small ones: the cells of the search for lost ribbons are then far smaller than
    // the long ribbons, which must not each visit every cell of the large region.
    std::vector<PolygonF64> raw;
    raw.push_back(PolygonF64({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
    for (int i = 0; i < 99; ++i) {
        const double x = 20.0 * i;
        raw.push_back(PolygonF64({{x, -100}, {x + 2, -100}, {x + 2, -98}, {x, -98}}));
    }
    // Diagonal slivers across the square, inside it: material of the square, lost nowhere.
    for (int i = 0; i < 100; ++i)
        raw.push_back(PolygonF64({{0, 0}, {1000, 1000.0 - 4 - i}, {1000, 1000}, {996.0 - i, 1000}}));
    UnionStats stats;
    const auto got = to_int(union_ribbons(raw, &stats));
    // The square and the small ones, and no sliver given back as lost.
    ASSERT_EQ(got.size(), 100u);
    const auto x = boolean::xor_(got, one_union(raw));
    ASSERT_TRUE(x);
    EXPECT_EQ(area(x->polygons), 0.0);
    EXPECT_LE(stats.region_probes, uint64_t(raw.size()) * got.size());
}

TEST(RibbonMerge, CrossingCrowdIsChargedAndStopsOnceItsBudgetIsSpent) {
    // Long ribbons crossing each other (a notch far beyond the features): the crowd is merged as a
    // tree whose unions add a corner at every crossing. With a budget those are charged level by
    // level, and a budget they exceed stops the merge with nothing; ribbons that merely overlap
    // (the staircase) add none.
    std::vector<PolygonF64> raw;
    for (int i = 0; i < 60; ++i) {
        const double a = 10.0 * i;
        if (i % 2 == 0)
            raw.push_back(PolygonF64({{0, a}, {600, a}, {600, a + 2}, {0, a + 2}}));
        else
            raw.push_back(PolygonF64({{a, 0}, {a + 2, 0}, {a + 2, 600}, {a, 600}}));
    }
    const auto unbounded = to_int(union_ribbons(raw));
    ASSERT_FALSE(unbounded.empty());

    PairBudget ample{UINT64_MAX, UINT64_MAX};
    EXPECT_EQ(to_int(union_ribbons(raw, nullptr, &ample)), unbounded);
    EXPECT_GT(ample.outline, 1000u);
    EXPECT_FALSE(ample.spent());

    PairBudget tight{UINT64_MAX, UINT64_MAX};
    tight.outline_limit = ample.outline / 4;
    EXPECT_TRUE(union_ribbons(raw, nullptr, &tight).empty());
    EXPECT_TRUE(tight.spent());
    EXPECT_LT(tight.outline, ample.outline);

    const std::vector<Polygon> neck{staircase_neck(48, 12)};
    const auto overlapping = collect_region_ribbons(neck, EdgePairOptions{90.0, 20.0, true}, false);
    PairBudget none{UINT64_MAX, UINT64_MAX};
    none.outline_limit = 0;
    EXPECT_EQ(to_int(union_ribbons(overlapping, nullptr, &none)), to_int(union_ribbons(overlapping)));
    EXPECT_FALSE(none.spent());
}

TEST(RibbonMerge, UnionsThatTestTooManyPairsStopWithinTheirBudget) {
    // Thin ribbons spanning the whole square at many angles, as a notch far beyond a star finds
    // them: every one crosses every other, so the unions test pairs by the million while their
    // results (a mesh whose crossings lie inside) say little of it. The pairs the engine tested are
    // counted, and a budget they pass stops the merge mid-union with nothing.
    std::vector<PolygonF64> raw;
    constexpr int kRibbons = 600;
    for (int i = 0; i < kRibbons; ++i) {
        const double t = M_PI * i / kRibbons;
        const double cx = 50000 + 40000 * std::cos(t), cy = 50000 + 40000 * std::sin(t);
        const double ex = 100000 - cx, ey = 100000 - cy;
        const double nx = -(ey - cy), ny = ex - cx, len = std::hypot(nx, ny);
        const double ox = 2 * nx / len, oy = 2 * ny / len;
        raw.push_back(PolygonF64({{cx, cy}, {ex, ey}, {ex + ox, ey + oy}, {cx + ox, cy + oy}}));
    }
    const auto unbounded = to_int(union_ribbons(raw));
    ASSERT_FALSE(unbounded.empty());

    PairBudget ample{UINT64_MAX, UINT64_MAX};
    EXPECT_EQ(to_int(union_ribbons(raw, nullptr, &ample)), unbounded);
    ASSERT_GT(ample.union_tests, 2000000u);
    EXPECT_FALSE(ample.spent());

    PairBudget tight{UINT64_MAX, UINT64_MAX};
    tight.union_limit = ample.union_tests / 16;
    EXPECT_TRUE(union_ribbons(raw, nullptr, &tight).empty());
    EXPECT_TRUE(tight.spent());
    // The unions stop soon after the limit, not at the end of their level.
    EXPECT_LT(tight.union_tests, ample.union_tests / 4);
}

TEST(RibbonMerge, UnionsCountTheEdgesThroughEachCrossingAsWorkToo) {
    // A lattice of thin slanted strips, every row crossing every column: few candidate pairs to test, but
    // 4 crossings for each of the n² meetings, each cutting both its edges into pieces that are
    // then sorted, swept and traced. Those cuts carried most of the time of crowded ribbon unions
    // and were not counted; each is worth 16 tests.
    constexpr int n = 40;
    std::vector<PolygonF64> raw;
    for (int i = 0; i < n; ++i) {
        const double a = 1000.0 * i + 500.0;
        raw.push_back(PolygonF64({{0, a}, {50000, a + 100}, {50000, a + 103}, {0, a + 3}}));
        raw.push_back(PolygonF64({{a, 0}, {a + 3, 0}, {a + 103, 50000}, {a + 100, 50000}}));
    }
    PairBudget counted{UINT64_MAX, UINT64_MAX};
    EXPECT_EQ(to_int(union_ribbons(raw, nullptr, &counted)), to_int(union_ribbons(raw)));
    // A test for each of the 4·n² crossings, and two edges through each, 16 tests an edge.
    EXPECT_GE(counted.union_tests, uint64_t(4 * n * n + 16 * 2 * 4 * n * n));
}

TEST(RibbonMerge, SweepsCountTheEdgesTheyIndex) {
    // A check's sweep finds the slits, sorts and files every edge of its outline before it tests
    // any pair: an outline of hundreds of thousands of vertices at a small distance tests about
    // one pair an edge, and its scan is counted by the edges. A keyhole's slit is no edge.
    const std::vector<Polygon> region{staircase_neck(48, 12)};
    const size_t vertices = region[0].size();
    PairBudget budget{UINT64_MAX, UINT64_MAX};
    check_external_spacing_multi(region, EdgePairOptions{90.0, 1.0, true}, &budget);
    EXPECT_EQ(budget.edges, vertices);
    const std::vector<Polygon> keyholed{Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 50}, {40, 50},
                                                 {40, 60}, {60, 60}, {60, 40}, {40, 40}, {40, 50}, {0, 50}})};
    PairBudget slit{UINT64_MAX, UINT64_MAX};
    check_internal_width(keyholed, EdgePairOptions{90.0, 5.0, true}, &slit);
    EXPECT_EQ(slit.edges, 10u);
}
