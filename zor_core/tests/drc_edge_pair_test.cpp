#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/polygon.hpp"

using namespace zor_core::geo;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::edge_pair;

namespace {

Polygon rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Polygon reversed(const Polygon& p) {
    std::vector<Vertex> v(p.vertices().rbegin(), p.vertices().rend());
    return Polygon(std::move(v));
}

double area(const PolygonF64& p) { return std::fabs(p.signed_area()); }

struct Box {
    double x0, y0, x1, y1;
};

Box box(const PolygonF64& p) {
    Box b{1e300, 1e300, -1e300, -1e300};
    for (const Vector2& v : p.vertices()) {
        b.x0 = std::min(b.x0, v.x);
        b.y0 = std::min(b.y0, v.y);
        b.x1 = std::max(b.x1, v.x);
        b.y1 = std::max(b.y1, v.y);
    }
    return b;
}

EdgePairOptions opts(double d) { return {90.0, d, true}; }

// A 100 x 100 square with a square hole (lo..hi, clockwise) joined by a keyhole slit along y = 50.
Polygon frame(int32_t lo, int32_t hi) {
    return Polygon({{0, 0}, {100, 0}, {100, 50}, {hi, 50}, {hi, lo}, {lo, lo}, {lo, hi}, {hi, hi}, {hi, 50},
                    {100, 50}, {100, 100}, {0, 100}});
}

}  // namespace

TEST(EdgePairWidth, RectangleAgainstDistance) {
    const std::vector<Polygon> r = {rect(0, 0, 100, 10)};
    const auto at20 = check_internal_width(r, opts(20));
    ASSERT_EQ(at20.size(), 1u);
    EXPECT_DOUBLE_EQ(area(at20[0]), 1000.0);
    const Box b = box(at20[0]);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.x1, 100);
    EXPECT_EQ(b.y1, 10);
    // A width equal to the distance is no violation.
    EXPECT_TRUE(check_internal_width(r, opts(10)).empty());
    // Orientation of the input ring does not matter.
    const std::vector<Polygon> cw = {reversed(rect(0, 0, 100, 10))};
    const auto cw20 = check_internal_width(cw, opts(20));
    ASSERT_EQ(cw20.size(), 1u);
    EXPECT_DOUBLE_EQ(area(cw20[0]), 1000.0);
}

TEST(EdgePairWidth, NothingForZeroDistanceOrDegenerateRegions) {
    const std::vector<Polygon> r = {rect(0, 0, 100, 10), Polygon({{0, 0}, {5, 5}})};
    for (double d : {0.0, -5.0}) {
        EXPECT_TRUE(check_internal_width(r, opts(d)).empty());
        EXPECT_TRUE(check_external_spacing(r, opts(d)).empty());
        auto [n, s] = check_external_spacing_multi(r, opts(d));
        EXPECT_TRUE(n.empty());
        EXPECT_TRUE(s.empty());
        EXPECT_TRUE(check_internal_width_per_edge(r, opts(d)).empty());
    }
    EXPECT_TRUE(check_internal_width(std::vector<Polygon>{Polygon({{0, 0}, {5, 5}})}, opts(20)).empty());
}

TEST(EdgePairWidth, SharpCornerGivesTipRibbonRightAnglesDoNot) {
    // Wide everywhere except the 30-degree-ish tip at (1000, 100).
    const std::vector<Polygon> spike = {Polygon({{0, 0}, {1000, 100}, {0, 200}})};
    const auto found = check_internal_width(spike, opts(50));
    ASSERT_FALSE(found.empty());
    bool tip = false;
    for (const auto& p : found) tip = tip || box(p).x1 >= 999.0;
    EXPECT_TRUE(tip);
    // A big square: right-angled corners never produce ribbons.
    EXPECT_TRUE(check_internal_width(std::vector<Polygon>{rect(0, 0, 500, 500)}, opts(50)).empty());
    // Without an angle limit the corner is never tested.
    EdgePairOptions no_angle{std::nullopt, 50.0, true};
    const auto plain = check_internal_width(spike, no_angle);
    double with_angle = 0, without = 0;
    for (const auto& p : found) with_angle += area(p);
    for (const auto& p : plain) without += area(p);
    EXPECT_LE(without, with_angle);
}

