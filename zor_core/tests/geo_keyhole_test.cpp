// Keyhole rings: joining holes by slits, finding slit edges, splitting float rings again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"

using namespace zor_core::geo;

namespace zor_core::geo {
void PrintTo(const Vertex& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
}  // namespace zor_core::geo
using keyhole::find_slit_edges;
using keyhole::find_slit_edges_f64;
using keyhole::join_with_keyholes;
using keyhole::split_keyhole_f64;
using Ring = std::vector<Vertex>;
using PairList = std::vector<std::pair<size_t, size_t>>;

namespace {

const Ring kSquare10{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Ring kHole46{{4, 4}, {4, 6}, {6, 6}, {6, 4}};  // clockwise
const Ring kJoined{{0, 0}, {10, 0}, {10, 10}, {6, 6}, {6, 4}, {4, 4}, {4, 6}, {6, 6}, {10, 10}, {0, 10}};

std::vector<Vector2> to_f64(const Ring& r) {
    std::vector<Vector2> out;
    for (const Vertex& v : r) out.push_back(Vector2::from(v));
    return out;
}

uint64_t failing_hole(const zor_core::expected<Ring, KeyholeError>& r) {
    return std::get<KeyholeError::HoleNotInsideOuter>(r.error().kind).hole_index;
}

}  // namespace

TEST(KeyholeJoin, WorkedExampleBridgesToNearerEndOfVerticalEdge) {
    auto r = join_with_keyholes(kSquare10, {kHole46});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, kJoined);
    EXPECT_EQ(Polygon(*r).signed_area(), 96.0);
}

TEST(KeyholeJoin, OuterUnchangedWithoutQualifyingHoles) {
    const std::vector<std::vector<Ring>> cases = {
        {},
        {{{1, 1}, {2, 2}}},                          // two vertices
        {{{1, 1}, {2, 2}, {3, 3}}},                  // zero area
        {{{1, 1}, {2, 1}, {1, 1}, {2, 1}}},          // zero area, repeated points
    };
    for (const auto& holes : cases) {
        auto r = join_with_keyholes(kSquare10, holes);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, kSquare10);
    }
}

TEST(KeyholeJoin, EmptyOuter) {
    auto none = join_with_keyholes({}, {{{1, 1}, {2, 2}}});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    auto fail = join_with_keyholes({}, {{{1, 1}, {2, 2}}, kHole46});
    ASSERT_FALSE(fail.has_value());
    EXPECT_EQ(failing_hole(fail), 1u);
    EXPECT_EQ(fail.error().code(), "geo::keyhole::hole_not_inside_outer");
}

TEST(KeyholeJoin, HoleRightOfOuterFailsLeftOfOuterIsJoined) {
    const Ring right{{20, 4}, {20, 6}, {22, 6}, {22, 4}};
    auto fail = join_with_keyholes(kSquare10, {kHole46, right});
    ASSERT_FALSE(fail.has_value());
    EXPECT_EQ(failing_hole(fail), 1u);

    const Ring left{{-5, 4}, {-5, 6}, {-3, 6}, {-3, 4}};
    auto ok = join_with_keyholes(kSquare10, {left});
    ASSERT_TRUE(ok.has_value());
    const Ring expect{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-3, 6}, {-3, 4}, {-5, 4}, {-5, 6}, {-3, 6}, {0, 10}};
    EXPECT_EQ(*ok, expect);
}

