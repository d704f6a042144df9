#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "geo/triangulation_cdt.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/triangulation.hpp"

using namespace zor_core::geo;
using namespace zor_core::geo::triangulation;

namespace {

using Tris = std::vector<Triangle>;

Triangle T(Vertex a, Vertex b, Vertex c) { return {a, b, c}; }

// Twice the area of the triangles, each taken as positive.
__int128 doubled_area(const Tris& tris) {
    __int128 s = 0;
    for (const Triangle& t : tris) {
        __int128 c = __int128(int64_t(t[1].x) - t[0].x) * (int64_t(t[2].y) - t[0].y) -
                     __int128(int64_t(t[1].y) - t[0].y) * (int64_t(t[2].x) - t[0].x);
        s += c < 0 ? -c : c;
    }
    return s;
}

}  // namespace

TEST(EarClipping, ListedRings) {
    struct Case {
        const char* name;
        std::vector<Vertex> ring;
        Tris expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one vertex", {{1, 1}}, {}},
        {"two vertices", {{1, 1}, {2, 2}}, {}},
        {"clockwise triangle", {{0, 0}, {0, 10}, {10, 0}}, {T({10, 0}, {0, 10}, {0, 0})}},
        {"collinear triple", {{0, 0}, {1, 0}, {2, 0}}, {T({0, 0}, {1, 0}, {2, 0})}},
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {T({0, 10}, {0, 0}, {10, 0}), T({0, 10}, {10, 0}, {10, 10})}},
        {"clockwise square",
         {{0, 0}, {0, 10}, {10, 10}, {10, 0}},
         {T({0, 0}, {10, 0}, {10, 10}), T({0, 0}, {10, 10}, {0, 10})}},
        {"concave",
         {{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}},
         {T({10, 0}, {10, 10}, {5, 2}), T({5, 2}, {0, 10}, {0, 0}), T({5, 2}, {0, 0}, {10, 0})}},
        {"straight vertex",
         {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}},
         {T({0, 10}, {0, 0}, {5, 0}), T({0, 10}, {5, 0}, {10, 0}), T({0, 10}, {10, 0}, {10, 10})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(triangulate(c.ring), c.expected);
        EXPECT_EQ(triangulate_polygon(c.ring), c.expected);
    }
    EXPECT_TRUE(triangulate_monotone({}).empty());
    EXPECT_TRUE(triangulate_monotone({{0, 0}, {1, 1}}).empty());
}

TEST(EarClipping, FallsBackWithoutAnEar) {
    // Four collinear vertices have no ear; the engine route finds no area either.
    EXPECT_TRUE(triangulate_polygon({{0, 0}, {1, 0}, {2, 0}, {3, 0}}).empty());
}

TEST(EngineRoute, RepeatedVerticesLargeRingsAndHoles) {
    // A repeated vertex (a bow tie touching itself) goes through the engine.
    std::vector<Vertex> bow = {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}};
    Tris t = triangulate(bow);
    EXPECT_EQ(t, triangulate_monotone(bow));
    EXPECT_EQ(doubled_area(t), 2 * 50);
    // A keyhole square with a square hole: the hole stays empty.
    std::vector<Vertex> kh = {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10},
                              {10, 20}, {20, 20}, {30, 20}, {30, 30}, {0, 30}};
    Tris k = triangulate(kh);
    EXPECT_EQ(doubled_area(k), 2 * (900 - 100));
    std::set<std::pair<int, int>> pts;
    for (const Vertex& v : kh) pts.insert({v.x, v.y});
    for (const Triangle& tr : k)
        for (const Vertex& v : tr) EXPECT_TRUE(pts.count({v.x, v.y})) << v.debug();
    // A ring of 100 or more vertices: a staircase.
    std::vector<Vertex> stairs;
    for (int i = 0; i < 60; ++i) {
        stairs.push_back({i * 10, i * 10});
        stairs.push_back({(i + 1) * 10, i * 10});
    }
    stairs.push_back({600, 600});
    stairs.push_back({0, 600});
    ASSERT_GE(stairs.size(), 100u);
    Tris s = triangulate(stairs);
    EXPECT_EQ(s, triangulate_monotone(stairs));
    // Area of the staircase region: the big square minus the upper-left triangle's complement.
    __int128 area2 = 0;
    for (size_t i = 0; i < stairs.size(); ++i) {
        const Vertex& a = stairs[i];
        const Vertex& b = stairs[(i + 1) % stairs.size()];
        area2 += __int128(a.x) * b.y - __int128(b.x) * a.y;
    }
    EXPECT_EQ(doubled_area(s), area2);
}