TEST(EdgePairSpacing, GapBetweenSquares) {
    const std::vector<Polygon> r = {rect(0, 0, 10, 10), rect(15, 0, 25, 10)};
    auto [notches, spacing] = check_external_spacing_multi(r, opts(10));
    EXPECT_TRUE(notches.empty());
    ASSERT_EQ(spacing.size(), 1u);
    EXPECT_DOUBLE_EQ(area(spacing[0]), 50.0);
    const Box b = box(spacing[0]);
    EXPECT_EQ(b.x0, 10);
    EXPECT_EQ(b.x1, 15);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.y1, 10);
    // Each region alone has no gaps.
    EXPECT_TRUE(check_external_spacing(r, opts(10)).empty());
}

TEST(EdgePairSpacing, CornerContactIsOneDiamond) {
    const std::vector<Polygon> r = {rect(0, 0, 10, 10), rect(10, 10, 20, 20)};
    auto [notches, spacing] = check_external_spacing_multi(r, opts(5));
    EXPECT_TRUE(notches.empty());
    ASSERT_EQ(spacing.size(), 1u);
    EXPECT_DOUBLE_EQ(area(spacing[0]), 2.0);
    const Box b = box(spacing[0]);
    EXPECT_EQ(b.x0, 9);
    EXPECT_EQ(b.x1, 11);
    EXPECT_EQ(b.y0, 9);
    EXPECT_EQ(b.y1, 11);
}

TEST(EdgePairWidth, SelfTouchingVertexGivesMarker) {
    // Two squares joined at (10, 10) in one ring, both wider than the distance.
    const std::vector<Polygon> r = {
        Polygon({{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}})};
    const auto found = check_internal_width(r, opts(5));
    bool diamond = false;
    for (const auto& p : found) {
        const Box b = box(p);
        diamond = diamond || (b.x0 <= 9 && b.x1 >= 11 && b.y0 <= 9 && b.y1 >= 11);
    }
    EXPECT_TRUE(diamond);
}

TEST(EdgePairWidth, NeckBetweenReflexCornersOnADiagonalIsReported) {
    // Reflex corners (6880, 770) and (6810, 840) lie 70·√2 ≈ 99 apart across the metal. The
    // ribbons between their edges are thinner than a unit and must survive being united.
    const std::vector<Polygon> r = {Polygon({{6880, 280}, {6880, 770}, {7250, 770}, {7250, 900}, {6810, 900},
                                             {6810, 840}, {6380, 830}, {6380, 1270}, {5820, 1270}, {5820, 770},
                                             {6600, 280}})};
    for (const Polygon& region : {r[0], reversed(r[0])}) {
        const auto found = check_internal_width(std::vector<Polygon>{region}, opts(100));
        ASSERT_EQ(found.size(), 1u);
        const Box b = box(found[0]);
        EXPECT_TRUE(b.x0 <= 6810 && b.x1 >= 6880 && b.y0 <= 770 && b.y1 >= 840);
        EXPECT_TRUE(b.x0 >= 6800 && b.x1 <= 6890 && b.y0 >= 760 && b.y1 <= 850);
        EXPECT_GT(area(found[0]), 1.0);
    }
    // One unit wider the neck passes.
    const std::vector<Polygon> wide = {Polygon({{6880, 280}, {6880, 770}, {7250, 770}, {7250, 900}, {6809, 900},
                                                {6809, 841}, {6380, 830}, {6380, 1270}, {5820, 1270}, {5820, 770},
                                                {6600, 280}})};
    EXPECT_TRUE(check_internal_width(wide, opts(100)).empty());
}