TEST(KeyholeJoin, HolesWithEqualXJoinGreaterYFirst) {
    const Ring outer{{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    const Ring low{{2, 2}, {2, 4}, {4, 4}, {4, 2}};
    const Ring high{{2, 10}, {2, 12}, {4, 12}, {4, 10}};
    const Ring expect{{0, 0}, {20, 0}, {4, 4}, {4, 2}, {2, 2}, {2, 4}, {4, 4}, {20, 0}, {20, 20},
                      {4, 12}, {4, 10}, {2, 10}, {2, 12}, {4, 12}, {20, 20}, {0, 20}};
    auto r = join_with_keyholes(outer, {low, high});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, expect);
    EXPECT_EQ(Polygon(*r).signed_area(), 400.0 - 8.0);
}

TEST(KeyholeJoin, VertexOnRayWinsOverEdgeCrossingAtSameX) {
    // The edge (15,0)-(5,10) crosses y = 5 at x = 10, where the ring also has the vertex (10,5).
    const Ring outer{{0, 0}, {15, 0}, {5, 10}, {10, 5}, {0, 10}};
    const Ring hole{{1, 4}, {1, 5}, {2, 5}, {2, 4}};
    auto r = join_with_keyholes(outer, {hole});
    ASSERT_TRUE(r.has_value());
    const Ring expect{{0, 0}, {15, 0}, {5, 10}, {10, 5}, {2, 5}, {2, 4}, {1, 4}, {1, 5}, {2, 5}, {10, 5}, {0, 10}};
    EXPECT_EQ(*r, expect);
}

TEST(KeyholeJoin, ReflexVertexInsideBridgeTriangleBecomesTarget) {
    const Ring hole{{3, 4}, {3, 5}, {4, 5}, {4, 4}};
    // One reflex vertex (12,3) below the ray: it hides the edge end (20,0).
    const Ring one{{0, 0}, {10, 0}, {12, 3}, {14, 0}, {20, 0}, {16, 20}, {0, 20}};
    auto r1 = join_with_keyholes(one, {hole});
    ASSERT_TRUE(r1.has_value());
    const Ring e1{{0, 0}, {10, 0}, {12, 3}, {4, 5}, {4, 4}, {3, 4}, {3, 5}, {4, 5}, {12, 3}, {14, 0}, {20, 0}, {16, 20}, {0, 20}};
    EXPECT_EQ(*r1, e1);
    // Two reflex vertices on one line from M: the nearer one wins.
    const Ring two{{0, 0}, {6, 0}, {8, 4}, {9, 0}, {10, 0}, {12, 3}, {14, 0}, {20, 0}, {16, 20}, {0, 20}};
    auto r2 = join_with_keyholes(two, {hole});
    ASSERT_TRUE(r2.has_value());
    ASSERT_GE(r2->size(), 4u);
    EXPECT_EQ((*r2)[2], (Vertex{8, 4}));
    EXPECT_EQ((*r2)[3], (Vertex{4, 5}));
}

TEST(KeyholeJoin, SecondHoleMayBridgeThroughFirstSlit) {
    // Two holes side by side on one row: the left one bridges to the right one's ring.
    const Ring a{{6, 4}, {6, 6}, {8, 6}, {8, 4}};
    const Ring b{{2, 4}, {2, 6}, {4, 6}, {4, 4}};
    auto r = join_with_keyholes(kSquare10, {b, a});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 4u + 2 * 6);
    EXPECT_EQ(Polygon(*r).signed_area(), 100.0 - 8.0);
    const auto se = find_slit_edges(*r);
    EXPECT_EQ(se.pairs.size(), 2u);
}

TEST(SlitEdges, WorkedExampleAndSplit) {
    const auto se = find_slit_edges(kJoined);
    std::vector<bool> flags(10, false);
    flags[2] = flags[7] = true;
    EXPECT_EQ(se.is_slit, flags);
    EXPECT_EQ(se.pairs, (PairList{{2, 7}}));
    EXPECT_EQ(find_slit_edges_f64(to_f64(kJoined)).pairs, (PairList{{2, 7}}));

    auto split = split_keyhole_f64(to_f64(kJoined));
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->first, to_f64(kSquare10));
    ASSERT_EQ(split->second.size(), 1u);
    EXPECT_EQ(split->second[0], to_f64({{6, 6}, {6, 4}, {4, 4}, {4, 6}}));
}

TEST(SlitEdges, MatchingRules) {
    EXPECT_TRUE(find_slit_edges({}).is_slit.empty());
    const auto one = find_slit_edges({{1, 1}});
    EXPECT_EQ(one.is_slit, std::vector<bool>{false});
    EXPECT_TRUE(one.pairs.empty());
    // e0 and e3 forward on (0,0)-(1,0), e4 backward: it pairs with the more recent e3; the
    // zero-length closing edge e5 is never a slit.
    const Ring r{{0, 0}, {1, 0}, {5, 5}, {0, 0}, {1, 0}, {0, 0}};
    const auto se = find_slit_edges(r);
    EXPECT_EQ(se.pairs, (PairList{{3, 4}}));
    EXPECT_EQ(se.is_slit, (std::vector<bool>{false, false, false, true, true, false}));
    // Edges in the same direction, or only partly overlapping, never pair.
    EXPECT_TRUE(find_slit_edges({{0, 0}, {4, 0}, {0, 0}, {4, 0}, {9, 9}}).pairs.size() == 1u);
    EXPECT_TRUE(find_slit_edges({{0, 0}, {4, 0}, {2, 0}, {9, 9}}).pairs.empty());
    // Extreme coordinates order correctly.
    const Ring ext{{-2147483647 - 1, 0}, {2147483647, 0}, {-2147483647 - 1, 0}};
    EXPECT_EQ(find_slit_edges(ext).pairs.size(), 1u);
}

