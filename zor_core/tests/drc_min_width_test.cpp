#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "zor_core/drc/checks/min_width.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/path.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::min_width;
using zor_core::drc::violation::Violation;
using zor_core::geo::Path;
using zor_core::geo::EndStyle;

namespace {

const DRCRule kRule = intra("W", RuleKind::min_width(100), {4, 0});

std::vector<Violation> run(const Cell& cell, bool edge_pair, uint32_t threshold = 100) {
    return edge_pair ? check_min_width_edge_pair(cell, {4, 0}, kRule, threshold)
                     : check_min_width(cell, {4, 0}, kRule, threshold);
}

constexpr double kPi = 3.141592653589793;

// A regular n-gon of radius r about (cx, cy), counter-clockwise, on integer coordinates.
std::vector<Vertex> regular(int n, double r, double cx = 0, double cy = 0) {
    std::vector<Vertex> v;
    for (int k = 0; k < n; ++k)
        v.push_back({int32_t(std::lround(cx + r * std::cos(2 * kPi * k / n))),
                     int32_t(std::lround(cy + r * std::sin(2 * kPi * k / n)))});
    return v;
}

PolygonF64 f64(const std::vector<Vertex>& v) { return PolygonF64::from_vertex_list(v); }

PolygonF64 reversed_f64(const PolygonF64& p) {
    return PolygonF64(std::vector<zor_core::geo::Vector2>(p.vertices().rbegin(), p.vertices().rend()));
}

// A ring waveguide: n vertices on each of two circles `width` apart, as one keyhole polygon.
PolygonF64 ring_waveguide(int n, double radius, double width) {
    auto ring = zor_core::geo::boolean::difference({Polygon(regular(n, radius + width / 2))},
                                                   {Polygon(regular(n, radius - width / 2))});
    EXPECT_TRUE(ring.has_value());
    EXPECT_EQ(ring->polygons.size(), 1u);
    return PolygonF64::from_polygon(ring->polygons.at(0));
}

// The unsigned ring areas of a result, sorted.
std::vector<double> ring_areas(const std::vector<PolygonF64>& rings) {
    std::vector<double> a;
    for (const auto& r : rings) a.push_back(abs_area(r));
    std::sort(a.begin(), a.end());
    return a;
}

bool covers(const std::vector<PolygonF64>& rings, zor_core::geo::Vector2 p) {
    int w = 0;
    for (const auto& r : rings) {
        const auto& v = r.vertices();
        for (size_t i = 0; i < v.size(); ++i) {
            const auto a = v[i], b = v[(i + 1) % v.size()];
            if ((a.y <= p.y) != (b.y <= p.y)) {
                const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x > p.x) w += b.y > a.y ? 1 : -1;
            }
        }
    }
    return w > 0;
}

// A wide block with a thin spike whose apex angle is 10 degrees, pointing right.
PolygonF64 spike() {
    const double half = std::tan(5.0 * 3.141592653589793 / 180.0) * 400.0;  // ~35
    return PolygonF64({{0, 0}, {300, 0}, {300, 200 - half}, {700, 200}, {300, 200 + half}, {300, 400}, {0, 400}});
}

}  // namespace

TEST(MinWidth, IsolatedRectangle) {
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, rect(0, 0, 50, 200));
    for (bool ep : {true, false}) {
        SCOPED_TRACE(ep);
        const auto v = run(cell, ep);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_DOUBLE_EQ(v[0].actual, 50.0);
        EXPECT_DOUBLE_EQ(v[0].deficit, 50.0);
        EXPECT_EQ(v[0].required, 100u);
        EXPECT_EQ(v[0].message, "measured width: 50 DBU");
        const auto* area = v[0].location.geometry.as_area();
        ASSERT_NE(area, nullptr);
        EXPECT_DOUBLE_EQ(abs_area(area->polygon), 50.0 * 200.0);
        EXPECT_EQ(v[0].location.layer_id, (LayerId{4, 0}));
        EXPECT_FALSE(v[0].location.other_layer_id.has_value());
    }
    // Polygon mode's rectangle path returns the rectangle's corners exactly.
    EXPECT_EQ(run(cell, false)[0].location.geometry.as_area()->polygon,
              PolygonF64::from_rectangle(Rectangle({0, 0}, {50, 200})));
}