TEST(EdgePairKeyhole, SlitEdgesNeverReport) {
    // Frame 30 wide everywhere: wider than 20, so nothing at all (the slit is not an edge).
    const std::vector<Polygon> wide = {frame(30, 70)};
    EXPECT_TRUE(check_internal_width(wide, opts(20)).empty());
    EXPECT_TRUE(check_external_spacing(wide, opts(20)).empty());
    // A frame 10 wide is too narrow in internal mode: its whole area is found.
    const std::vector<Polygon> thin = {frame(10, 90)};
    double found = 0;
    for (const auto& p : check_internal_width(thin, opts(20))) found += area(p);
    EXPECT_DOUBLE_EQ(found, 100.0 * 100.0 - 80.0 * 80.0);
    // A hole 10 across is a notch in external mode.
    const std::vector<Polygon> small_hole = {frame(45, 55)};
    const auto notch = check_external_spacing(small_hole, opts(20));
    ASSERT_EQ(notch.size(), 1u);
    EXPECT_DOUBLE_EQ(area(notch[0]), 100.0);
}

TEST(EdgePairFocus, FarFocusFindsNothingNearFocusFindsAll) {
    const std::vector<Polygon> r = {rect(0, 0, 100, 10)};
    const std::vector<EdgeBox> far = {{10000, 10000, 10010, 10010}};
    EXPECT_TRUE(check_internal_width_focused(r, opts(20), far).empty());
    const std::vector<EdgeBox> near = {{40, 0, 60, 10}};
    const auto found = check_internal_width_focused(r, opts(20), near);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(area(found[0]), 1000.0);
}

TEST(EdgePairFocus, AFocusedSweepListsOnlyThePairsNearItsFocus) {
    // A strip 25 wide whose lower side climbs a unit every ten along 4,000, as a fine staircase
    // draws a slanted wire: under a width of 30 each edge faces dozens across. A focus at one end
    // finds the findings a full sweep finds there, in the same order, and lists (and counts against
    // its budget) only the pairs with an edge near it, not every edge's neighbours.
    std::vector<Vertex> ring;
    for (int32_t x = 0; x < 4000; x += 10) {
        ring.push_back({x, x / 10});
        ring.push_back({x + 10, x / 10});
    }
    ring.push_back({4000, 425});
    ring.push_back({0, 25});
    const std::vector<Polygon> strip = {Polygon(ring)};
    auto swept = [&](const zor_core::geo::EdgeGrid* focus) {
        PairBudget budget{uint64_t(1) << 40, uint64_t(1) << 40};
        auto found = collect_region_ribbons(strip, opts(30), false, focus, &budget);
        return std::pair(std::move(found), budget.pairs);
    };
    const auto [all, all_pairs] = swept(nullptr);
    const std::vector<EdgeBox> end = {{0, 0, 60, 30}};
    const auto grid = zor_core::geo::EdgeGrid::cover(end, 30.0);
    const auto [near, near_pairs] = swept(&grid);
    ASSERT_GT(all.size(), 500u);
    ASSERT_FALSE(near.empty());
    // In the same order as in the full sweep.
    size_t at = 0;
    for (const PolygonF64& r : near) {
        while (at < all.size() && all[at].vertices() != r.vertices()) ++at;
        ASSERT_LT(at, all.size()) << "a finding the full sweep does not make, or out of its order";
        ++at;
    }
    size_t inside = 0;
    for (const PolygonF64& r : all) {
        const Box b = box(r);
        if (b.x1 > 40) continue;
        ++inside;
        const auto same = [&](const PolygonF64& q) { return q.vertices() == r.vertices(); };
        EXPECT_TRUE(std::any_of(near.begin(), near.end(), same));
    }
    EXPECT_GT(inside, 0u);
    EXPECT_LT(near_pairs * 5, all_pairs);
}

TEST(EdgePairWidth, PerEdgeKeepsRawRibbons) {
    const std::vector<Polygon> r = {rect(0, 0, 100, 10)};
    const auto raw = check_internal_width_per_edge(r, opts(20));
    // The two long edges face each other once; short edges are 10 apart... across 100 they do not.
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].size(), 4u);
}