TEST(SlitEdges, FloatPointsCompareByBits) {
    const std::vector<Vector2> ring{{0.0, 1.0}, {2.0, 1.0}, {-0.0, 1.0}, {5.0, 5.0}};
    EXPECT_TRUE(find_slit_edges_f64(ring).pairs.empty());
    const std::vector<Vector2> same{{0.0, 1.0}, {2.0, 1.0}, {0.0, 1.0}, {5.0, 5.0}};
    EXPECT_EQ(find_slit_edges_f64(same).pairs, (PairList{{0, 1}, {2, 3}}));
    const double nan = std::nan("");
    const std::vector<Vector2> with_nan{{nan, 1.0}, {2.0, 1.0}, {nan, 1.0}, {5.0, 5.0}};
    EXPECT_EQ(find_slit_edges_f64(with_nan).pairs, (PairList{{0, 1}, {2, 3}}));
}

TEST(SplitKeyhole, AbsentWithoutSlitAndRotatesPastClosingSlit) {
    EXPECT_FALSE(split_keyhole_f64(to_f64(kSquare10)).has_value());
    // The same keyhole ring started at P and ending at M: its closing edge is a slit half.
    const Ring rotated{{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {6, 6}, {6, 4}, {4, 4}, {4, 6}, {6, 6}};
    auto split = split_keyhole_f64(to_f64(rotated));
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->first, to_f64({{0, 10}, {0, 0}, {10, 0}, {10, 10}}));
    ASSERT_EQ(split->second.size(), 1u);
    EXPECT_EQ(split->second[0], to_f64({{6, 6}, {6, 4}, {4, 4}, {4, 6}}));
}

TEST(SplitKeyhole, TwoHolesComeApartInnermostFirst) {
    const Ring a{{6, 4}, {6, 6}, {8, 6}, {8, 4}};
    const Ring b{{2, 4}, {2, 6}, {4, 6}, {4, 4}};
    auto joined = join_with_keyholes(kSquare10, {b, a});
    ASSERT_TRUE(joined.has_value());
    auto split = split_keyhole_f64(to_f64(*joined));
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->first, to_f64(kSquare10));
    ASSERT_EQ(split->second.size(), 2u);
    double area = 0;
    for (const auto& h : split->second) {
        EXPECT_EQ(h.size(), 4u);
        area += PolygonF64(h).signed_area();
    }
    EXPECT_EQ(area, -8.0);
}

// The one-pass split must take a ring apart exactly as the rescanning does, hole order, hole starts
// and the outer ring's start included: meshes and random hole sets joined by join_with_keyholes
// (slits chained through earlier holes), started at every kind of vertex (so that the closing edge
// is sometimes a slit half), and random walks that retrace their steps (slits nested, interleaved,
// sharing points, short holes).
TEST(SplitKeyhole, OnePassMatchesRescanning) {
    std::mt19937 rng(55);
    std::vector<std::vector<Vector2>> rings;
    auto rotations_of = [&](const Ring& r) {
        for (size_t start : {size_t(0), size_t(1), r.size() / 3, r.size() / 2, r.size() - 1}) {
            Ring turned = r;
            std::rotate(turned.begin(), turned.begin() + std::ptrdiff_t(start % r.size()), turned.end());
            rings.push_back(to_f64(turned));
        }
    };
    for (int k : {2, 3, 6, 11}) {
        const int side = 10 * k + 3;
        std::vector<Ring> holes;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) holes.push_back({{10 * i + 3, 10 * j + 3}, {10 * i + 3, 10 * j + 10},
                                                          {10 * i + 10, 10 * j + 10}, {10 * i + 10, 10 * j + 3}});
        auto joined = join_with_keyholes({{0, 0}, {side, 0}, {side, side}, {0, side}}, holes);
        ASSERT_TRUE(joined.has_value());
        rotations_of(*joined);
    }
    for (int trial = 0; trial < 40; ++trial) {
        std::uniform_int_distribution<int> coord(1, 58), size(1, 3);
        std::vector<Ring> holes;
        for (int i = 0; i < 5 + trial * 3; ++i) {
            const int x = coord(rng), y = coord(rng), w = size(rng), h = size(rng);
            holes.push_back({{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}});
        }
        auto joined = join_with_keyholes({{0, 0}, {70, 0}, {70, 70}, {0, 70}}, holes);
        ASSERT_TRUE(joined.has_value());
        rotations_of(*joined);
    }
    for (int trial = 0; trial < 400; ++trial) {
        // A walk on a small grid that now and then goes back the way it came.
        std::uniform_int_distribution<int> dir(0, 3), back(0, 2 + trial % 4);
        const int dx[] = {1, 0, -1, 0}, dy[] = {0, 1, 0, -1};
        Ring walk{{0, 0}};
        std::vector<Vertex> trail{{0, 0}};
        for (int step = 0; step < 30 + trial % 50; ++step) {
            if (trail.size() > 1 && back(rng) == 0) {
                trail.pop_back();
                walk.push_back(trail.back());
            } else {
                const int d = dir(rng);
                const Vertex next{walk.back().x + dx[d], walk.back().y + dy[d]};
                walk.push_back(next);
                trail.push_back(next);
            }
        }
        rotations_of(walk);
    }
    // Rings taken apart into holes, and rings whose slits interleave, so that some stay in the ring.
    size_t with_holes = 0, interleaved = 0;
    for (const auto& ring : rings) {
        const auto fast = split_keyhole_f64(ring);
        const auto slow = keyhole::detail::split_rescanning(ring);
        ASSERT_EQ(fast.has_value(), slow.has_value());
        if (!fast) continue;
        ASSERT_EQ(fast->first, slow->first);
        ASSERT_EQ(fast->second, slow->second);
        with_holes += !fast->second.empty();
        interleaved += !find_slit_edges_f64(fast->first).pairs.empty();
    }
    EXPECT_GT(with_holes, rings.size() / 4);
    EXPECT_GT(interleaved, 0u);
}

