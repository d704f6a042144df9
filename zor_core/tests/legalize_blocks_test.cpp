// Quadtree decomposition and the octilinear union, the latter checked against an exact raster
// winding count on random block sets.

#include <gtest/gtest.h>

#include <random>

#include "legalize/octi_union.hpp"
#include "legalize/quadtree.hpp"
#include "zor_core/errors/convention.hpp"

using zor_core::geo::AABB;
using zor_core::geo::Polygon;
using zor_core::geo::PolygonF64;
using zor_core::geo::Vertex;
using zor_core::geo::pip::PreparedPolygonInt;
using namespace zor_core::legalize;
using block::Block;
using block::Cell;
using block::Half;

namespace {

Polygon poly(std::vector<Vertex> v) { return Polygon(std::move(v)); }

std::vector<Block> inner(const Polygon& p, uint32_t step) {
    const PreparedPolygonInt prep(p);
    quadtree::CellMeter meter;
    return quadtree::quadtree_subdivide(prep, p.aabb(), step, meter);
}

std::vector<Block> outer(const Polygon& p, uint32_t step) {
    quadtree::CellMeter meter;
    return quadtree::quadtree_subdivide_outer(p, step, meter);
}

std::vector<Block> explode(const Block& b, const PreparedPolygonInt& target, const AABB& box, uint32_t e,
                           const quadtree::Violation& v, bool pair_mode) {
    quadtree::CellMeter meter;
    return quadtree::explode_to_grid_int(b, target, box, e, v, pair_mode, meter);
}

Block tri(const Cell& c, Half h) {
    auto t = block::half_triangle(c, h);
    return Block::triangle(t[0], t[1], t[2]);
}

std::vector<Polygon> unite(const std::vector<Block>& blocks) {
    octi_union::UnionBuf buf;
    return octi_union::octilinear_union(blocks, buf);
}

double signed_area(const Polygon& p) { return p.signed_area(); }

}  // namespace

TEST(LegalizeLattice, Examples) {
    struct Case {
        AABB box;
        uint32_t step;
        Cell want;
    };
    const Case cases[] = {
        {AABB::of({0, 0}, {10, 3}), 4, {0, 0, 16}},
        {AABB::of({-1, -1}, {2, 2}), 4, {-4, -4, 8}},
        {AABB::of({0, 0}, {3, 3}), 4, {0, 0, 4}},
        // Wider than 2^30: the side and corners need 64 bits.
        {AABB::of({-2147483647, -5}, {2147483647, 5}), 1, {-2147483647, -5, int64_t(1) << 32}},
    };
    for (const Case& c : cases) {
        const Cell got = quadtree::step_lattice(c.box, c.step);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.s, c.want.s);
    }
}

TEST(LegalizeQuadtree, InwardDecompositionCases) {
    // An aligned square of side step·2^k is one square.
    auto sq = inner(poly({{16, 32}, {48, 32}, {48, 64}, {16, 64}}), 16);
    ASSERT_EQ(sq.size(), 1u);
    EXPECT_EQ(*sq[0].as_square(), zor_core::geo::Rectangle({16, 32}, {48, 64}));
    auto aligned = inner(poly({{0, 0}, {32, 0}, {32, 32}, {0, 32}}), 8);
    ASSERT_EQ(aligned.size(), 1u);
    EXPECT_EQ(*aligned[0].as_square(), zor_core::geo::Rectangle({0, 0}, {32, 32}));

    // The right triangle at step 8 is one lower-right triangle.
    auto t = inner(poly({{0, 0}, {8, 0}, {8, 8}}), 8);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], tri({0, 0, 8}, Half::LowerRight));

    // Smaller than a cell: nothing inward, one block per touched cell outward.
    const Polygon small = poly({{1, 1}, {3, 1}, {3, 2}, {1, 2}});
    EXPECT_TRUE(inner(small, 8).empty());
    EXPECT_EQ(outer(small, 8).size(), 1u);
    const Polygon straddle = poly({{6, 1}, {10, 1}, {10, 2}, {6, 2}});
    EXPECT_EQ(outer(straddle, 8).size(), 2u);

    // Outward, a sliver on the diagonal A–C near A meets both diagonal halves and the lower-left
    // half only: the first rule that applies keeps the lower-left triangle, which covers it.
    const auto sliver = outer(poly({{1, 2}, {2, 1}, {4, 3}, {3, 4}}), 8);
    ASSERT_EQ(sliver.size(), 1u);
    EXPECT_EQ(sliver[0], tri({0, 0, 8}, Half::LowerLeft));
    // Reaching past the anti-diagonal as well: the whole cell.
    const auto long_sliver = outer(poly({{1, 2}, {2, 1}, {7, 6}, {6, 7}}), 8);
    ASSERT_EQ(long_sliver.size(), 1u);
    EXPECT_TRUE(long_sliver[0].is_square());
}