TEST(MinWidth, ThresholdsAndEdges) {
    struct Case {
        const char* name;
        Shape shape;
        uint32_t threshold;
        size_t found;
    };
    const std::vector<Case> cases = {
        {"exactly the threshold", rect(0, 0, 100, 100), 100, 0},
        {"threshold 0", rect(0, 0, 5, 5), 0, 0},
        {"reversed corners are normalised", rect(50, 200, 0, 0), 100, 1},
        {"zero-area polygon", Shape(Polygon({{0, 0}, {100, 0}, {200, 0}})), 100, 0},
        {"two-vertex polygon left out", Shape(Polygon({{0, 0}, {10, 10}})), 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell("c");
        cell.add_shape_unchecked({4, 0}, c.shape);
        for (bool ep : {true, false}) EXPECT_EQ(run(cell, ep, c.threshold).size(), c.found) << ep;
    }
}

TEST(MinWidth, DatatypesMergeBeforeTheTest) {
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, rect(0, 0, 60, 300));
    cell.add_shape_unchecked({4, 1}, rect(60, 0, 120, 300));
    for (bool ep : {true, false}) EXPECT_TRUE(run(cell, ep).empty()) << ep;
    Cell alone("c");
    alone.add_shape_unchecked({4, 1}, rect(60, 0, 120, 300));
    for (bool ep : {true, false}) EXPECT_EQ(run(alone, ep).size(), 1u) << ep;
}

TEST(MinWidth, MirroredRingStillCountsAsMaterial) {
    // The right half comes from a mirrored placement: its ring runs clockwise. Read as a hole it
    // would cancel the overlap and leave two thin strips.
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, Shape(rect_poly(0, 0, 70, 300)));
    cell.add_shape_unchecked({4, 0}, Shape(reversed(rect_poly(50, 0, 120, 300))));
    for (bool ep : {true, false}) EXPECT_TRUE(run(cell, ep).empty()) << ep;
}

TEST(MinWidth, DiagonalStripReportsItsWidth) {
    // A 45-degree strip 40 / sqrt(2) wide whose box is far wider than the threshold: the finding
    // measures the strip, not its box. Its square-cut ends are narrower still: (0, 20) lies 20 from
    // the edge (0, 0)-(20, 0).
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, Shape(Polygon({{0, 0}, {20, 0}, {520, 500}, {520, 520}, {500, 520}, {0, 20}})));
    for (bool ep : {true, false}) {
        const auto v = run(cell, ep);
        ASSERT_EQ(v.size(), 1u) << ep;
        EXPECT_NEAR(v[0].actual, 20.0, 1e-6) << ep;
        EXPECT_NEAR(v[0].deficit, 80.0, 1e-6) << ep;
    }
    // Cut square to its sides, the strip measures its own width, 30 * sqrt(2).
    Cell strip("s");
    strip.add_shape_unchecked({4, 0}, Shape(Polygon({{0, 0}, {30, -30}, {530, 470}, {500, 500}})));
    for (bool ep : {true, false}) {
        const auto v = run(strip, ep, 60);
        ASSERT_EQ(v.size(), 1u) << ep;
        EXPECT_NEAR(v[0].actual, 30.0 * std::sqrt(2.0), 1e-6) << ep;
    }
}

TEST(MinWidth, PathsDecomposeAndRoundPathsAreLeftOutWithOneWarning) {
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, Shape(Path({{0, 0}, {1000, 0}}, 40, EndStyle::Butt)));
    for (bool ep : {true, false}) {
        const auto v = run(cell, ep);
        ASSERT_EQ(v.size(), 1u) << ep;
        EXPECT_NEAR(v[0].actual, 40.0, 0.5);
    }
    cell.add_shape_unchecked({4, 0}, Shape(Path({{0, 500}, {1000, 500}}, 40, EndStyle::Round)));
    cell.add_shape_unchecked({4, 1}, Shape(Path({{0, 800}, {1000, 800}}, 40, EndStyle::Round)));
    for (bool ep : {true, false}) {
        WarningCapture warnings;
        EXPECT_EQ(run(cell, ep).size(), 1u);
        const std::string err = warnings.text();
        EXPECT_EQ(err, "[drc] warning: 2 path(s) with round ends on layer 4 are left out of the check (round "
                       "ends have no polygon form)\n");
    }
}