TEST(EdgePairNearInterval, Cases) {
    // B parallel above A, 5 away, facing it from the left side.
    auto i = near_interval(10, {0, 0}, {10, 0}, {10, 5}, {0, 5}, 1.0);
    ASSERT_TRUE(i.has_value());
    EXPECT_DOUBLE_EQ(i->first, 0.0);
    EXPECT_DOUBLE_EQ(i->second, 1.0);
    // On the other side nothing.
    EXPECT_FALSE(near_interval(10, {0, 0}, {10, 0}, {10, 5}, {0, 5}, -1.0).has_value());
    // Too far.
    EXPECT_FALSE(near_interval(4, {0, 0}, {10, 0}, {10, 5}, {0, 5}, 1.0).has_value());
    // Zero-length segments give none.
    EXPECT_FALSE(near_interval(10, {0, 0}, {0, 0}, {10, 5}, {0, 5}, 1.0).has_value());
    EXPECT_FALSE(near_interval(10, {0, 0}, {10, 0}, {3, 5}, {3, 5}, 1.0).has_value());
    // Half of B overhangs A beyond the disc around A's end: only the near part counts.
    auto h = near_interval(6, {0, 0}, {10, 0}, {20, 5}, {0, 5}, 1.0);
    ASSERT_TRUE(h.has_value());
    EXPECT_GT(h->first, 0.0);
    EXPECT_DOUBLE_EQ(h->second, 1.0);
}

TEST(EdgePairUnion, SmallRibbonsDropped) {
    const std::vector<PolygonF64> ribbons = {
        PolygonF64({{0, 0}, {1, 0}, {1, 1}, {0, 1}}),      // area 1: dropped
        PolygonF64({{10, 0}, {12, 0}, {12, 2}, {10, 2}}),  // area 4: kept
    };
    const auto u = union_ribbons(ribbons);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_DOUBLE_EQ(area(u[0]), 4.0);
    EXPECT_TRUE(union_ribbons({}).empty());
}

TEST(EdgePairRingView, ClockwiseIsReversedCounterClockwiseBorrowed) {
    const Polygon ccw = rect(0, 0, 10, 10);
    const RingView a = ensure_ccw(ccw.vertices());
    EXPECT_FALSE(a.is_owned());
    EXPECT_EQ(a.vertices().data(), ccw.vertices().data());
    const Polygon cw = reversed(ccw);
    const RingView b = ensure_ccw(cw.vertices());
    ASSERT_TRUE(b.is_owned());
    EXPECT_EQ(b.vertices().back(), cw.vertices().front());
    const RingView c = b;  // a copy keeps its own storage
    EXPECT_NE(c.vertices().data(), b.vertices().data());
    EXPECT_TRUE(std::equal(c.vertices().begin(), c.vertices().end(), b.vertices().begin()));
}

TEST(EdgePairUnion, MarkerInsideClockwiseRibbonStaysMaterial) {
    // A clockwise gap ribbon (as the external sweep draws them) and a counter-clockwise corner
    // marker inside it: the union is the ribbon, without a hole where the marker lies.
    const std::vector<PolygonF64> ribbons = {
        PolygonF64({{0, 0}, {0, 10}, {20, 10}, {20, 0}}),
        PolygonF64({{9, 5}, {10, 4}, {11, 5}, {10, 6}}),
    };
    const auto u = union_ribbons(ribbons);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_DOUBLE_EQ(area(u[0]), 200.0);
}

namespace {

// A regular polygon of n vertices, counter-clockwise; a star when `dent` pulls every other vertex in.
Polygon disc(int32_t cx, int32_t cy, double r, int n, double dent = 1.0) {
    std::vector<Vertex> v;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * 3.141592653589793 * i / n, rr = i % 2 ? r * dent : r;
        v.push_back({int32_t(std::lround(cx + rr * std::cos(t))), int32_t(std::lround(cy + rr * std::sin(t)))});
    }
    return Polygon(std::move(v));
}

struct SweepRun {
    std::vector<PolygonF64> same, cross;
    uint64_t tested = 0;
};

