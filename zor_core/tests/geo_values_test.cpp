// Points, boxes, rectangles and integer and float polygons: construction, areas, boxes,
// transforms, rounding and the once-only caches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/library/instance.hpp"

using namespace zor_core::geo;
using zor_core::geo::Orientation;
using zor_core::geo::Translate;

namespace {

// MAX and MIN are the int32 limits, used to probe how values wrap or saturate at the ends of the
// coordinate range.
constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
// kNaN feeds the float polygon tests that check how NaN coordinates are skipped, ignored or
// rounded.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// kSquare runs counter-clockwise with area 100. kConcave is the same square with a vertex pushed
// in to (5, 2), and is the concave ring that several tests below reuse.
const std::vector<Vertex> kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const std::vector<Vertex> kConcave{{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}};

// Vertex addition and subtraction wrap modulo 2^32 rather than trapping. MAX + 1 gives MIN, and
// MIN - 1 gives MAX, while the other component computes 5 - 6 = -1 normally.
TEST(Vertex, ArithmeticWrapsAndHelpersAreComponentwise) {
    EXPECT_EQ((Vertex{MAX, 0} + Vertex{1, 0}), (Vertex{MIN, 0}));
    EXPECT_EQ((Vertex{MIN, 5} - Vertex{1, 6}), (Vertex{MAX, -1}));
    // Negating MIN wraps back to MIN, because +2147483648 does not fit in int32.
    EXPECT_EQ((-Vertex{MIN, 3}), (Vertex{MIN, -3}));
    EXPECT_EQ((Vertex{1, 9}.min({4, -2})), (Vertex{1, -2}));
    EXPECT_EQ((Vertex{1, 9}.max({4, -2})), (Vertex{4, 9}));
    EXPECT_DOUBLE_EQ((Vertex{0, 0}.distance_to({3, 4})), 5.0);
    EXPECT_DOUBLE_EQ((Vertex{3, 4}.distance_to({0, 0})), 5.0);
    // cross is x1*y2 - y1*x2. Here MAX*MAX - MAX*MIN is about 2^63, which is too large for int64,
    // so the expected value is built in __int128.
    EXPECT_EQ((Vertex{MAX, MAX}.cross({MIN, MAX})),
              __int128(int64_t(MAX) * MAX) - __int128(int64_t(MAX) * MIN));
    EXPECT_EQ((Vertex{10, -5}.debug()), "Vertex { x: 10, y: -5 }");
    EXPECT_EQ((Vertex{MIN, MAX}.debug()), "Vertex { x: -2147483648, y: 2147483647 }");
}

// The duplicate {1, 2} collapses, while {2, 1} stays a separate key, so hashing and equality
// depend on which coordinate is which.
TEST(Vertex, HashAndEqualityUseBothCoordinates) {
    std::unordered_set<Vertex> set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE((Vertex{1, 2}), (Vertex{2, 1}));
}

TEST(Vector2, OperationsAndDebugForm) {
    const Vector2 a{1.0, 2.0}, b{3.0, -1.0};
    EXPECT_EQ(a + b, (Vector2{4.0, 1.0}));
    EXPECT_EQ(a - b, (Vector2{-2.0, 3.0}));
    EXPECT_EQ(a * 2.0, (Vector2{2.0, 4.0}));
    EXPECT_DOUBLE_EQ(a.dot(b), 1.0);
    // For a = {1, 2} and b = {3, -1}, the cross product is 1*(-1) - 2*3 = -7 and the dot product
    // is 1*3 + 2*(-1) = 1.
    EXPECT_DOUBLE_EQ(a.cross(b), -7.0);
    EXPECT_DOUBLE_EQ((Vector2{3.0, 4.0}).length(), 5.0);
    // Conversion from Vertex is exact even at the int32 extremes, since a double holds every
    // 32-bit integer.
    EXPECT_EQ(Vector2::from({MIN, MAX}), (Vector2{-2147483648.0, 2147483647.0}));
    EXPECT_EQ((Vector2{1.0, -0.5}).debug(), "Vector2 { x: 1.0, y: -0.5 }");
}

// The empty box has min at (MAX, MAX) and max at (MIN, MIN), so a union with it returns the other
// box's corners unchanged.
TEST(AABB, EmptyBoxIsTheNeutralElementOfUnion) {
    const AABB empty = AABB::from_vertices(std::vector<Vertex>{});
    EXPECT_EQ(empty.min, (Vertex{MAX, MAX}));
    EXPECT_EQ(empty.max, (Vertex{MIN, MIN}));
    EXPECT_EQ(empty, AABB::empty());
    EXPECT_TRUE(empty.is_empty());
    const AABB b{{-3, 2}, {5, 7}};
    EXPECT_EQ(empty.union_with(b), b);
    EXPECT_EQ(b.union_with(empty), b);
    // Union takes the componentwise min of the mins and max of the maxes, giving x from -3 to 9
    // and y from -1 to 7.
    EXPECT_EQ(b.union_with(AABB{{0, -1}, {9, 3}}), (AABB{{-3, -1}, {9, 7}}));
    EXPECT_TRUE((AABB{{1, 1}, {1, 1}}).is_non_empty());
    // Only the y extent is inverted here (5 above 4), and that alone is enough to make the box
    // empty.
    EXPECT_TRUE((AABB{{0, 5}, {10, 4}}).is_empty());
}

TEST(AABB, FromVerticesTakesTheExtremes) {
    EXPECT_EQ(AABB::from_vertices(kConcave), (AABB{{0, 0}, {10, 10}}));
    // Extremes are taken per axis, so two opposite diagonal corners yield the full-range box.
    EXPECT_EQ(AABB::from_vertices(std::vector<Vertex>{{MIN, MAX}, {MAX, MIN}}),
              (AABB{{MIN, MIN}, {MAX, MAX}}));
}

// Bounds are inclusive. Boxes that share only an edge or a corner overlap, while a one-unit gap (x
// 11 against 10) does not.
TEST(AABB, OverlapCountsTouching) {
    const AABB a{{0, 0}, {10, 10}};
    struct Case {
        AABB b;
        bool overlaps;
    } cases[] = {
        {{{10, 0}, {20, 10}}, true},    // shared edge
        {{{10, 10}, {20, 20}}, true},   // shared corner
        {{{11, 0}, {20, 10}}, false},
        {{{0, -5}, {10, -1}}, false},
        {{{2, 2}, {3, 3}}, true},       // inside
    };
    // Each case is checked both ways round, so overlap must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(a.overlaps(c.b), c.overlaps) << c.b.debug();
        EXPECT_EQ(c.b.overlaps(a), c.overlaps) << c.b.debug();
    }
}