// The bound that lets a walk refuse before it starts: never above the cells the walk examines,
// and past the budget for a huge rectangle whose sides lie on step lines but off the lines of a
// larger size. Such a side runs through the open interior of every cell of that size along it, and
// each of them is split: a 2^31 rectangle at step 1 with an odd side once walked its whole budget
// of cells (half a minute) before it was refused.
TEST(LegalizeQuadtree, CellBoundOfAWalkStaysBelowItsCellsAndCatchesHugeSides) {
    struct Case {
        const char* name;
        Polygon p;
        uint32_t step;
    };
    const std::vector<Case> walked = {
        {"odd right side", poly({{0, 0}, {4097, 0}, {4097, 3000}, {0, 3000}}), 1},
        {"sides at 2 mod 4", poly({{2, 6}, {4002, 6}, {4002, 4006}, {2, 4006}}), 1},
        {"sides on step lines at step 4", poly({{0, 0}, {4100, 0}, {4100, 2052}, {0, 2052}}), 4},
        {"sides off the step lines", poly({{1, 1}, {4001, 1}, {4001, 2001}, {1, 2001}}), 8},
        {"aligned square", poly({{0, 0}, {1 << 30, 0}, {1 << 30, 1 << 30}, {0, 1 << 30}}), 1},
        {"slanted", poly({{0, 0}, {3000, 1000}, {1000, 3000}}), 2},
        {"ell on odd lines", poly({{0, 0}, {3001, 0}, {3001, 1001}, {1001, 1001}, {1001, 3001}, {0, 3001}}), 1},
    };
    for (const Case& c : walked) {
        SCOPED_TRACE(c.name);
        const PreparedPolygonInt prep(c.p);
        quadtree::CellMeter meter(uint64_t(1) << 40);
        (void)quadtree::quadtree_subdivide(prep, c.p.aabb(), c.step, meter);
        EXPECT_LE(quadtree::crossed_cells_lower_bound(prep, c.step), meter.used());
    }
    constexpr int32_t kMax = 2147483647;
    const std::vector<Case> huge = {
        {"odd right side", poly({{0, 0}, {kMax, 0}, {kMax, 1 << 30}, {0, 1 << 30}}), 1},
        {"top side at 2 mod 4", poly({{-kMax, -kMax}, {0, -kMax}, {0, kMax - 1}, {-kMax, kMax - 1}}), 1},
        {"right side at 16 mod 32, step 16", poly({{0, 0}, {(1 << 30) + 16, 0}, {(1 << 30) + 16, 1 << 30}, {0, 1 << 30}}), 16},
    };
    for (const Case& c : huge) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(quadtree::crossed_cells_lower_bound(PreparedPolygonInt(c.p), c.step), zor_core::legalize::config::kMaxQuadtreeCells);
    }
}