TEST(EngineRoute, LargeRingsOfEveryKindCoverTheirRegionExactly) {
    // Faces are kept by a walk across the ring edges; the region must come out whole whichever
    // way the ring runs.
    auto star = [](int n, int64_t r_in, int64_t r_out, bool clockwise) {
        std::vector<Vertex> v;
        for (int i = 0; i < n; ++i) {
            double t = 6.283185307179586 * (clockwise ? n - i : i) / n;
            double r = double(i % 2 ? r_out : r_in);
            v.push_back({int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))});
        }
        return v;
    };
    auto area2 = [](const std::vector<Vertex>& ring) {
        __int128 a = 0;
        for (size_t i = 0; i < ring.size(); ++i) {
            const Vertex& p = ring[i];
            const Vertex& q = ring[(i + 1) % ring.size()];
            a += __int128(p.x) * q.y - __int128(q.x) * p.y;
        }
        return a < 0 ? -a : a;
    };
    struct Case {
        const char* name;
        std::vector<Vertex> ring;
        __int128 want;  // twice the area; 0: that of the ring
    };
    std::vector<Vertex> comb;  // 500 teeth, clockwise
    for (int i = 0; i < 500; ++i) {
        comb.push_back({i * 10, 0});
        comb.push_back({i * 10, 100});
        comb.push_back({i * 10 + 5, 100});
        comb.push_back({i * 10 + 5, 0});
    }
    comb.push_back({5000, 0});
    comb.push_back({5000, -10});
    comb.push_back({0, -10});
    const std::vector<Case> cases = {
        {"star", star(5000, 5000000, 10000000, false), 0},
        {"clockwise star", star(5000, 5000000, 10000000, true), 0},
        {"clockwise comb", comb, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tris t = triangulate(c.ring);
        EXPECT_EQ(doubled_area(t), c.want ? c.want : area2(c.ring));
    }
}

TEST(EngineRoute, ConstraintsSplitWhereTheyCrossKeepTheRegion) {
    // A ring whose edges cross each other many times: the union's outlines still cross where
    // they touch, and the triangulation splits them at vertices of its own. Those belong to no
    // ring; the walk over them must neither read past the ring's edges nor keep faces outside.
    const std::vector<Vertex> ring = {{524, -543}, {-716, 466}, {-96, -570}, {561, -486}, {-385, -503}, {937, -484},
                                      {254, 644},  {-520, -879}, {868, 950}, {-820, 0},  {170, 627}};
    const std::vector<Vertex> moved = [&] {
        std::vector<Vertex> m;
        for (const Vertex& v : ring) m.push_back({v.x - 794957, v.y + 72992});
        return m;
    }();
    for (const auto* r : {&ring, &moved}) {
        // The info of a vertex the triangulation makes itself is whatever its memory held: let
        // that be all ones, far past the ring's edges.
        for (size_t size : {32, 64, 128, 256, 1024, 4096, 16384}) {
            std::vector<void*> blocks;
            for (int i = 0; i < 256; ++i) {
                blocks.push_back(std::malloc(size));
                std::memset(blocks.back(), 0xff, size);
            }
            for (void* b : blocks) std::free(b);
        }
        const Tris t = triangulate(*r);
        ASSERT_FALSE(t.empty());
        // Every triangle lies where the ring winds: its centroid is inside the union.
        for (const Triangle& tri : t) {
            const double cx = (double(tri[0].x) + tri[1].x + tri[2].x) / 3, cy = (double(tri[0].y) + tri[1].y + tri[2].y) / 3;
            int w = 0;
            for (size_t i = 0; i < r->size(); ++i) {
                const Vertex& a = (*r)[i];
                const Vertex& b = (*r)[(i + 1) % r->size()];
                const double side = (double(b.x) - a.x) * (cy - a.y) - (double(b.y) - a.y) * (cx - a.x);
                if (a.y <= cy) {
                    if (b.y > cy && side > 0) ++w;
                } else if (b.y <= cy && side < 0) {
                    --w;
                }
            }
            // Vertices made where edges cross are rounded to the grid: a sliver along the
            // boundary (no more than two units high) may then lie just outside it.
            double longest = 0;
            for (int k = 0; k < 3; ++k)
                longest = std::max(longest, std::hypot(double(tri[k].x) - tri[(k + 1) % 3].x,
                                                       double(tri[k].y) - tri[(k + 1) % 3].y));
            EXPECT_TRUE(w != 0 || double(doubled_area({tri})) <= 4 * longest);
        }
    }
    EXPECT_EQ(doubled_area(triangulate(ring)), doubled_area(triangulate(moved)));
}

