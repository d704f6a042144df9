#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/gjk.hpp"

using namespace zor_core::geo;
using namespace zor_core::geo::gjk;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The ring (x0, y0), (x1, y0), (x1, y1), (x0, y1), the order of Rectangle::to_polygon.
Polygon box(int x0, int y0, int x1, int y1) { return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

}  // namespace

TEST(GjkSupport, LaterVertexWinsTiesAndRectangleUsesStoredCorners) {
    Polygon sq = box(0, 0, 10, 10);
    EXPECT_EQ(support(sq, {1, 0}), (Vector2{10, 10}));
    EXPECT_EQ(support(Rectangle({0, 0}, {10, 10}), Vector2(0, -1)), (Vector2{10, 0}));
    // -0 counts as positive; NaN picks the lower-left side.
    EXPECT_EQ(support(Rectangle({0, 0}, {10, 10}), Vector2(-0.0, std::nan(""))), (Vector2{10, 0}));
    // -0 ranks below +0 in the total order, so a +0 after a -0 wins and a -0 after a +0 does not.
    PolygonF64 f({{0.0, 1.0}, {0.0, -1.0}});
    EXPECT_EQ(support(f, {1.0, 0.0}), (Vector2{0.0, -1.0}));
    EXPECT_EQ(support(Polygon(), {1, 1}), (Vector2{0, 0}));
    Triangle t{Vertex{0, 0}, Vertex{5, 5}, Vertex{5, -5}};
    EXPECT_EQ(support(t, {1, 0}), (Vector2{5, -5}));
}

TEST(GjkSimplex, ClosestPointSteps) {
    Simplex s;
    s.push({-1, 1});
    s.push({1, 1});
    Vector2 d;
    EXPECT_EQ(simplex_closest_point(s, d), (Vector2{0, 1}));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(d, (Vector2{0, -1}));

    Simplex s2;
    s2.push({5, 5});
    s2.push({1, 0});
    EXPECT_EQ(simplex_closest_point(s2, d), (Vector2{1, 0}));
    ASSERT_EQ(s2.size(), 1u);
    EXPECT_EQ(s2[0], (Vector2{1, 0}));

    // A triangle keeps the segment through the newest point that is nearer the origin; the side
    // opposite the newest point is not looked at.
    Simplex s3;
    s3.push({-1, 5});
    s3.push({-1, -5});
    s3.push({2, 1});
    Vector2 c = simplex_closest_point(s3, d);
    EXPECT_NEAR(c.x, 1.2, 1e-12);
    EXPECT_NEAR(c.y, -0.6, 1e-12);
    ASSERT_EQ(s3.size(), 2u);
    EXPECT_EQ(s3[0], (Vector2{-1, -5}));
}

TEST(GjkSimplex, ContainmentSteps) {
    // Two points: the direction is the part of -a perpendicular to ab, scaled by |ab|².
    Simplex s;
    s.push({-2, 1});
    s.push({2, 1});
    Vector2 d;
    EXPECT_FALSE(simplex_contains_origin(s, d));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(d, (Vector2{0, -16}));
    // A triangle around the origin contains it.
    Simplex t;
    t.push({-1, -1});
    t.push({1, -1});
    t.push({0, 2});
    EXPECT_TRUE(simplex_contains_origin(t, d));
    EXPECT_EQ(t.size(), 3u);
    // The origin beyond edge [b, a] drops c and turns the direction across that edge.
    Simplex u;
    u.push({3, 0});
    u.push({1, 1});
    u.push({1, -1});
    EXPECT_FALSE(simplex_contains_origin(u, d));
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0], (Vector2{1, 1}));
    EXPECT_LT(d.x, 0.0);
    EXPECT_EQ(d.y, 0.0);
    // The side opposite the newest point is never examined: the origin beyond it counts as inside.
    Simplex w;
    w.push({-1, 1});
    w.push({1, 1});
    w.push({0, 3});
    EXPECT_TRUE(simplex_contains_origin(w, d));
}

TEST(GjkSimplex, EmptySimplexIsABrokenInvariant) {
    Simplex s;
    Vector2 d;
    try {
        simplex_contains_origin(s, d);
        FAIL() << "expected the invariant exit";
    } catch (const zor_core::errors::InvariantFailure& f) {
        EXPECT_NE(f.message.find("geo::gjk::empty_simplex"), std::string::npos);
    }
    EXPECT_THROW(simplex_closest_point(s, d), zor_core::errors::InvariantFailure);
}