// One sweep over the rings; `indexed` runs it under an unlimited budget, which keeps the plain box
// index, so that both ways of finding candidates can be set side by side.
SweepRun run_sweep(const std::vector<Polygon>& rings, double distance, bool external, bool indexed) {
    std::vector<RingView> views;
    for (const Polygon& p : rings) views.push_back(ensure_ccw(p.vertices()));
    SweepRun r;
    PairBudget unlimited{UINT64_MAX - 1, UINT64_MAX - 1};
    sweep(views, opts(distance), external, r.same, r.cross, nullptr, SIZE_MAX, indexed ? &unlimited : nullptr,
          &r.tested);
    return r;
}

}  // namespace

// At a distance beyond the whole layer every edge is a box candidate of every other. On a convex
// outline no edge lies outside another's line, so no pair can face across the outside: the sweep
// must not test a number of pairs that grows with the square of the edges.
TEST(EdgePairSweep, HugeDistanceOnAConvexOutlineTestsFewPairs) {
    const std::vector<Polygon> one = {disc(0, 0, 1.0e6, 4000)};
    for (const double distance : {1.0e7, 2147483647.0}) {
        const SweepRun r = run_sweep(one, distance, true, false);
        EXPECT_TRUE(r.same.empty());
        EXPECT_LT(r.tested, uint64_t(64) * 4000) << distance;  // all pairs: 8 million
    }
}

// Whatever way the candidates are found, the findings and their order are those of the plain index.
TEST(EdgePairSweep, SkippingPairsBehindAnEdgeKeepsEveryFinding) {
    struct Case {
        const char* name;
        std::vector<Polygon> rings;
        double distance;
        bool external;
    };
    std::vector<Vertex> comb;
    for (int32_t i = 0; i < 40; ++i) {
        comb.push_back({i * 100, 0});
        comb.push_back({i * 100 + 50, 0});
        comb.push_back({i * 100 + 50, 1000});
        comb.push_back({i * 100 + 90, 1000});
    }
    comb.push_back({4000, 0});
    comb.push_back({4000, -200});
    comb.push_back({0, -200});
    std::reverse(comb.begin(), comb.end());
    const std::vector<Case> cases = {
        {"star notches", {disc(0, 0, 10000, 400, 0.6)}, 1.0e9, true},
        {"star width", {disc(0, 0, 10000, 200, 0.6)}, 1.0e9, false},
        {"comb notches", {Polygon(comb)}, 3000, true},
        {"comb width", {Polygon(comb)}, 1.0e6, false},
        {"discs apart and overlapping", {disc(0, 0, 5000, 300), disc(12000, 0, 5000, 300), disc(3000, 4000, 4000, 200)},
         1.0e8, true},
        {"huge coordinates", {disc(0, 0, 2.0e9, 300, 0.5), disc(-2000000000, -2000000000, 1.0e6, 100)}, 2147483647.0,
         true},
    };
    for (const Case& c : cases) {
        const SweepRun indexed = run_sweep(c.rings, c.distance, c.external, true);
        const SweepRun sided = run_sweep(c.rings, c.distance, c.external, false);
        EXPECT_FALSE(indexed.same.empty() && indexed.cross.empty()) << c.name;
        EXPECT_EQ(sided.same, indexed.same) << c.name;
        EXPECT_EQ(sided.cross, indexed.cross) << c.name;
    }
}

namespace {

// `n` squares of side `side` at a pitch of `pitch`, 100 to a row.
std::vector<Polygon> squares(int n, int32_t side, int32_t pitch, int32_t x0 = 0) {
    std::vector<Polygon> out;
    for (int i = 0; i < n; ++i) {
        const int32_t x = x0 + (i % 100) * pitch, y = (i / 100) * pitch;
        out.push_back(rect(x, y, x + side, y + side));
    }
    return out;
}

// Runs `f` with the calling thread held to one core, so that the sweeps it starts run their blocks
// one after another, then gives the thread its cores back.
template <class F>
auto on_one_core(F&& f) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    auto out = f();
    sched_setaffinity(0, sizeof all, &all);
    return out;
}

}  // namespace