// A transform maps both corners and re-sorts them. R90 sends (x, y) to (-y, x), so (0, 0) and (10,
// 5) become (0, 0) and (-5, 10); shifted by (100, 0), that gives min (95, 0) and max (100, 10).
TEST(AABB, TransformMapsCornersAndKeepsEmptyBoxes) {
    const AABB b{{0, 0}, {10, 5}};
    EXPECT_EQ(b.transform({{100, 0}, Orientation::R90}), (AABB{{95, 0}, {100, 10}}));
    EXPECT_EQ(b.transform({{0, 0}, Orientation::MX}), (AABB{{0, -5}, {10, 0}}));
    // Empty boxes come back unchanged instead of having their inverted corners mapped, and this
    // includes a box that is empty in only one axis.
    EXPECT_EQ(AABB::empty().transform({{7, 7}, Orientation::R180}), AABB::empty());
    const AABB half_empty{{0, 5}, {10, 4}};
    EXPECT_EQ(half_empty.transform({{1, 1}, Orientation::R90}), half_empty);
}

// The rectangle's polygon starts at the lower left and runs counter-clockwise. It is not concave
// and has no triangles computed, and min_width is the smaller extent: 2 for a 4 by 2 rectangle.
TEST(Rectangle, ToPolygonMinWidthAndTransform) {
    const Rectangle r({0, 0}, {4, 2});
    EXPECT_EQ(r.aabb, (AABB{{0, 0}, {4, 2}}));
    const Polygon p = r.to_polygon();
    EXPECT_EQ(p.vertices(), (std::vector<Vertex>{{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
    EXPECT_EQ(p.aabb(), (AABB{{0, 0}, {4, 2}}));
    EXPECT_FALSE(p.is_concave());
    EXPECT_FALSE(p.triangles_computed());
    EXPECT_EQ(r.min_width(), 2);

    // R180 negates both corners, giving (0, 0) and (-4, -2), which are re-sorted into lower left
    // (-4, -2) and upper right (0, 0).
    const Rectangle t = r.transform({{0, 0}, Orientation::R180});
    EXPECT_EQ(t.lower_left, (Vertex{-4, -2}));
    EXPECT_EQ(t.upper_right, (Vertex{0, 0}));
    EXPECT_EQ(t.aabb, (AABB{{-4, -2}, {0, 0}}));

    // Every orientation gives a normalised rectangle of the same area.
    for (Orientation o : zor_core::library::kAllOrientations) {
        // Under every orientation with offset (3, -7), width times height stays 4 * 2 = 8, and the
        // box equals the sorted corners.
        const Rectangle m = r.transform({{3, -7}, o});
        EXPECT_LE(m.lower_left.x, m.upper_right.x);
        EXPECT_LE(m.lower_left.y, m.upper_right.y);
        EXPECT_EQ(int64_t(m.width()) * m.height(), 8);
        EXPECT_EQ(m.aabb.min, m.lower_left);
        EXPECT_EQ(m.aabb.max, m.upper_right);
    }
}

// Reversed corners are kept as given, without sorting, so the width is 0 - 4 and min_width comes
// out as -4.
TEST(Rectangle, KeepsReversedCornersAsGivenAndWrapsItsExtents) {
    const Rectangle rev({4, 2}, {0, 0});
    EXPECT_EQ(rev.lower_left, (Vertex{4, 2}));
    EXPECT_EQ(rev.aabb.min, (Vertex{4, 2}));
    EXPECT_EQ(rev.min_width(), -4);
    // Width is computed in int32 and wraps: MAX - MIN is 2^32 - 1, which reads back as -1.
    const Rectangle huge({MIN, 0}, {MAX, 10});
    EXPECT_EQ(huge.width(), -1);  // 2^32 - 1 wraps
    EXPECT_EQ(huge.min_width(), -1);
}

// The cases show that a ring counts as concave only when consecutive edge cross products take both
// signs. Fewer than three vertices is not concave, zero crosses from collinear or repeated
// vertices do not count, and even the self-crossing pentagram is reported as not concave.
TEST(Polygon, ConcavityFollowsTheSignChangeRule) {
    struct Case {
        std::vector<Vertex> ring;
        bool concave;
        const char* what;
    } cases[] = {
        {{}, false, "empty"},
        {{{1, 1}}, false, "one vertex"},
        {{{0, 0}, {5, 5}}, false, "two vertices"},
        {{{0, 0}, {10, 0}, {0, 10}}, false, "triangle"},
        {kSquare, false, "ccw square"},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, false, "cw square"},
        {kConcave, true, "dented"},
        {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, false, "collinear vertex"},
        {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, false, "repeated vertex"},
        {{{0, 10}, {6, -8}, {-10, 3}, {10, 3}, {-6, -8}}, false, "pentagram"},
        {{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}, true, "L shape"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Polygon(c.ring).is_concave(), c.concave) << c.what;
    }
}

// Signed area is positive for counter-clockwise rings and negative for clockwise ones, and the
// ring is stored in the order given rather than reoriented.
TEST(Polygon, SignedAreaKeepsOrientation) {
    EXPECT_EQ(Polygon(kSquare).signed_area(), 100.0);
    std::vector<Vertex> cw(kSquare.rbegin(), kSquare.rend());
    const Polygon p(cw);
    EXPECT_EQ(p.vertices(), cw);  // kept clockwise
    EXPECT_EQ(p.signed_area(), -100.0);
    // An empty polygon yields negative zero while a single vertex yields positive zero; the sign
    // bit is pinned for both.
    const double empty = Polygon().signed_area();
    EXPECT_EQ(empty, 0.0);
    EXPECT_TRUE(std::signbit(empty));
    const double one = Polygon({{5, 5}}).signed_area();
    EXPECT_EQ(one, 0.0);
    EXPECT_FALSE(std::signbit(one));
    // Keyhole ring: outer 10x10 with a 2x2 hole joined by a slit; net area 96.
    const Polygon keyhole({{0, 0}, {10, 0}, {10, 5}, {6, 5}, {6, 4}, {4, 4}, {4, 6}, {6, 6}, {6, 5},
                           {10, 5}, {10, 10}, {0, 10}});
    // The keyhole gives 100 for the outer square minus 4 for the 2x2 hole; the slit edges run both
    // ways and cancel, leaving 96.
    EXPECT_EQ(keyhole.signed_area(), 96.0);
    // Coordinates at the extremes stay exact in 64-bit terms.
    EXPECT_EQ(Polygon({{0, 0}, {MAX, 0}, {MAX, MAX}, {0, MAX}}).signed_area(),
              double(int64_t(MAX) * MAX));
}

// Mirroring flips the orientation, so the signed area turns negative, but vertices keep their
// order: MX maps (10, 10) to (10, -10) at the same index.
TEST(Polygon, TransformMapsEveryVertexWithoutReordering) {
    const Polygon p(kSquare);
    const Polygon m = p.transform({{0, 0}, Orientation::MX});
    EXPECT_LT(m.signed_area(), 0.0);
    EXPECT_EQ(m.vertices()[1], (Vertex{10, 0}));
    EXPECT_EQ(m.vertices()[2], (Vertex{10, -10}));
    EXPECT_EQ(m.aabb(), (AABB{{0, -10}, {10, 0}}));
    // R90 with offset (5, 5) sends (10, 0) to (0, 10) + (5, 5) = (5, 15). Concavity survives the
    // transform, but the new polygon starts with no triangles computed.
    const Polygon r = Polygon(kConcave).transform({{5, 5}, Orientation::R90});
    EXPECT_TRUE(r.is_concave());
    EXPECT_FALSE(r.triangles_computed());
    EXPECT_EQ(r.vertices()[1], (Vertex{5, 15}));
}

// Convex rings return an empty list without marking the cache computed. Concave rings fill the
// cache on the first call, and later calls return a reference to the same vector.
TEST(Polygon, TrianglesAreComputedOnceAndOnlyForConcaveRings) {
    const Polygon convex(kSquare);
    EXPECT_TRUE(convex.triangles().empty());
    EXPECT_FALSE(convex.triangles_computed());

    const Polygon concave(kConcave);
    EXPECT_FALSE(concave.triangles_computed());
    const auto& first = concave.triangles();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(concave.triangles_computed());
    const auto& second = concave.triangles();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, second);
}

// A copy carries the triangle list only if it was already computed. Assignment takes the source's
// cache state in either direction, and a move keeps a computed list.
TEST(Polygon, CopiesCarryOnlyAComputedTriangleList) {
    const Polygon fresh(kConcave);
    const Polygon copy_of_fresh = fresh;
    EXPECT_FALSE(copy_of_fresh.triangles_computed());

    const Polygon done(kConcave);
    const auto tris = done.triangles();
    Polygon copy = done;
    EXPECT_TRUE(copy.triangles_computed());
    EXPECT_EQ(copy.triangles(), tris);
    EXPECT_EQ(copy.aabb(), done.aabb());
    EXPECT_EQ(copy.is_concave(), done.is_concave());

    Polygon moved = std::move(copy);
    EXPECT_TRUE(moved.triangles_computed());
    EXPECT_EQ(moved.triangles(), tris);

    Polygon assigned(kSquare);
    assigned = fresh;
    EXPECT_FALSE(assigned.triangles_computed());
    EXPECT_TRUE(assigned.is_concave());
    assigned = done;
    EXPECT_TRUE(assigned.triangles_computed());
}

// Eight threads race on the first triangles() call and must all receive the same address, so the
// list is filled once per polygon; twenty rounds give the race more chances to show up.
TEST(Polygon, ConcurrentFirstCallsShareOneTriangleList) {
    for (int round = 0; round < 20; ++round) {
        const Polygon p(kConcave);
        std::vector<const std::vector<Triangle>*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = &p.triangles(); });
        for (auto& t : threads) t.join();
        for (auto* s : seen) {
            EXPECT_EQ(s, seen[0]);
            EXPECT_EQ(s->size(), 3u);
        }
    }
}

