#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zor_core/drc/checks/min_width.hpp"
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

TEST(MinWidth, DiagonalStripReportsBoxMeasure) {
    // A 45-degree strip about 28 wide whose box is far wider than the threshold.
    Cell cell("c");
    cell.add_shape_unchecked({4, 0}, Shape(Polygon({{0, 0}, {20, 0}, {520, 500}, {520, 520}, {500, 520}, {0, 20}})));
    for (bool ep : {true, false}) {
        const auto v = run(cell, ep);
        ASSERT_FALSE(v.empty()) << ep;
        EXPECT_GT(v[0].actual, 100.0);
        EXPECT_LT(v[0].deficit, 0.0);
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