// The ribbons a check may hold grow with the edges it has swept. Squares narrower than the width
// hold two each (half a ribbon an edge) and squares crowded under a spacing a few an edge: both
// pass at a bound of one or eight an edge however many there are, with every finding of a sweep
// without bound, where a bound that ignores the edges refuses them once they outnumber it.
TEST(EdgePairBound, PairsGrowingWithTheEdgesPassAtAnySize) {
    const EdgePairOptions o = EdgePairOptions::for_threshold(100);
    const auto isolated = squares(5000, 50, 1000);
    const auto width = collect_region_ribbons_bounded(isolated, o, false, nullptr, 1000, nullptr, 1);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->size(), 10000u);
    EXPECT_FALSE(collect_region_ribbons_bounded(isolated, o, false, nullptr, 1000, nullptr, 0));

    // 20,000 edges in one sweep: its blocks run on several cores.
    const auto crowded = squares(5000, 50, 90);
    const auto all = check_external_spacing_multi_bounded(crowded, o, SIZE_MAX);
    ASSERT_TRUE(all);
    ASSERT_FALSE(all->second.empty());
    const auto spacing = check_external_spacing_multi_bounded(crowded, o, 1000, nullptr, 8);
    ASSERT_TRUE(spacing);
    EXPECT_EQ(spacing->second, all->second);
    EXPECT_FALSE(check_external_spacing_multi_bounded(crowded, o, 1000, nullptr, 0));
}

// A spacing far beyond the layer makes every edge face nearly every other: the sweep stops once the
// edges it has swept hold more than they may, having tested a small part of the pairs.
TEST(EdgePairBound, PairsGrowingWithTheSquareOfTheEdgesStopSoon) {
    const auto layer = squares(5000, 10, 20);
    std::vector<RingView> views;
    for (const Polygon& p : layer) views.push_back(ensure_ccw(p.vertices()));
    std::vector<PolygonF64> same, cross;
    uint64_t tested = 0;
    EXPECT_FALSE(sweep(views, EdgePairOptions::for_threshold(1000000), true, same, cross, nullptr, 1000, nullptr,
                       &tested, 8));
    EXPECT_LT(tested, uint64_t(20000) * 20000 / 20);  // all pairs: 2·10^8
}

// Whether a sweep is refused is decided at the end of each block in order, whichever core swept
// which block when: held to one core or run on all, the answer is the same at every bound, including
// those a few ribbons either side of where it turns.
TEST(EdgePairBound, AnswerIsTheSameOnOneCoreOrMany) {
    // A crowd of squares before a long run of isolated ones: the pairs lie in the first blocks, and
    // with an allowance for each edge swept the sweep turns on what those blocks hold.
    std::vector<Polygon> layer = squares(1500, 50, 90);
    for (const Polygon& p : squares(6000, 50, 1000, 200000)) layer.push_back(p);
    std::vector<RingView> views;
    for (const Polygon& p : layer) views.push_back(ensure_ccw(p.vertices()));
    auto passes = [&](size_t most, size_t per_edge) {
        std::vector<PolygonF64> same, cross;
        return sweep(views, EdgePairOptions::for_threshold(100), true, same, cross, nullptr, most, nullptr, nullptr,
                     per_edge);
    };
    for (const size_t per_edge : {size_t(0), size_t(1)}) {
        // The bound at which the crowd just fits, found on one core.
        size_t lo = 0, hi = 1 << 24;
        while (lo + 1 < hi) {
            const size_t mid = (lo + hi) / 2;
            (on_one_core([&] { return passes(mid, per_edge); }) ? hi : lo) = mid;
        }
        ASSERT_GT(hi, 1000u);
        for (size_t most = hi - 3; most <= hi + 3; ++most)
            EXPECT_EQ(passes(most, per_edge), most >= hi) << per_edge << " " << most;
    }
}