TEST(MinWidth, PathsEitherWayGiveTheSameRegions) {
    // A path turning one way decomposes into clockwise join pieces: the material they stand for
    // is the same whichever way the path runs, and a narrow path is reported whole.
    struct Case {
        const char* name;
        std::vector<Vertex> centre;
        EndStyle ends;
    };
    const std::vector<Case> cases = {
        {"L", {{0, 0}, {1000, 0}, {1000, 1000}}, EndStyle::Butt},
        {"U", {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, EndStyle::Square},
        {"zigzag", {{0, 0}, {1000, 0}, {0, 300}, {1000, 600}}, EndStyle::Butt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path forward(c.centre, 40, c.ends);
        const Path backward(std::vector<Vertex>(c.centre.rbegin(), c.centre.rend()), 40, c.ends);
        auto pieces = forward.try_decompose();
        ASSERT_TRUE(pieces.has_value());
        const auto united = zor_core::geo::boolean_f64::union_f64(*pieces);
        ASSERT_TRUE(united.has_value());
        double material = 0;
        for (const auto& r : united->polygons) material += r.signed_area();
        for (const Path& path : {forward, backward}) {
            Cell cell("c");
            cell.add_shape_unchecked({4, 0}, Shape(path));
            double area = 0;
            for (const auto& v : run(cell, false)) area += v.location.geometry.as_area()->polygon.signed_area();
            EXPECT_NEAR(area, material, 1e-6 * material);
        }
    }
}

TEST(MinWidthPoly, SpikeTipFoundInEitherOrientation) {
    const PolygonF64 p = spike();
    const auto found = check_min_width_poly({p}, 100);
    ASSERT_FALSE(found.empty());
    double tip = 0;
    for (const auto& r : found) tip = std::max(tip, box(r).x1);
    EXPECT_GT(tip, 650.0);
    for (const auto& r : found) EXPECT_GT(box(r).x0, 299.0);

    std::vector<zor_core::geo::Vector2> rv(p.vertices().rbegin(), p.vertices().rend());
    const auto again = check_min_width_poly({PolygonF64(rv)}, 100);
    ASSERT_EQ(again.size(), found.size());
    double a = 0, b = 0;
    for (const auto& r : found) a += abs_area(r);
    for (const auto& r : again) b += abs_area(r);
    EXPECT_NEAR(a, b, 1e-6 * a);
}

TEST(MinWidthPoly, DegenerateInputGivesNothing) {
    EXPECT_TRUE(check_min_width_poly({}, 100).empty());
    EXPECT_TRUE(check_min_width_poly({PolygonF64({{0, 0}, {10, 10}})}, 100).empty());
    EXPECT_TRUE(check_min_width_poly({PolygonF64({{0, 0}, {10, 0}, {20, 0}})}, 100).empty());
    EXPECT_TRUE(check_min_width_poly({PolygonF64::from_rectangle(Rectangle({0, 0}, {5, 5}))}, 0).empty());
    // Narrow everywhere: the whole polygon is the finding.
    const auto whole = check_min_width_poly({PolygonF64::from_rectangle(Rectangle({0, 0}, {50, 200}))}, 100);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_NEAR(abs_area(whole[0]), 10000.0, 1e-6);
}

TEST(MinWidthProbes, WideRectangleNoStripsAndInfluence) {
    EXPECT_TRUE(edge_perp_violations(PolygonF64::from_rectangle(Rectangle({0, 0}, {100, 100})), 100, 1.0).empty());
    const std::vector<zor_core::geo::Vector2> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const auto infl = convex_vertex_influence(sq, 100);
    ASSERT_EQ(infl.size(), 4u);
    for (double f : infl) EXPECT_NEAR(f, 100.0 * std::sqrt(2.0), 1e-9);
    // A reflex vertex has no influence.
    const std::vector<zor_core::geo::Vector2> l = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
    EXPECT_EQ(convex_vertex_influence(l, 100)[3], 0.0);
}

TEST(MinWidth, WidthViolationMeasuresBox) {
    Cell cell("c");
    const Violation v =
        width_violation(cell, {4, 0}, kRule, 100, PolygonF64({{0, 0}, {30, 0}, {30, 80}, {0, 80}}));
    EXPECT_DOUBLE_EQ(v.actual, 30.0);
    EXPECT_DOUBLE_EQ(v.deficit, 70.0);
    EXPECT_EQ(v.message, "measured width: 30 DBU");
    const Violation e = width_violation(cell, {4, 0}, kRule, 100, PolygonF64());
    EXPECT_TRUE(std::isinf(e.actual) && e.actual < 0);
}

TEST(MinWidthProbes, SpikeTipIsOneRegion) {
    const PolygonF64 p = spike();
    const auto strips = edge_perp_violations(p, 100, 1.0);
    ASSERT_EQ(strips.size(), 1u);
    const FBox b = box(strips[0]);
    EXPECT_GT(b.x0, 299.0);
    EXPECT_GT(b.x1, 650.0);
    std::vector<zor_core::geo::Vector2> rv(p.vertices().rbegin(), p.vertices().rend());
    const auto again = edge_perp_violations(PolygonF64(rv), 100, 1.0);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NEAR(abs_area(again[0]), abs_area(strips[0]), 1e-6 * abs_area(strips[0]));
}

TEST(MinWidthProbes, KeyholeSlitsAreNeitherProbedNorHit) {
    // A 300 x 300 square with a 100 x 100 hole whose slit runs 100 from the outer edge: every real
    // wall is 100 wide, so nothing is too narrow at 100 although the slit edges lie close together.
    const PolygonF64 frame({{0, 0}, {300, 0}, {300, 150}, {200, 150}, {200, 100}, {100, 100}, {100, 200},
                            {200, 200}, {200, 150}, {300, 150}, {300, 300}, {0, 300}});
    EXPECT_TRUE(edge_perp_violations(frame, 100, 1.0).empty());
    EXPECT_FALSE(edge_perp_violations(frame, 120, 1.0).empty());
}

TEST(MinWidthProbes, NeedleAcrossTheCoordinateRangeStaysBounded) {
    // A needle-sharp corner on an edge 4e9 long: the probes near it would number in the billions
    // at 0.5 DBU spacing. The run finishes and finds the needle.
    const PolygonF64 needle({{-2000000000, 0}, {2000000000, 40}, {-2000000000, 80}});
    EXPECT_FALSE(edge_perp_violations(needle, 100, 1.0).empty());
    EXPECT_FALSE(check_min_width_poly({needle}, 100).empty());
}

TEST(MinWidthProbes, WorkFollowsWhereTheOppositeBoundaryIs) {
    // Rays are cast only where some edge lies in front of the probed one within the threshold and
    // where the answer can change, a polygon the opening reports whole is not probed at all, and a
    // strip keeps only the points where the boundary it reaches changes.
    const PolygonF64 ring = ring_waveguide(128, 20000, 400);
    PolygonF64 ring_with_pad;
    {
        auto band = zor_core::geo::boolean::difference({Polygon(regular(128, 20200))}, {Polygon(regular(128, 19800))});
        ASSERT_TRUE(band.has_value());
        auto merged = zor_core::geo::boolean::union_({band->polygons.at(0), rect_poly(19000, -3000, 24000, 3000)});
        ASSERT_TRUE(merged.has_value());
        ASSERT_EQ(merged->polygons.size(), 1u);
        ring_with_pad = PolygonF64::from_polygon(merged->polygons[0]);
    }
    auto path_pieces = Path(regular(12, 79770), 1000000, EndStyle::Butt).try_decompose();
    ASSERT_TRUE(path_pieces.has_value());
    // Bounds per edge of the input: a few rays where the boundary in front is near, whatever the
    // lengths and the threshold.
    struct Case {
        const char* name;
        std::vector<PolygonF64> polygons;
        uint32_t threshold;
        size_t rays_per_edge;
        size_t points_per_edge;
        bool found;
    };
    const std::vector<Case> cases = {
        // Wide everywhere: only a neighbour can come near, never within the threshold.
        {"wide 2000-gon", {f64(regular(2000, 2e6))}, 500, 4, 0, false},
        // Narrow everywhere: the opening reports each shape whole.
        {"ring waveguide", {ring}, 500, 0, 0, true},
        {"disc under a threshold above its diameter", {f64(regular(64, 3.2e7))}, 1000000000, 0, 0, true},
        // Each piece too small for the opening to report: the probes find it, a few rays an edge.
        {"wide Butt path under a larger threshold", *path_pieces, 10000000, 32, 8, true},
        // Narrow in part: strips along the ring, a few points each.
        {"ring waveguide with a wide pad", {ring_with_pad}, 500, 64, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t edges = 0;
        for (const auto& p : c.polygons) edges += p.size();
        ProbeWork work;
        const auto found = check_min_width_poly(c.polygons, c.threshold, &work);
        EXPECT_EQ(!found.empty(), c.found);
        EXPECT_LE(work.rays, c.rays_per_edge * edges);
        EXPECT_LE(work.segment_tests, 2 * c.rays_per_edge * edges);
        EXPECT_LE(work.strip_points, c.points_per_edge * edges);
    }
    // The pad itself is wide: the finding keeps off its middle.
    const auto found = check_min_width_poly({ring_with_pad}, 500);
    EXPECT_FALSE(covers(found, {22500, 0}));
    EXPECT_TRUE(covers(found, {-20000, 0}));
}

TEST(MinWidthPoly, WideEverywherePassesAtEveryThreshold) {
    struct Case {
        std::string name;
        PolygonF64 polygon;
        std::vector<uint32_t> thresholds;
    };
    std::vector<Case> cases = {
        {"diamond", f64({{100000, 0}, {0, 100000}, {-100000, 0}, {0, -100000}}), {1, 300, 400, 500, 600, 20000}},
        {"1000-gon", f64(regular(1000, 1e8)), {500, 7, 100000}},
        {"12-gon", f64(regular(12, 2e6)), {1, 2, 500, 10000}},
        // Not convex: an L turned by 45 degrees, arms 28,284 wide, small and large.
        {"slanted L", f64({{0, 0}, {100000, 100000}, {80000, 120000}, {0, 40000}, {-80000, 120000}, {-100000, 100000}}),
         {1, 300, 500, 5000, 20000}},
        {"large slanted L",
         f64({{0, 0}, {100000000, 100000000}, {80000000, 120000000}, {0, 40000000}, {-80000000, 120000000},
              {-100000000, 100000000}}),
         {1, 500, 100000}},
    };
    // Random convex polygons on a circle: every interior angle at least 120 degrees, every edge
    // and the polygon's smallest width at least a few thresholds.
    std::mt19937_64 rng(20240613);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (cases.size() < 45) {
        const int n = 8 + int(unit(rng) * 40);
        const double radius = std::pow(10.0, 3.0 + 5.0 * unit(rng));
        std::vector<double> angle;
        for (int k = 0; k < n; ++k) angle.push_back(2 * kPi * unit(rng));
        std::sort(angle.begin(), angle.end());
        std::vector<Vertex> v;
        for (double a : angle)
            v.push_back({int32_t(std::lround(radius * std::cos(a))), int32_t(std::lround(radius * std::sin(a)))});
        bool ok = true;
        double shortest = 1e300, width = 1e300;
        for (int i = 0; i < n && ok; ++i) {
            const Vertex p = v[(i + n - 1) % n], q = v[i], r = v[(i + 1) % n];
            const double ex = q.x - p.x, ey = q.y - p.y, fx = r.x - q.x, fy = r.y - q.y;
            const double turn = std::atan2(ex * fy - ey * fx, ex * fx + ey * fy);
            ok = turn > 0 && turn <= kPi / 3;
            const double len = std::hypot(fx, fy);
            shortest = std::min(shortest, len);
            double far = 0;
            for (const Vertex& s : v) far = std::max(far, std::fabs(fx * (s.y - q.y) - fy * (s.x - q.x)) / len);
            width = std::min(width, far);
        }
        if (!ok) continue;
        const double limit = std::min(shortest / 2, width / 3);
        if (limit < 2) continue;
        std::vector<uint32_t> ts;
        for (int k = 0; k < 3; ++k) ts.push_back(uint32_t(1 + unit(rng) * (limit - 1)));
        cases.push_back({"random convex " + std::to_string(cases.size()), f64(v), ts});
    }
    for (const Case& c : cases) {
        for (uint32_t t : c.thresholds) {
            SCOPED_TRACE(c.name + " at " + std::to_string(t));
            EXPECT_TRUE(check_min_width_poly({c.polygon}, t).empty());
            EXPECT_TRUE(check_min_width_poly({reversed_f64(c.polygon)}, t).empty());
            // The fixture is wide by the independent engine as well.
            Cell cell("c");
            cell.add_shape_unchecked({4, 0}, Shape(Polygon(c.polygon.to_vertex_list())));
            EXPECT_TRUE(check_min_width_edge_pair(cell, {4, 0}, kRule, t).empty());
            EXPECT_TRUE(check_min_width(cell, {4, 0}, kRule, t).empty());
        }
    }
}

TEST(MinWidthPoly, NarrowFrameAroundAWideBlockKeepsOffTheBlock) {
    // A 40 wide frame joined to a wide block inside it by a 40 wide bridge: what the opening
    // removes is the frame and the bridge, a region with a hole; the block stays clean.
    Cell cell("c");
    for (const Shape& s : {rect(0, 0, 1000, 40), rect(0, 960, 1000, 1000), rect(0, 0, 40, 1000),
                           rect(960, 0, 1000, 1000), rect(200, 200, 800, 800), rect(40, 480, 200, 520)})
        cell.add_shape_unchecked({4, 0}, s);
    for (bool ep : {true, false}) {
        SCOPED_TRACE(ep);
        const auto v = run(cell, ep);
        ASSERT_FALSE(v.empty());
        std::vector<PolygonF64> rings;
        for (const auto& x : v) rings.push_back(x.location.geometry.as_area()->polygon);
        EXPECT_FALSE(covers(rings, {500, 500}));
        EXPECT_TRUE(covers(rings, {20, 500}));
        EXPECT_TRUE(covers(rings, {500, 980}));
    }
}

TEST(MinWidthPoly, EitherVertexOrderGivesTheSameRegions) {
    struct Case {
        const char* name;
        PolygonF64 polygon;
        uint32_t threshold;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"thin triangle", f64({{0, 0}, {600, 60}, {0, 120}}), 200, false},
        {"bar", f64({{0, 0}, {0, 50}, {1000, 50}, {1000, 0}}), 200, false},
        {"wide square", f64(rect_poly(0, 0, 1000, 1000).vertices()), 200, true},
        {"spike", spike(), 100, false},
        {"L with one thin arm", f64({{0, 0}, {1000, 0}, {1000, 60}, {300, 60}, {300, 1000}, {0, 1000}}), 100, false},
        {"keyhole frame", f64({{0, 0}, {300, 0}, {300, 150}, {200, 150}, {200, 100}, {100, 100}, {100, 200}, {200, 200},
                               {200, 150}, {300, 150}, {300, 300}, {0, 300}}),
         120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ccw = check_min_width_poly({c.polygon}, c.threshold);
        const auto cw = check_min_width_poly({reversed_f64(c.polygon)}, c.threshold);
        EXPECT_EQ(ccw.empty(), c.passes);
        EXPECT_EQ(cw.empty(), c.passes);
        const auto a = ring_areas(ccw), b = ring_areas(cw);
        EXPECT_EQ(a.size(), b.size());
        if (a.size() != b.size()) continue;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * a[i]);
    }
    // The bar is narrow everywhere: it is reported whole.
    const auto bar = check_min_width_poly({f64({{0, 0}, {0, 50}, {1000, 50}, {1000, 0}})}, 200);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_NEAR(abs_area(bar[0]), 50000.0, 1e-6);
}

TEST(MinWidthProbes, CandidatesComeFromTheBandInFrontOnly) {
    // Under a threshold near the polygon's size every edge has most of the others within the
    // threshold's reach, but only the few across from it in the band in front can stop its rays.
    // The index hands over those, not every edge the threshold reaches.
    struct Case {
        const char* name;
        PolygonF64 polygon;
        uint32_t threshold;
    };
    const std::vector<Case> cases = {
        {"4000-gon under 1.5 times its radius", f64(regular(4000, 100000)), 150000},
        {"4000-gon under its radius", f64(regular(4000, 100000)), 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeWork work;
        check_min_width_poly({c.polygon}, c.threshold, &work);
        EXPECT_LE(work.candidates, 16 * c.polygon.size());
    }
}

TEST(MinWidthPoly, ManyVertexPolygonIsOpenedOnlyAroundItsNarrowSpots) {
    // A disc of 100,000 vertices, radius 10^8, wide everywhere under 500 but for one spot: a slot
    // 100 wide cut into it (a gap, not narrow material) or an arm 100 wide and 10^6 long sticking
    // out of it. Only the neighbourhood of the spot goes to the engine, and the finding is the arm.
    const std::vector<Vertex> disc = regular(100000, 1e8);
    struct Case {
        const char* name;
        std::vector<Polygon> pieces;
        double found_area;
    };
    auto pieces = [](zor_core::expected<zor_core::geo::boolean::IntBooleanResult, zor_core::geo::BooleanError> r) {
        EXPECT_TRUE(r.has_value());
        return r->polygons;
    };
    const std::vector<Case> cases = {
        {"slot", pieces(zor_core::geo::boolean::difference({Polygon(disc)}, {rect_poly(99000000, -50, 100001000, 50)})),
         0.0},
        {"arm", pieces(zor_core::geo::boolean::union_({Polygon(disc), rect_poly(99999000, -50, 101000000, 50)})),
         100.0 * 1e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.pieces.size(), 1u);
        ProbeWork work;
        const auto found = check_min_width_poly({PolygonF64::from_polygon(c.pieces[0])}, 500, &work);
        EXPECT_LE(work.opened_vertices, 2000u);
        double area = 0;
        for (const auto& r : found) area += r.signed_area();
        EXPECT_NEAR(area, c.found_area, 1e-6 * c.found_area + 1.0);
    }
}

TEST(MinWidthPoly, ConvexPolygonOpenedWithoutTheEngine) {
    // Discs of thousands of vertices under a threshold just short of their diameter: the erosion
    // keeps a small disc, and growing it back gives the disc again. Drawn by the engine, every
    // vertex would loop across the whole disc at the shrink. A disc drawn on the integer grid, dented
    // by rounding, is decided the same way. A sharp triangle tip, and an arm on a disc, do go to the
    // engine and are found.
    auto with_arm = [](std::vector<Vertex> disc) {
        auto u = zor_core::geo::boolean::union_({Polygon(std::move(disc)), rect_poly(999000, -1000, 1300000, 1000)});
        EXPECT_TRUE(u.has_value());
        EXPECT_EQ(u->polygons.size(), 1u);
        return PolygonF64::from_polygon(u->polygons.at(0));
    };
    struct Case {
        const char* name;
        PolygonF64 polygon;
        uint32_t threshold;
        double found_area;  // of the regions found, to a hundred-thousandth
        bool engine;        // the opening goes through the engine
    };
    const std::vector<Case> cases = {
        {"4000-gon", f64(regular(4000, 1e7)), 19900000, 0.0, false},
        {"20000-gon across the coordinate range", f64(regular(20000, 1.0808e9)), 2147483646, 0.0, false},
        {"20000-gon, reversed", reversed_f64(f64(regular(20000, 1e8))), 199000000, 0.0, false},
        {"20000-gon dented by the grid", f64(regular(20000, 1e6)), 1980000, 0.0, false},
        {"4000-gon with an arm 2,000 wide", with_arm(regular(4000, 1e6)), 1980000, 2000.0 * 300000.0, true},
        {"tip of 4 degrees", PolygonF64({{0, 0}, {10000, 350}, {0, 700}}), 400, -1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeWork work;
        const auto found = check_min_width_poly({c.polygon}, c.threshold, &work);
        if (c.found_area < 0) {
            EXPECT_FALSE(found.empty());
        } else {
            double area = 0;
            for (const auto& r : found) area += r.signed_area();
            EXPECT_NEAR(area, c.found_area, 1e-5 * c.found_area + 1.0);
        }
        EXPECT_EQ(work.opened_vertices > 0, c.engine);
    }
}