TEST(GjkIntersects, OverlapTouchAndSeparation) {
    struct Case {
        const char* name;
        Polygon a;
        Polygon b;
        bool intersects;
        Proximity::Kind kind;
    };
    const std::vector<Case> cases = {
        {"overlap", box(0, 0, 10, 10), box(5, 2, 15, 8), true, Proximity::Kind::Overlapping},
        {"corner", box(0, 0, 10, 10), box(10, 10, 20, 20), false, Proximity::Kind::Touching},
        {"vertex on edge", Polygon({{0, 0}, {10, 0}, {0, 10}}), Polygon({{5, 5}, {15, 5}, {15, 15}}), false,
         Proximity::Kind::Touching},
        {"shared edge", box(0, 0, 10, 10), box(10, 0, 20, 10), false, Proximity::Kind::Touching},
        // Equal heights overlapping along x: the line through the first two support points passes
        // through the origin.
        {"equal height overlap", box(0, 0, 10, 10), box(5, 0, 15, 10), true, Proximity::Kind::Overlapping},
        {"equal width overlap", box(0, 0, 10, 10), box(0, 5, 10, 15), true, Proximity::Kind::Overlapping},
        {"same box", box(0, 0, 10, 10), box(0, 0, 10, 10), true, Proximity::Kind::Overlapping},
        {"equal height inside", box(0, 0, 100, 10), box(40, 0, 60, 10), true, Proximity::Kind::Overlapping},
        {"flat on flat", box(0, 0, 10, 0), box(5, 0, 15, 0), false, Proximity::Kind::Touching},
        {"separated", box(0, 0, 10, 10), box(12, 2, 19, 11), false, Proximity::Kind::Separated},
        // A shared slanted edge at coordinates of 10^5: the loop's raw products round to a false
        // containment, which the exact test turns back into a touch.
        {"slanted shared edge",
         Polygon({{100000, 100000}, {-200000, -200000}, {-100000, -200000}, {0, 0}}),
         Polygon({{-200000, -200000}, {200000, 200000}, {-300000, 0}, {-300000, 300000}, {-200000, 100000},
                  {-300000, -200000}}),
         false, Proximity::Kind::Touching},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convex_intersects(c.a, c.b), c.intersects);
        EXPECT_EQ(convex_intersects(c.b, c.a), c.intersects);
        EXPECT_EQ(convex_distance(c.a, c.b).kind, c.kind);
        // A loop that does not settle hands over to the exact hull test, which must agree.
        auto exact = [&] { return detail::hull_depth(detail::hull_points(c.a), detail::hull_points(c.b)); };
        EXPECT_EQ(detail::intersects_by(detail::difference(c.a, c.b), exact, 0), c.intersects);
    }
}

