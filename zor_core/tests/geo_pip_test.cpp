#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/pip.hpp"

using namespace zor_core::geo;
using namespace zor_core::geo::pip;

namespace {

std::vector<Vector2> fsq(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
std::vector<Vertex> isq(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The square (0, 0)–(30, 30) with the hole (10, 10)–(20, 20) joined by a slit from (30, 20) to the
// hole's greatest vertex (20, 20).
Polygon keyhole_square() {
    return Polygon({{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {20, 20}, {30, 20}, {30, 30}, {0, 30}});
}

}  // namespace

TEST(PointInPolygon, WindingWithTolerance) {
    auto sq = fsq(0, 0, 10, 10);
    std::vector<Vector2> cw(sq.rbegin(), sq.rend());
    struct Case {
        Vector2 p;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{5, 5}, true},           {{10, 5}, true},    {{10.0000005, 5}, true}, {{10.00002, 5}, false},
        {{-1, 0}, false},         {{0, 0}, true},     {{5, 10}, true},         {{5, 10.1}, false},
        {{-0.0000001, 5}, true},  {{11, 10}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(point_in_polygon(c.p, sq), c.expected) << c.p.debug();
        EXPECT_EQ(point_in_polygon(c.p, cw), c.expected) << c.p.debug();
    }
    EXPECT_FALSE(point_in_polygon({0, 0}, std::vector<Vector2>{}));
}

TEST(PointInPolygon, KeyholeRing) {
    Polygon kh = keyhole_square();
    std::vector<Vector2> ring;
    for (const Vertex& v : kh.vertices()) ring.push_back(Vector2::from(v));
    EXPECT_FALSE(point_in_polygon({15, 15}, ring));
    EXPECT_TRUE(point_in_polygon({5, 5}, ring));
    EXPECT_TRUE(point_in_polygon({25, 20}, ring));  // on the slit
    EXPECT_TRUE(point_in_polygon({10, 15}, ring));  // on the hole's edge
}

TEST(PointInConvexPolygon, EdgesEndsAndWedges) {
    auto sq = fsq(0, 0, 10, 10);
    EXPECT_FALSE(point_in_convex_polygon({0, 0}, std::vector<Vector2>{{0, 0}, {1, 1}}, 1e-6));
    EXPECT_TRUE(point_in_convex_polygon({0, 5}, sq, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({11, 5}, sq, 1e-6));
    EXPECT_TRUE(point_in_convex_polygon({5, 5}, sq, 1e-6));
    EXPECT_TRUE(point_in_convex_polygon({10, 10}, sq, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({-0.001, 5}, sq, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({5, -1}, sq, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({0, 11}, sq, 1e-6));  // on the first line, beyond the end
    // Clockwise rings work the same.
    std::vector<Vector2> cw(sq.rbegin(), sq.rend());
    EXPECT_TRUE(point_in_convex_polygon({5, 5}, cw, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({11, 5}, cw, 1e-6));
    // An octagon exercises the wedge search.
    std::vector<Vector2> oct = {{3, 0}, {7, 0}, {10, 3}, {10, 7}, {7, 10}, {3, 10}, {0, 7}, {0, 3}};
    EXPECT_FALSE(point_in_convex_polygon({9.5, 8.5}, oct, 1e-6));
    EXPECT_TRUE(point_in_convex_polygon({8.5, 8.5}, oct, 1e-6));  // on the edge (10, 7)–(7, 10)
    EXPECT_TRUE(point_in_convex_polygon({1, 5}, oct, 1e-6));
    // Triangles go through the winding test.
    std::vector<Vector2> tri = {{0, 0}, {10, 0}, {0, 10}};
    EXPECT_TRUE(point_in_convex_polygon({5, 5}, tri, 1e-6));
    EXPECT_FALSE(point_in_convex_polygon({5.1, 5}, tri, 1e-6));
}

TEST(PolygonCovers, ConvexAndConcaveOuters) {
    PolygonF64 sq(fsq(0, 0, 10, 10));
    EXPECT_TRUE(polygon_covers(sq, PolygonF64(fsq(0, 0, 5, 5))));  // touching from inside
    EXPECT_FALSE(polygon_covers(sq, PolygonF64(fsq(5, 5, 11, 9))));
    EXPECT_TRUE(polygon_covers(sq, PolygonF64()));
    PolygonF64 ell({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}});
    ASSERT_FALSE(ell.is_convex());
    // Vertices inside, but the long edge crosses the notch.
    EXPECT_FALSE(polygon_covers(ell, PolygonF64({{1, 1}, {9, 1}, {1, 9}})));
    EXPECT_TRUE(polygon_covers(ell, PolygonF64(fsq(0, 0, 2, 10))));
    EXPECT_FALSE(polygon_covers(ell, PolygonF64(fsq(3, 3, 4, 4))));
}

TEST(BlockPolygonOverlap, TouchDisjointOverlap) {
    auto block = isq(0, 0, 10, 10);
    struct Case {
        const char* name;
        std::vector<Vertex> poly;
        int expected;
    };
    const std::vector<Case> cases = {
        {"shares the right edge", isq(10, 0, 20, 10), 2},
        {"one unit away", isq(11, 0, 20, 10), 1},
        {"overlapping", isq(5, 5, 15, 15), 0},
        {"empty", {}, 1},
        {"corner touch", isq(10, 10, 20, 20), 2},
        {"block inside polygon", isq(-5, -5, 15, 15), 0},
        {"polygon inside block", isq(2, 2, 3, 3), 0},
        {"crossing bar", isq(-5, 4, 15, 6), 0},
        {"hole exactly the block", {{-5, -5}, {15, -5}, {15, 15}, {10, 10}, {10, 0}, {0, 0}, {0, 10}, {10, 10}, {15, 15}, {-5, 15}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(block_polygon_overlap(block, c.poly), c.expected);
    }
    // At the 32-bit extremes.
    std::vector<Vertex> big = isq(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
    EXPECT_EQ(block_polygon_overlap(block, big), 0);
    EXPECT_EQ(block_polygon_overlap(isq(2147483637, 0, 2147483647, 10), isq(-2147483647 - 1, 0, 2147483637, 10)), 2);
}

TEST(PreparedPolygon, FloatContainment) {
    PreparedPolygon convex(PolygonF64::from_rectangle(Rectangle({0, 0}, {10, 10})));
    EXPECT_TRUE(convex.convex());
    EXPECT_TRUE(convex.contains({10, 5}, 1e-6));
    EXPECT_FALSE(convex.contains({10.1, 5}, 1e-6));
    PreparedPolygon ell(PolygonF64({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}));
    EXPECT_FALSE(ell.convex());
    EXPECT_TRUE(ell.contains({1, 9}, 1e-6));
    EXPECT_TRUE(ell.contains({2, 5}, 1e-6));
    EXPECT_FALSE(ell.contains({5, 5}, 1e-6));
    EXPECT_FALSE(PreparedPolygon(PolygonF64()).contains({0, 0}, 1e-6));
}

TEST(PreparedPolygon, LargeRingsAnswerAsTheirEveryEdgeWould) {
    // A large ring that is not convex keeps its edges in bands by height; each test must give
    // what the plain winding test over every edge gives: on edges and vertices, at band
    // boundaries, with a tolerance wider than a band, and for tall edges spanning many bands.
    struct Case {
        const char* name;
        std::vector<Vector2> ring;
    };
    std::vector<Vector2> star, comb, keyhole;
    for (int k = 0; k < 400; ++k) {
        const double a = 2 * 3.141592653589793 * k / 400, r = k % 2 ? 1000.0 : 400.0 + k;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (int k = 0; k < 60; ++k) {
        comb.push_back({10.0 * k, 0});
        comb.push_back({10.0 * k + 5, 1000});
    }
    comb.push_back({600, -50});
    comb.push_back({0, -50});
    // A square with a hole whose bottom zigzags, joined to the outside by a slit.
    keyhole = {{0, 0}, {300, 0}, {300, 150}, {200, 150}, {200, 100}};
    for (int k = 1; k < 80; ++k) keyhole.push_back({200 - 1.25 * k, 100.0 + k % 2});
    for (const Vector2& v : std::vector<Vector2>{{100, 100}, {100, 200}, {200, 200}, {200, 150}, {300, 150}, {300, 300}, {0, 300}})
        keyhole.push_back(v);
    const std::vector<Case> cases = {{"star", star}, {"comb", comb}, {"keyhole", keyhole}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.ring.size(), 64u);
        const PreparedPolygon prepared{PolygonF64(c.ring)};
        ASSERT_FALSE(prepared.convex());
        std::vector<Vector2> probes;
        for (size_t i = 0; i < c.ring.size(); ++i) {
            const Vector2 a = c.ring[i], b = c.ring[(i + 1) % c.ring.size()];
            for (double t : {0.0, 0.5, 1e-7, 1.0 - 1e-7}) probes.push_back(a + t * (b - a));
            probes.push_back(a + Vector2{3e-7, -2e-7});
        }
        for (int x = -1100; x <= 1100; x += 37)
            for (int y = -1100; y <= 1100; y += 41) probes.push_back({double(x), double(y)});
        for (double e : {1e-6, 0.5, 40.0}) {
            for (const Vector2& p : probes) {
                int w = 0;
                bool on = false;
                for (size_t i = 0; i < c.ring.size() && !on; ++i) {
                    // The plain test over every edge, by a brute force of its own.
                    const Vector2 a = c.ring[i] - p, b = c.ring[(i + 1) % c.ring.size()] - p, d = b - a;
                    if (std::fabs(a.y) <= e && std::fabs(b.y) <= e) {
                        on = std::min(a.x, b.x) - e <= 0.0 && 0.0 <= std::max(a.x, b.x) + e;
                        continue;
                    }
                    if (a.y * b.y > 0.0) continue;
                    const double cr = a.y * d.x - a.x * d.y;
                    if (std::fabs(cr) <= (std::fabs(d.x) + std::fabs(d.y)) * e + e * e) {
                        on = true;
                        continue;
                    }
                    const int k = a.y * b.y < 0.0 ? 2 : 1;
                    if (d.y > 0.0 && cr > 0.0) w += k;
                    if (d.y <= 0.0 && cr < 0.0) w -= k;
                }
                ASSERT_EQ(prepared.contains(p, e), on || w != 0) << p.x << "," << p.y << " tolerance " << e;
            }
        }
    }
}

TEST(PreparedPolygonInt, SlitsHolesAndBands) {
    PreparedPolygonInt prep(keyhole_square());
    ASSERT_TRUE(prep.slit_flags().has_value());
    EXPECT_FALSE(prep.convex());
    struct Case {
        Vertex p;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{25, 20}, true},  // on the slit
        {{15, 15}, false}, // inside the hole
        {{10, 15}, true},  // on the hole's edge
        {{5, 5}, true},    {{0, 0}, true},  {{30, 30}, true}, {{15, 31}, false},  // above the top edge
        {{15, -1}, false}, {{31, 15}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(prep.contains(c.p), c.expected) << c.p.debug();
    EXPECT_FALSE(PreparedPolygonInt(Polygon(isq(0, 0, 10, 10))).slit_flags().has_value());
    EXPECT_FALSE(PreparedPolygonInt(Polygon()).contains({0, 0}));
    // Far apart extremes: products need more than 64 bits.
    PreparedPolygonInt huge(Polygon(isq(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647)));
    EXPECT_TRUE(huge.contains({0, 0}));
    EXPECT_TRUE(huge.contains({2147483647, 5}));
}

// A tall bar whose edges reach further than 32 bits can count: the left one climbs 4,294,482,000
// and ends at the probes' height, where each probe meets it at a vertex.
TEST(PreparedPolygonInt, EdgesLongerThanThirtyTwoBitsCountTheirOwnDirection) {
    PreparedPolygonInt bar(Polygon({{0, -2147483000}, {1000, -2147483000}, {1000, 2147483000}, {0, 2147483000}, {0, -1000}}));
    struct Case {
        Vertex p;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{500, -1000}, true},  {{500, 0}, true},     {{500, -2000}, true},      {{1500, -1000}, false},
        {{-500, -1000}, false}, {{0, -1000}, true},  {{1000, -1000}, true},     {{2000, -1000}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(bar.contains(c.p), c.expected) << c.p.debug();
}

TEST(PolygonCoversIntSlice, HolesAndNotches) {
    PreparedPolygonInt prep(keyhole_square());
    // All corners inside the solid part, but the square swallows the whole hole.
    EXPECT_FALSE(polygon_covers_int_slice(prep, isq(5, 5, 25, 25)));
    EXPECT_TRUE(polygon_covers_int_slice(prep, isq(0, 0, 10, 10)));
    EXPECT_TRUE(polygon_covers_int_slice(prep, std::vector<Vertex>{{20, 20}, {30, 20}, {30, 30}}));  // along the slit
    EXPECT_FALSE(polygon_covers_int_slice(prep, isq(12, 12, 14, 14)));
    PreparedPolygonInt ell(Polygon({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}));
    EXPECT_FALSE(polygon_covers_int_slice(ell, std::vector<Vertex>{{1, 1}, {9, 1}, {1, 9}}));
    EXPECT_TRUE(polygon_covers_int_slice(ell, std::vector<Vertex>{{0, 0}, {2, 0}, {2, 10}}));
    PreparedPolygonInt sq(Polygon(isq(0, 0, 10, 10)));
    EXPECT_TRUE(polygon_covers_int_slice(sq, isq(0, 0, 10, 10)));
    EXPECT_FALSE(polygon_covers_int_slice(sq, isq(0, 0, 11, 10)));
}

// Exact relation of a block's open interior to the polygon: the outline may touch the block's
// sides and corners without crossing any of them properly and still pass through its interior.
TEST(RelateBlock, OutlineThroughTheOpenInterior) {
    using R = BlockRelation;
    const Polygon ell({{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}});
    const Polygon dented({{0, 0}, {20, 0}, {30, 5}, {40, 0}, {64, 0}, {64, 64}, {0, 64}});
    const Polygon right({{0, 0}, {8, 0}, {8, 8}});
    // A notch from below whose tip (4, 4) lies inside the square (0, 0)–(8, 8), its sides leaving
    // through the square's lower corners.
    const Polygon notched({{-8, -8}, {4, 4}, {16, -8}, {16, 16}, {-8, 16}});
    const Polygon keyhole = keyhole_square();
    struct Case {
        const char* name;
        const Polygon* poly;
        std::vector<Vertex> block;
        R want;
    };
    const std::vector<Case> cases = {
        {"triangle in the inner corner", &ell, {{5, 5}, {6, 5}, {5, 6}}, R::Outside},
        {"square over the inner corner", &ell, isq(4, 4, 6, 6), R::Crosses},
        {"triangle along the legs", &ell, {{0, 0}, {5, 0}, {0, 5}}, R::Inside},
        {"square with the dent", &dented, isq(0, 0, 64, 64), R::Crosses},
        {"square above the dent", &dented, isq(0, 8, 64, 64), R::Inside},
        {"triangle clear of the dent", &dented, {{64, 64}, {0, 64}, {0, 0}}, R::Inside},
        {"square across the hypotenuse", &right, isq(0, 0, 8, 8), R::Crosses},
        {"lower-right half", &right, {{0, 0}, {8, 0}, {8, 8}}, R::Inside},
        {"upper-left half", &right, {{8, 8}, {0, 8}, {0, 0}}, R::Outside},
        {"clockwise upper-left half", &right, {{0, 0}, {0, 8}, {8, 8}}, R::Outside},
        {"vertex inside, sides through corners", &notched, isq(0, 0, 8, 8), R::Crosses},
        {"above the notch", &notched, isq(0, 8, 8, 16), R::Inside},
        {"across the slit", &keyhole, isq(20, 15, 30, 25), R::Inside},
        {"around the hole", &keyhole, isq(5, 5, 25, 25), R::Crosses},
        {"in the hole", &keyhole, isq(12, 12, 14, 14), R::Outside},
        {"far away", &ell, isq(100, 100, 101, 101), R::Outside},
        {"not a block", &ell, {{1, 1}, {3, 1}, {2, 3}}, R::Crosses},
        {"corners out of order", &ell, {{1, 1}, {2, 2}, {2, 1}, {1, 2}}, R::Crosses},
        {"a corner twice", &ell, {{1, 1}, {2, 1}, {2, 2}, {2, 1}}, R::Crosses},
    };
    for (const Case& c : cases) {
        const PreparedPolygonInt prep(*c.poly);
        EXPECT_EQ(relate_block(prep, c.block), c.want) << c.name;
        EXPECT_EQ(polygon_covers_int_slice(prep, c.block), c.want == R::Inside) << c.name;
    }
}

// Convexity as the cover test's short cut reads it: one region, turning one way once.
TEST(PreparedPolygonInt, ConvexOnlyWhenTurningOnceOneWay) {
    std::vector<Vertex> star;
    for (int i = 0; i < 5; ++i) {
        const double a = 1.5707963267948966 + 4 * 3.141592653589793 * i / 5;
        star.push_back({int32_t(std::lround(60 * std::cos(a))), int32_t(std::lround(60 * std::sin(a)))});
    }
    const std::vector<Vertex> cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const std::vector<Vertex> straight{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}};
    EXPECT_FALSE(PreparedPolygonInt(Polygon(star)).convex());
    EXPECT_TRUE(PreparedPolygonInt(Polygon(cw)).convex());
    EXPECT_TRUE(PreparedPolygonInt(Polygon(straight)).convex());
    EXPECT_FALSE(PreparedPolygonInt(keyhole_square()).convex());
    // The square's corners lie in the star, the notches between its arms do not.
    EXPECT_FALSE(polygon_covers_int_slice(PreparedPolygonInt(Polygon(star)), isq(-32, -46, 32, 18)));
}

TEST(EdgeGrid, CellsQueriesAndHits) {
    std::vector<EdgeBox> boxes = {{-0.5, -0.5, 0.5, 0.5}, {5, 5, 6, 5}, {3, 0, 2, 1}, {0.2, 0.2, 1.5, 0.3}};
    EdgeGrid g = EdgeGrid::build(boxes, 0.5);
    EXPECT_EQ(g.cell_size(), 1.0);
    for (Vertex c : {Vertex{-1, -1}, Vertex{0, -1}, Vertex{-1, 0}, Vertex{0, 0}}) {
        ASSERT_TRUE(g.cells().count(c)) << c.debug();
        EXPECT_EQ(g.cells().at(c).front(), 0u);
    }
    // Box 2 is inverted in x and lands nowhere.
    for (const auto& [cell, list] : g.cells())
        for (uint32_t k : list) EXPECT_NE(k, 2u);
    // Box 3 covers cells (0, 0) and (1, 0); box 0 is also in (0, 0): each index comes once.
    EXPECT_EQ(g.query({0.1, 0.1, 1.9, 0.9}), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(g.query({5.5, 5, 6.5, 5}), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(g.query({100, 100, 200, 200}).empty());
    EXPECT_TRUE(g.hits_any({6, 5, 6, 5}));
    EXPECT_FALSE(g.hits_any({3, 3, 2, 2}));
    EXPECT_FALSE(g.hits_any({10, 10, 11, 11}));
    // A query much larger than the occupied area walks the cells instead of the area.
    EXPECT_EQ(g.query({-1e9, -1e9, 1e9, 1e9}), (std::vector<uint32_t>{0, 1, 3}));
}

// A comb of teeth standing on a base, along x, and the same comb along y. Along x every tooth side
// spans nearly the whole height: banded by height, each would be filed in nearly every band (the
// staircase strip of a long legalization once filed billions of entries) and every test would
// read every tooth. The bands stay a few entries per edge and a test reads a few edges, and every
// answer is what the winding test over all the edges gives.
TEST(PreparedPolygonInt, CombsStayBandedByTheDirectionTheyCrossLeast) {
    constexpr int kTeeth = 400, kPitch = 20, kHeight = 1000000;
    std::vector<Vertex> along_x{{0, 0}, {kTeeth * kPitch, 0}};
    for (int k = kTeeth - 1; k >= 0; --k) {
        const int x = k * kPitch;
        for (const Vertex v : {Vertex{x + kPitch, kHeight}, Vertex{x + kPitch / 2, kHeight}, Vertex{x + kPitch / 2, 10},
                               Vertex{x, 10}})
            along_x.push_back(v);
    }
    // Mirrored in the diagonal, then reversed to stay counter-clockwise.
    std::vector<Vertex> along_y;
    for (auto it = along_x.rbegin(); it != along_x.rend(); ++it) along_y.push_back({it->y, it->x});
    struct Case {
        const char* name;
        std::vector<Vertex> ring;
        bool teeth_along_x;
    };
    for (const Case& c : {Case{"teeth along x", along_x, true}, Case{"teeth along y", along_y, false}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Vertex>& ring = c.ring;
        const PreparedPolygonInt prep{Polygon(ring)};
        size_t entries = 0, longest = 0;
        for (const auto& band : prep.bands()) {
            entries += band.size();
            longest = std::max(longest, band.size());
        }
        EXPECT_LE(entries, 8 * ring.size());
        EXPECT_LE(longest, 16u);
        // Every edge lies along an axis: a point is on the outline or winds by the plain count,
        // and a square crosses the outline when an edge meets its open interior.
        const size_t n = ring.size();
        auto on_outline = [&](int64_t x, int64_t y) {
            for (size_t i = 0; i < n; ++i) {
                const Vertex a = ring[i], b = ring[(i + 1) % n];
                if (std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y && y <= std::max(a.y, b.y))
                    return true;
            }
            return false;
        };
        auto winds = [&](double x, double y) {
            int w = 0;
            for (size_t i = 0; i < n; ++i) {
                const Vertex a = ring[i], b = ring[(i + 1) % n];
                if (a.x != b.x || (a.y <= y) == (b.y <= y) || a.x < x) continue;
                w += b.y > a.y ? 1 : -1;
            }
            return w != 0;
        };
        auto crosses = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
            for (size_t i = 0; i < n; ++i) {
                const Vertex a = ring[i], b = ring[(i + 1) % n];
                const int64_t lx = std::min(a.x, b.x), hx = std::max(a.x, b.x), ly = std::min(a.y, b.y), hy = std::max(a.y, b.y);
                if (lx < x1 && hx > x0 && ly < y1 && hy > y0) return true;
                if (lx == hx && x0 < lx && lx < x1 && ly < y1 && hy > y0) return true;
                if (ly == hy && y0 < ly && ly < y1 && lx < x1 && hx > x0) return true;
            }
            return false;
        };
        std::vector<Vertex> probes = ring;
        for (int64_t a = -5; a <= kTeeth * kPitch + 5; a += 23)
            for (int64_t b : {-3, 0, 5, 10, 11, 999, 500000, kHeight - 1, kHeight, kHeight + 1})
                probes.push_back(c.teeth_along_x ? Vertex{int32_t(a), int32_t(b)} : Vertex{int32_t(b), int32_t(a)});
        for (const Vertex p : probes) {
            ASSERT_EQ(prep.contains(p), on_outline(p.x, p.y) || winds(p.x + 0.5, p.y + 0.25)) << p.debug();
            const std::vector<Vertex> sq = isq(p.x, p.y, p.x + 3, p.y + 3);
            const BlockRelation want = crosses(p.x, p.y, p.x + 3, p.y + 3) ? BlockRelation::Crosses
                                       : winds(p.x + 1.5, p.y + 1.5)       ? BlockRelation::Inside
                                                                           : BlockRelation::Outside;
            ASSERT_EQ(relate_block(prep, sq), want) << p.debug();
        }
    }
}

TEST(EdgeGrid, CellForKeepsTheFilingWithinTheCellsAllowed) {
    // Two blocks of 2560 and 5120 at a distance of 5: a million cells at the distance, and the
    // default allowance of some four million keeps it; a caller that asks for a few hundred gets a
    // cell that many times coarser, never finer than the distance.
    const std::vector<EdgeBox> blocks = {{0, 0, 2560, 2560}, {10240, 0, 15360, 5120}};
    struct Case {
        double most;
        double least_cell, most_cells;
    };
    const Case cases[] = {{0.0, 5.0, double(1 << 22) + 128.0}, {512.0, 160.0, 512.0}, {32.0, 1280.0, 32.0}};
    for (const Case c : cases) {
        const double cell = EdgeGrid::cell_for(blocks, 5.0, c.most);
        EXPECT_GE(cell, c.least_cell) << c.most;
        EXPECT_LE(double(EdgeGrid::build(blocks, cell).cells().size()), c.most_cells) << c.most;
        // A cell half as large would have filed more than allowed.
        if (cell > 5.0) {
            EXPECT_GT(double(EdgeGrid::build(blocks, cell / 2).cells().size()), c.most_cells) << c.most;
        }
    }
}

TEST(EdgeGrid, CoverAnswersHitsAsBuildWithoutFilingFewBoxes) {
    // A few large boxes at a small cell (blocks around the violations of a small width): the
    // cover files none of their ninety thousand cells, and answers every box as build() does.
    const std::vector<EdgeBox> few = {{0, 0, 6000, 6000}, {50000, -100, 50010, 40000}, {3, 0, 2, 1}};
    const EdgeGrid cover = EdgeGrid::cover(few, 20.0);
    EXPECT_TRUE(cover.cells().empty());
    const EdgeGrid built = EdgeGrid::build(few, 20.0);
    ASSERT_GT(built.cells().size(), 90000u);
    const std::vector<EdgeBox> asked = {{-30, -30, -21, -21}, {-30, -30, -19, -19}, {6005, 5, 6019, 6},
                                        {6021, 5, 6039, 6},    {49990, 39990, 50000, 40000}, {30000, 0, 40000, 0},
                                        {2.5, 0.5, 2.5, 0.5},  {60000, 0, 59000, 1},          {-1e12, 3, 1e12, 4}};
    for (const EdgeBox& b : asked) EXPECT_EQ(cover.hits_any(b), built.hits_any(b)) << b.min_x << " " << b.min_y;
    // More boxes than it keeps as ranges: filed as build() files them.
    std::vector<EdgeBox> many;
    for (int i = 0; i < 100; ++i) many.push_back({10.0 * i, 0, 10.0 * i + 5, 5});
    EXPECT_EQ(EdgeGrid::cover(many, 4.0).cells().size(), EdgeGrid::build(many, 4.0).cells().size());
}