TEST(LegalizeQuadtree, PlainLeavesNeverHoldCrossingDiagonals) {
    // A diamond covering all four half-triangles' corners partly: every leaf keeps one diagonal,
    // so the blocks of a leaf never overlap.
    const Polygon diamond = poly({{8, 0}, {16, 8}, {8, 16}, {0, 8}});
    const auto blocks = inner(diamond, 8);
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            int ni = 0, nj = 0;
            auto ci = blocks[i].corners(ni);
            auto cj = blocks[j].corners(nj);
            EXPECT_NE(zor_core::geo::pip::block_polygon_overlap({ci.data(), size_t(ni)}, {cj.data(), size_t(nj)}), 0)
                << i << " " << j;
        }
}

TEST(LegalizeQuadtree, PairModeAndExplosion) {
    const Polygon target = poly({{0, 0}, {64, 0}, {64, 64}, {0, 64}});
    const PreparedPolygonInt prep(target);
    const quadtree::Violation far(PolygonF64({{1000, 1000}, {1001, 1000}, {1001, 1001}}));
    std::vector<Block> out;
    quadtree::emit_leaf_triangles_int({8, 8, 8}, prep, far, true, true, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], tri({8, 8, 8}, Half::LowerRight));
    EXPECT_EQ(out[1], tri({8, 8, 8}, Half::UpperLeft));

    // Without pair mode too: never two triangles of crossing diagonals in one cell.
    out.clear();
    quadtree::emit_leaf_triangles_int({8, 8, 8}, prep, far, false, false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], tri({8, 8, 8}, Half::LowerRight));
    // A violation inside the lower-right half leaves only the upper-left triangle.
    const quadtree::Violation lr(PolygonF64({{9, 8.5}, {16, 8.5}, {16, 15}}));
    out.clear();
    quadtree::emit_leaf_triangles_int({8, 8, 8}, prep, lr, false, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], tri({8, 8, 8}, Half::UpperLeft));

    const Block t = tri({0, 0, 8}, Half::UpperRight);
    EXPECT_EQ(explode(t, prep, target.aabb(), 1, far, false), std::vector<Block>{t});

    // A violation along the left edge of a 64-square: the pieces keep clear of it and stay in the
    // square.
    const quadtree::Violation left(PolygonF64({{0, 0}, {4, 0}, {4, 64}, {0, 64}}));
    const auto parts = explode(Block::square(0, 0, 64), prep, target.aabb(), 4, left, true);
    ASSERT_FALSE(parts.empty());
    double area = 0;
    for (const Block& b : parts) {
        EXPECT_GE(b.box().min.x, 4);
        area += std::fabs(b.to_polygon_f64().signed_area());
    }
    EXPECT_EQ(area, 60.0 * 64.0);
}

TEST(LegalizeOctiUnion, Cases) {
    // Side by side: the shared edge cancels, bottom and top merge.
    auto two = unite({Block::square(0, 0, 4), Block::square(4, 0, 4)});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].vertices(), (std::vector<Vertex>{{0, 0}, {8, 0}, {8, 4}, {0, 4}}));

    auto lrul = unite({tri({0, 0, 8}, Half::LowerRight), tri({0, 0, 8}, Half::UpperLeft)});
    ASSERT_EQ(lrul.size(), 1u);
    EXPECT_EQ(lrul[0].vertices(), (std::vector<Vertex>{{0, 0}, {8, 0}, {8, 8}, {0, 8}}));

    std::vector<Block> ring;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != 1 || j != 1) ring.push_back(Block::square(4 * i, 4 * j, 4));
    auto r = unite(ring);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GT(signed_area(r[0]), 0);
    EXPECT_EQ(signed_area(r[0]), 144);
    EXPECT_EQ(signed_area(r[1]), -16);

    auto corner = unite({Block::square(0, 0, 4), Block::square(4, 4, 4)});
    ASSERT_EQ(corner.size(), 2u);
    EXPECT_EQ(signed_area(corner[0]), 16);
    EXPECT_EQ(signed_area(corner[1]), 16);

    auto wide = unite({Block::square(0, 0, 65536), Block::square(65536, 0, 65536)});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].vertices(), (std::vector<Vertex>{{0, 0}, {131072, 0}, {131072, 65536}, {0, 65536}}));

    EXPECT_TRUE(unite({}).empty());
}