// The indexed join must build exactly the ring the plain scans build, ties and reflex rule
// included: random staircase outers (many reflex vertices, many vertices on shared rows and
// columns) with many small holes, some of them outside.
TEST(KeyholeJoin, IndexedJoinMatchesScanning) {
    std::mt19937 rng(2024);
    int joined = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::uniform_int_distribution<int> step(1, 4), coord(0, 60), size(1, 3), coin(0, 9);
        // The region below a staircase that climbs up and right: many reflex corners, many
        // vertices on shared rows and columns.
        Ring stairs{{0, 0}};
        int x = 0, y = 0;
        while (x < 60) {
            x += step(rng);
            stairs.push_back({x, y});
            y += step(rng);
            stairs.push_back({x, y});
        }
        Ring outer{{0, 0}, {x + 5, 0}, {x + 5, y}};
        for (size_t k = stairs.size() - 1; k > 0; --k) outer.push_back(stairs[k]);
        std::vector<Ring> holes;
        const int nh = 10 + trial % 60 * 3;
        for (int i = 0; i < nh; ++i) {
            const int hx = coord(rng) % 54, hy = coord(rng) % (y - 4), w = size(rng), h = size(rng);
            Ring hole{{hx, hy}, {hx, hy + h}, {hx + w, hy + h}, {hx + w, hy}};
            if (coin(rng) == 0) hole = {{hx, hy}, {hx + w, hy + h}, {hx + 2 * w, hy}};  // clockwise triangle
            holes.push_back(hole);
        }
        if (trial % 5 == 4) holes.push_back({{200, 5}, {200, 6}, {201, 6}});  // nothing to its right
        auto a = keyhole::detail::join_scanning(outer, holes);
        auto b = keyhole::detail::join_indexed(outer, holes);
        ASSERT_EQ(a.has_value(), b.has_value()) << "trial " << trial;
        if (a.has_value()) {
            ASSERT_EQ(a->size(), b->size()) << "trial " << trial;
            for (size_t k = 0; k < a->size(); ++k) ASSERT_EQ((*a)[k], (*b)[k]) << "trial " << trial << " at " << k;
            ++joined;
        } else {
            EXPECT_EQ(failing_hole(a), failing_hole(b)) << "trial " << trial;
        }
    }
    EXPECT_EQ(joined, 160);
}

TEST(KeyholeJoin, TheIndexServesManyHolesOnly) {
    // The index costs a list per point of the whole ring however few holes it serves; a long ring
    // around a few small holes (a notch fill's outline, joined in every union of every round) is
    // scanned once per hole instead.
    struct Case {
        size_t ring_vertices, holes;
        bool indexed;
    };
    const Case cases[] = {
        {258000, 9, false}, {258000, 25, false}, {1000000, 47, false}, {258000, 200, true},
        {4000, 60, true},   {1000, 100, false},  {50, 5000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyhole::detail::joins_by_index(c.ring_vertices, c.holes), c.indexed)
            << c.ring_vertices << " vertices, " << c.holes << " holes";
}