// Plain construction and from_vertex_list leave convexity Undetermined. from_polygon takes the
// integer polygon's concavity, and from_rectangle marks the polygon Convex without computing its
// box.
TEST(PolygonF64, ProducersSetTheConvexityCache) {
    EXPECT_EQ(PolygonF64({{0, 0}, {1, 0}, {0, 1}}).convexity(), Convexity::Undetermined);
    EXPECT_EQ(PolygonF64::from_vertex_list(kSquare).convexity(), Convexity::Undetermined);
    EXPECT_EQ(PolygonF64::from_polygon(Polygon(kConcave)).convexity(), Convexity::Concave);
    EXPECT_EQ(PolygonF64::from_polygon(Polygon(kSquare)).convexity(), Convexity::Convex);
    const PolygonF64 r = PolygonF64::from_rectangle(Rectangle({0, 0}, {4, 2}));
    EXPECT_EQ(r.convexity(), Convexity::Convex);
    EXPECT_EQ(r.vertices(), (std::vector<Vector2>{{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
    EXPECT_FALSE(r.aabb_computed());
}

// is_convex answers from a set cache even when the vertices disagree. Otherwise it checks the
// cross products for sign changes, skipping NaN results.
TEST(PolygonF64, IsConvexFromCacheOrBySignChanges) {
    EXPECT_TRUE(PolygonF64::from_vertex_list({{0, 0}, {5, 0}, {0, 5}}).is_convex());
    EXPECT_FALSE(PolygonF64::from_polygon(Polygon(kConcave)).is_convex());
    EXPECT_FALSE(PolygonF64::from_vertex_list(kConcave).is_convex());
    EXPECT_TRUE(PolygonF64::from_vertex_list(kSquare).is_convex());
    // A concave ring whose cache says Convex answers from the cache.
    EXPECT_TRUE(PolygonF64({{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}}, Convexity::Convex).is_convex());
    // NaN cross products are ignored.
    EXPECT_TRUE(PolygonF64({{0, 0}, {10, 0}, {kNaN, 5}, {10, 10}, {0, 10}}).is_convex());
}

// Rounding is half away from zero (2.5 to 3, -0.5 to -1), and values beyond int32 saturate to MAX
// or MIN. NaN becomes 0, and the largest double below 0.5 rounds to 0, not 1.
TEST(PolygonF64, ToVertexListRoundsHalfAwayAndSaturates) {
    const PolygonF64 p({{2.5, -2.5}, {1e12, -1e12}, {kNaN, 0.49999999999999994}, {-0.5, 1.5}});
    EXPECT_EQ(p.to_vertex_list(),
              (std::vector<Vertex>{{3, -3}, {MAX, MIN}, {0, 0}, {-1, 2}}));
}

// to_ccw reverses the vertices only when the signed area is negative. The clockwise square comes
// back reversed, while counter-clockwise, empty and zero-area rings come back unchanged.
TEST(PolygonF64, SignedAreaAndCounterClockwiseCopy) {
    const PolygonF64 ccw = PolygonF64::from_vertex_list(kSquare);
    EXPECT_EQ(ccw.signed_area(), 100.0);
    const std::vector<Vector2> cw_ring{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const PolygonF64 cw(cw_ring);
    EXPECT_EQ(cw.signed_area(), -100.0);
    EXPECT_EQ(cw.to_ccw(), (std::vector<Vector2>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    EXPECT_EQ(ccw.to_ccw(), ccw.vertices());
    EXPECT_TRUE(PolygonF64().to_ccw().empty());
    EXPECT_TRUE(std::signbit(PolygonF64().signed_area()));
    const PolygonF64 flat({{0, 0}, {1, 0}, {2, 0}});
    EXPECT_EQ(flat.to_ccw(), flat.vertices());
}

TEST(PolygonF64, BoxRoundsOutwardIgnoresNaNAndIsComputedOnce) {
    const PolygonF64 p({{0.2, 0.7}, {3.5, -1.2}});
    EXPECT_FALSE(p.aabb_computed());
    EXPECT_EQ(p.aabb(), (AABB{{0, -2}, {4, 1}}));
    EXPECT_TRUE(p.aabb_computed());
    EXPECT_EQ(&p.aabb(), &p.aabb());
    const PolygonF64 copy = p;
    EXPECT_TRUE(copy.aabb_computed());
    const PolygonF64 copy_fresh = PolygonF64({{1, 1}});
    EXPECT_FALSE(PolygonF64(copy_fresh).aabb_computed());

    EXPECT_EQ(PolygonF64().aabb(), AABB::empty());
    // NaN x values are skipped, which leaves the x extent empty at MAX to MIN. Values of 1e12 and
    // beyond saturate to the int32 range.
    EXPECT_EQ(PolygonF64({{kNaN, 1.5}, {kNaN, -0.5}}).aabb(), (AABB{{MAX, -1}, {MIN, 2}}));
    EXPECT_EQ(PolygonF64({{-1e12, 0}, {1e12, 0.1}}).aabb(), (AABB{{MIN, 0}, {MAX, 1}}));
}

// Each vertex is rounded away from the centroid, so the integer ring encloses the float one. Here
// the centroid is (0.5, 0.5), so 1.5 rounds up to 2 while 0 stays 0. Fewer than three vertices
// gives no polygon.
TEST(PolygonF64, EnclosingPolygonRoundsAwayFromTheCentroid) {
    const auto tri = PolygonF64({{0, 0}, {1.5, 0}, {0, 1.5}}).to_enclosing_polygon();
    ASSERT_TRUE(tri.has_value());
    EXPECT_EQ(tri->vertices(), (std::vector<Vertex>{{0, 0}, {2, 0}, {0, 2}}));
    EXPECT_EQ(tri->aabb(), (AABB{{0, 0}, {2, 2}}));
    EXPECT_FALSE(PolygonF64({{0, 0}, {1, 1}}).to_enclosing_polygon().has_value());
    const auto neg = PolygonF64({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}).to_enclosing_polygon();
    ASSERT_TRUE(neg.has_value());
    EXPECT_EQ(neg->vertices(), (std::vector<Vertex>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}));
    // Saturation and NaN.
    const auto sat = PolygonF64({{-1e12, 0}, {1e12, 0}, {0, kNaN}}).to_enclosing_polygon();
    ASSERT_TRUE(sat.has_value());
    EXPECT_EQ(sat->vertices()[0].x, MIN);
    EXPECT_EQ(sat->vertices()[1].x, MAX);
    EXPECT_EQ(sat->vertices()[2].y, 0);
}

}  // namespace