TEST(LegalizeOctiUnion, NonOctilinearEdgeStopsThroughTheInvariantExit) {
    try {
        unite({Block::triangle({0, 0}, {2, 1}, {0, 4})});
        FAIL() << "no stop";
    } catch (const zor_core::errors::InvariantFailure& f) {
        EXPECT_NE(std::string(f.message).find("non-octilinear edge in legalize block: (0, 0) -> (2, 1)"),
                  std::string::npos)
            << f.message;
    }
}

// Random block sets with disjoint interiors on a coarse lattice: the traced rings have the area
// and the point membership of an exact winding count of the blocks.
TEST(LegalizeOctiUnion, MatchesAnExactRasterOracle) {
    std::mt19937 rng(1234);
    const int S = 4, N = 7;
    for (int round = 0; round < 300; ++round) {
        std::vector<Block> blocks;
        // fill[i][j]: 0 empty, 1 square, 2..5 half-triangle
        std::vector<int> fill(N * N, 0);
        for (int k = 0; k < N * N; ++k) {
            const int r = int(rng() % 7);
            fill[k] = r <= 1 ? 0 : (r == 2 ? 1 : r - 1);
            const Cell c{(k % N) * S, (k / N) * S, S};
            if (fill[k] == 1) blocks.push_back(Block::square(int32_t(c.x), int32_t(c.y), S));
            if (fill[k] >= 2) blocks.push_back(tri(c, Half(fill[k] - 2)));
        }
        std::shuffle(blocks.begin(), blocks.end(), rng);
        const auto rings = unite(blocks);
        double want_area = 0, got_area = 0;
        for (const Block& b : blocks) want_area += std::fabs(b.to_polygon_f64().signed_area());
        for (const Polygon& p : rings) got_area += p.signed_area();
        ASSERT_EQ(got_area, want_area) << "round " << round;
        // Joined into keyhole regions: the same area, every outline counter-clockwise.
        double joined_area = 0;
        std::vector<Polygon> regions;
        try {
            octi_union::UnionBuf buf;
            regions = octi_union::octilinear_regions(blocks, buf);
        } catch (const zor_core::errors::InvariantFailure& f) {
            std::string dump;
            for (const Polygon& p : rings) dump += p.debug() + "\n";
            for (const Block& b : blocks) dump += "B " + b.to_polygon_f64().debug() + "\n";
            FAIL() << "round " << round << ": " << f.message << "\n" << dump;
        }
        for (const Polygon& p : regions) {
            EXPECT_GT(p.signed_area(), 0) << "round " << round;
            joined_area += p.signed_area();
        }
        ASSERT_EQ(joined_area, want_area) << "round " << round;
        // Sample points off every carrier line: (i + 0.3, j + 0.55) per unit of the cell.
        for (int px = 0; px < N * S; ++px)
            for (int py = 0; py < N * S; ++py) {
                const double x = px + 0.3, y = py + 0.55;
                // Exact inclusion in the blocks.
                const int k = (py / S) * N + px / S;
                const double u = x - (px / S) * S, v = y - (py / S) * S;
                bool in = false;
                switch (fill[k]) {
                    case 1: in = true; break;
                    case 2: in = v < u; break;          // lower-right
                    case 3: in = v > u; break;          // upper-left
                    case 4: in = u + v > S; break;      // upper-right
                    case 5: in = u + v < S; break;      // lower-left
                    default: break;
                }
                int wind = 0;
                for (const Polygon& p : rings) {
                    const auto& vs = p.vertices();
                    for (size_t a = 0; a < vs.size(); ++a) {
                        const Vertex p0 = vs[a], p1 = vs[(a + 1) % vs.size()];
                        if ((p0.y <= y) != (p1.y <= y)) {
                            const double t = (y - p0.y) / double(p1.y - p0.y);
                            if (p0.x + t * (p1.x - p0.x) > x) wind += p1.y > p0.y ? 1 : -1;
                        }
                    }
                }
                ASSERT_EQ(wind != 0, in) << "round " << round << " at " << x << "," << y;
                ASSERT_TRUE(wind == 0 || wind == 1) << "round " << round;
            }
    }
}