TEST(PolygonTriangles, CachedForConcavePolygonsOnly) {
    Polygon convex({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_TRUE(convex.triangles().empty());
    EXPECT_FALSE(convex.triangles_computed());
    Polygon concave({{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}});
    const auto& first = concave.triangles();
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(&concave.triangles(), &first);
    Polygon copy = concave;
    EXPECT_TRUE(copy.triangles_computed());
    EXPECT_EQ(copy.triangles(), first);
}

TEST(DirectRoute, KeyholeRingsSkipTheSimplificationOthersDoNot) {
    // A polygon with holes, as the booleans hand it out (holes spliced in by slits run both
    // ways), is triangulated directly: the general simplification is quadratic on large rings.
    // Rings whose edges cross or run inside one another still need it.
    std::vector<Vertex> many_holes = {{0, 0}, {1000, 0}, {1000, 1000}};
    for (int i = 0; i < 40; ++i) {  // 40 square holes along the top edge, each by its own slit
        const int x = 975 - i * 24;
        many_holes.insert(many_holes.end(),
                          {{x, 1000}, {x, 990}, {x, 980}, {x - 10, 980}, {x - 10, 990}, {x, 990}, {x, 1000}});
    }
    many_holes.push_back({0, 1000});
    struct Case {
        const char* name;
        std::vector<Vertex> ring;
        bool direct;
        __int128 doubled;  // twice the area expected either way
    };
    const std::vector<Case> cases = {
        {"square with a square hole",
         {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {20, 20}, {30, 20}, {30, 30}, {0, 30}},
         true, 2 * (900 - 100)},
        {"forty holes", many_holes, true, 2 * (1000000 - 40 * 100)},
        {"bow tie crossing itself", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, false, 2 * 50},
        {"vertex inside another edge", {{0, 0}, {20, 0}, {20, 10}, {10, 0}, {0, 10}}, false, 2 * 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto direct = detail::triangulate_if_simple(c.ring);
        EXPECT_EQ(direct.has_value(), c.direct);
        if (direct) {
            EXPECT_EQ(doubled_area(*direct), c.doubled);
        }
        EXPECT_EQ(doubled_area(triangulate_monotone(c.ring)), c.doubled);
    }
}

TEST(DirectRoute, OuterRingsWithSeparateHolesSkipTheSimplification) {
    // A cap of a rendered solid comes as an outer ring and its holes, in either turn. When no
    // edge crosses or runs inside another, the material under the non-zero rule is triangulated
    // directly; otherwise the rings still go through the engine. Either way the area is that of
    // the material.
    const std::vector<Vertex> square = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
    const std::vector<Vertex> hole = {{10, 10}, {10, 20}, {20, 20}, {20, 10}};  // clockwise
    const std::vector<Vertex> corner_hole = {{0, 0}, {5, 10}, {10, 5}};  // meets the outer ring at a corner
    const std::vector<Vertex> island = {{12, 12}, {18, 12}, {18, 18}, {12, 18}};   // inside the hole
    const std::vector<Vertex> across = {{20, -10}, {40, -10}, {40, 10}, {20, 10}};  // crosses the outer ring
    const std::vector<Vertex> on_edge = {{15, 0}, {15, 10}, {25, 10}};              // a vertex inside an edge
    const std::vector<Vertex> along = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};         // runs along two edges
    struct Case {
        const char* name;
        std::vector<std::vector<Vertex>> rings;
        bool direct;
        __int128 doubled;
    };
    const std::vector<Case> cases = {
        {"square with a hole", {square, hole}, true, 2 * (900 - 100)},
        {"hole of the other turn", {square, {hole.rbegin(), hole.rend()}}, true, 2 * (900 - 100 + 100)},
        {"hole at the corner", {square, corner_hole}, true, 2 * 900 - 75},
        {"island in the hole", {square, hole, island}, true, 2 * (900 - 100 + 36)},
        {"two-vertex ring dropped", {square, hole, {{1, 1}, {2, 2}}}, true, 2 * (900 - 100)},
        {"rings crossing", {square, across}, false, 2 * (900 + 400 - 100)},
        {"vertex inside an edge", {square, on_edge}, false, 2 * (900 - 50)},
        {"hole along the outer ring", {square, along}, false, 2 * (900 - 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Vertex>> kept;
        for (const auto& r : c.rings)
            if (r.size() >= 3) kept.push_back(r);
        EXPECT_EQ(detail::triangulate_if_simple(kept).has_value(), c.direct);
        const Tris t = triangulate_rings(c.rings);
        EXPECT_EQ(doubled_area(t), c.doubled);
        std::set<std::pair<int, int>> pts;
        for (const auto& r : c.rings)
            for (const Vertex& v : r) pts.insert({v.x, v.y});
        if (c.direct) {
            for (const Triangle& tr : t)
                for (const Vertex& v : tr) EXPECT_TRUE(pts.count({v.x, v.y})) << v.debug();
        }
    }
}