TEST(GjkIntersects, ExactHullTestOnDegenerateSets) {
    using detail::hulls_overlap;
    struct Case {
        const char* name;
        std::vector<Vector2> a;
        std::vector<Vector2> b;
        bool overlap;
    };
    const std::vector<Case> cases = {
        {"two points", {{0, 0}}, {{0, 0}}, false},
        {"empty is the origin", {}, {{-1, -1}, {1, -1}, {0, 1}}, true},
        {"point on an edge", {{5, 0}}, {{0, 0}, {10, 0}, {10, 10}}, false},
        // Like the iterative test, a proper crossing counts: the origin is deep inside the difference.
        {"crossing segments", {{-5, 0}, {5, 0}}, {{0, -5}, {0, 5}}, true},
        {"segments meeting at an end", {{-5, 0}, {0, 0}}, {{0, 0}, {0, 5}}, false},
        {"segment through a box", {{-5, 5}, {15, 5}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true},
        {"boxes within the tolerance", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         {{9.99995, 0}, {20, 0}, {20, 10}, {9.99995, 10}}, false},
        {"boxes deeper than the tolerance", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         {{9.9998, 0}, {20, 0}, {20, 10}, {9.9998, 10}}, true},
        // Non-convex lists count as their hulls; repeated points are harmless.
        {"hull of a notch", {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {0, 10}}, {{7, 4}, {8, 4}, {8, 6}}, true},
        {"NaN", {{std::nan(""), 0}}, {{-1, -1}, {1, -1}, {0, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hulls_overlap(c.a, c.b), c.overlap);
        EXPECT_EQ(hulls_overlap(c.b, c.a), c.overlap);
    }
}

TEST(GjkDistance, SeparatedValues) {
    struct Case {
        const char* name;
        Polygon a;
        Polygon b;
        Vector2 vector;
        double distance;
        Vector2 axis;
    };
    const std::vector<Case> cases = {
        {"x gap", box(0, 0, 10, 10), box(12, 2, 19, 11), {2, 0}, 2.0, {2.00006103515625, kInf}},
        {"point", Polygon({{3, 4}}), box(10, -20, 20, 20), {7, 0}, 7.0, {7.00006103515625, kInf}},
        {"empty", Polygon(), box(5, 5, 10, 10), {5, 5}, 7.0710678118654755, {kInf, kInf}},
        {"empty swapped", box(5, 5, 10, 10), Polygon(), {-5, -5}, 7.0710678118654755, {-kInf, -kInf}},
        {"diagonal", box(0, 0, 10, 10), box(13, 14, 20, 20), {3, 4}, 5.0, {kInf, kInf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Proximity p = convex_distance(c.a, c.b);
        ASSERT_TRUE(p.is_separated()) << p.debug();
        EXPECT_EQ(p.vector, c.vector);
        EXPECT_EQ(p.distance, c.distance);
        EXPECT_EQ(p.axis.x, c.axis.x);
        EXPECT_EQ(p.axis.y, c.axis.y);
    }
}

TEST(GjkCast, FindsObstaclesBetweenSamples) {
    // 512 and 1024 both miss the obstacle met at travels 990 to 1010; the swept check finds it.
    Proximity p = convex_distance(box(0, 0, 10, 10), box(1000, 3, 1010, 13));
    ASSERT_TRUE(p.is_separated());
    EXPECT_EQ(p.distance, 990.0);
    EXPECT_GT(p.axis.x, 990.0);
    EXPECT_LE(p.axis.x, 990.0 + kContactTolerance);
    EXPECT_EQ(p.axis.y, kInf);
    // A thin obstacle far away is found too, and the result is a travel where they overlap.
    Polygon thin = box(100000, -5, 100003, 5);
    double t = cast_axis(box(0, 0, 10, 10), thin, {1, 0});
    EXPECT_GT(t, 99990.0);
    EXPECT_LE(t, 99990.0 + kContactTolerance);
    EXPECT_EQ(cast_axis(box(0, 0, 10, 10), thin, {-1, 0}), kInf);
    // Beyond the last sample nothing is found.
    EXPECT_EQ(cast_axis(box(0, 0, 10, 10), box(2000000, 0, 2000010, 10), {1, 0}), kInf);
}

TEST(GjkCast, NeighbourOfEqualHeight) {
    // Moving along x toward a box of the same height: every overlapping sample is the collinear case.
    double t = cast_axis(box(0, 0, 10, 10), box(20, 0, 30, 10), {1, 0});
    EXPECT_GE(t, 10.0);
    EXPECT_LE(t, 10.0 + kContactTolerance);
    Proximity p = convex_distance(box(0, 0, 10, 10), box(20, 0, 30, 10));
    ASSERT_TRUE(p.is_separated());
    EXPECT_EQ(p.distance, 10.0);
    EXPECT_NEAR(p.axis.x, 10.0, kContactTolerance);
}

TEST(GjkDistance, ThirtyTwoBitExtremes) {
    constexpr int M = 2147483647;
    constexpr int m = -2147483647 - 1;
    Proximity p = convex_distance(box(m, m, m + 10, m + 10), box(M - 10, m, M, m + 10));
    ASSERT_TRUE(p.is_separated());
    EXPECT_EQ(p.distance, 4294967275.0);
    EXPECT_EQ(p.axis.x, kInf);  // beyond the last sample
    EXPECT_TRUE(convex_intersects(box(m, m, M, M), box(m, m, M, M)));
    EXPECT_TRUE(convex_intersects(box(m, 0, 0, 10), box(-5, 0, M, 10)));
    EXPECT_FALSE(convex_intersects(box(m, 0, 0, 10), box(0, 0, M, 10)));
}

TEST(GjkProximity, CombineKeepsTheNearestTravelInEachDirection) {
    // An obstacle 5 to the right and one that no x travel can reach, measured the other way round.
    Proximity right = Proximity::separated({5, 0}, 5.0, {5.5, kInf});
    Proximity away = Proximity::separated({-3, -4}, 5.0, {-kInf, -kInf});
    Proximity c = combine(combine(Proximity::empty(), right), away);
    ASSERT_TRUE(c.is_separated());
    EXPECT_EQ(c.vector, (Vector2{-3, -4}));  // the later pair wins the tie
    EXPECT_EQ(c.reach(0, true), 5.5);
    EXPECT_EQ(c.reach(0, false), kInf);
    // The signed minimum would have reported -inf and lost the obstacle on the right.
    EXPECT_EQ(c.axis.x, -kInf);
    Proximity c2 = combine(combine(Proximity::empty(), away), right);
    EXPECT_EQ(c2.axis.x, 5.5);
    EXPECT_EQ(c2.axis.y, kInf);
    // A single pair keeps its axis exactly.
    Proximity one = combine(Proximity::empty(), away);
    EXPECT_EQ(one.axis.x, -kInf);
    EXPECT_EQ(one.axis.y, -kInf);
    // Overlap and touch dominate; the empty combination is the empty result.
    EXPECT_TRUE(combine(right, Proximity::touching()).is_touching());
    EXPECT_TRUE(combine(Proximity::touching(), Proximity::overlapping()).is_overlapping());
    Proximity e = Proximity::empty();
    EXPECT_EQ(e.distance, std::numeric_limits<double>::max());
    EXPECT_EQ(e.axis.x, kInf);
    // Reversal negates and swaps the directions.
    Proximity r = right.reversed();
    EXPECT_EQ(r.vector, (Vector2{-5, -0.0}));
    EXPECT_EQ(r.reach(0, false), 5.5);
    EXPECT_EQ(r.reach(0, true), kInf);
}