namespace {

// The inward walk with the plain split test: convex polygons always split, otherwise a corner
// inside, a polygon vertex in the cell, or an edge crossing it (every edge tested).
std::vector<Block> reference_inward(const Polygon& poly, uint32_t step) {
    const PreparedPolygonInt prep(poly);
    const AABB box = poly.aabb();
    std::vector<Block> out;
    std::vector<Cell> stack{quadtree::step_lattice(box, step)};
    const auto& v = poly.vertices();
    while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        if (c.x + c.s < box.min.x || c.x > box.max.x || c.y + c.s < box.min.y || c.y > box.max.y) continue;
        const auto k = block::cell_corners(c);
        if (zor_core::geo::pip::polygon_covers_int_slice(prep, k)) {
            out.push_back(Block::square(int32_t(c.x), int32_t(c.y), int32_t(c.s)));
            continue;
        }
        if (c.s <= step) {
            bool use[4];
            for (int i = 0; i < 4; ++i) {
                const auto t = block::half_triangle(c, Half(i));
                use[i] = zor_core::geo::pip::polygon_covers_int_slice(prep, t);
            }
            const int first = int(use[0]) + int(use[1]) < int(use[2]) + int(use[3]) ? 2 : 0;
            for (int i = first; i < first + 2; ++i)
                if (use[i]) out.push_back(tri(c, Half(i)));
            continue;
        }
        bool split = prep.convex();
        for (const Vertex& q : k) split = split || prep.contains(q);
        for (size_t i = 0; i < v.size() && !split; ++i) {
            const Vertex P = v[i], Q = v[(i + 1) % v.size()];
            split = (P.x >= c.x && P.x <= c.x + c.s && P.y >= c.y && P.y <= c.y + c.s);
            double t0 = 0, t1 = 1;
            bool miss = false;
            const double p[2] = {double(P.x), double(P.y)}, d[2] = {double(Q.x) - P.x, double(Q.y) - P.y};
            const double lo[2] = {double(c.x), double(c.y)}, hi[2] = {double(c.x + c.s), double(c.y + c.s)};
            for (int a = 0; a < 2 && !miss; ++a) {
                if (std::fabs(d[a]) < 1e-12) {
                    miss = p[a] < lo[a] || p[a] > hi[a];
                    continue;
                }
                double u = (lo[a] - p[a]) / d[a], w = (hi[a] - p[a]) / d[a];
                if (u > w) std::swap(u, w);
                t0 = std::max(t0, u);
                t1 = std::min(t1, w);
                miss = t0 > t1;
            }
            split = split || (!miss && t1 - t0 > 1e-9);
        }
        if (split) {
            const int64_t h = c.s / 2;
            stack.push_back({c.x, c.y, h});
            stack.push_back({c.x + h, c.y, h});
            stack.push_back({c.x, c.y + h, h});
            stack.push_back({c.x + h, c.y + h, h});
        }
    }
    return out;
}

}  // namespace

// Leaving out cells the polygon cannot meet changes neither the blocks nor their order.
TEST(LegalizeQuadtree, PruningKeepsBlocksAndOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int n = 3 + int(rng() % 10);
        std::vector<Vertex> v;
        const bool convex = round % 3 == 0;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + 0.1 * (rng() % 9)) / n;
            const double r = convex ? 300 : 80 + double(rng() % 300);
            v.push_back({int32_t(std::lround(r * std::cos(a))) + int32_t(rng() % 50),
                         int32_t(std::lround(r * std::sin(a)))});
        }
        const Polygon p(v);
        for (uint32_t step : {4u, 16u}) ASSERT_EQ(inner(p, step), reference_inward(p, step)) << "round " << round;
    }
}
