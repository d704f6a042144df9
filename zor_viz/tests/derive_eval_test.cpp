// Solid expressions on a flattened cell: the layer cache, the boolean nodes, grow and shrink of
// squares and rings, the grouping of flat ring lists into regions, and the errors of reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "derive/eval.hpp"
#include "derive/regions.hpp"

namespace {

using namespace zor_viz;
using zor_core::geo::EndStyle;
using zor_core::geo::Path;
using zor_core::geo::PolygonF64;
using zor_core::geo::Rectangle;
using zor_core::geo::Vector2;
using zor_core::geo::Vertex;
using zor_core::library::Cell;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

// Counter-clockwise by default, giving positive signed_area; clockwise rings have negative area
// and serve as holes.
PolygonF64 rect(double x0, double y0, double x1, double y1, bool ccw = true) {
    std::vector<Vector2> r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) std::reverse(r.begin(), r.end());
    return PolygonF64(std::move(r));
}

// A signed sum, so holes subtract: a 10×10 ring with a 2×2 hole totals 96.
double total_area(const std::vector<PolygonF64>& polys) {
    double a = 0;
    for (const auto& p : polys) a += p.signed_area();
    return a;
}

struct Bounds {
    double x0, y0, x1, y1;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The ±1e300 start lets the first vertex replace every field.
Bounds bounds(const PolygonF64& p) {
    Bounds b{1e300, 1e300, -1e300, -1e300};
    for (const auto& v : p.vertices()) {
        b.x0 = std::min(b.x0, v.x), b.y0 = std::min(b.y0, v.y);
        b.x1 = std::max(b.x1, v.x), b.y1 = std::max(b.y1, v.y);
    }
    return b;
}

// Offsetting leaves float noise, and Bounds compares exactly; rounding to 1e-6 turns, say,
// -0.1000000003 into -0.1.
Bounds rounded(Bounds b) {
    auto r = [](double v) { return std::round(v * 1e6) / 1e6; };
    return {r(b.x0), r(b.y0), r(b.x1), r(b.y1)};
}

TEST(GrowShrink, Square) {
    auto grown = derive::grow({rect(0, 0, 1, 1)}, 0.1, "s");
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->size(), 1u);
    // Growing 1×1 by 0.1 gives 1.2×1.2, area exactly 1.44, so corners stay square; round corners
    // would give 1.4314.
    EXPECT_EQ(rounded(bounds((*grown)[0])), (Bounds{-0.1, -0.1, 1.1, 1.1}));
    EXPECT_NEAR(total_area(*grown), 1.44, 1e-6);
    // Shrinking by 0.6 from each side would need 1.2 of a width of 1, so nothing is left.
    auto shrunk = derive::grow({rect(0, 0, 1, 1)}, -0.6, "s");
    ASSERT_TRUE(shrunk);
    EXPECT_TRUE(shrunk->empty());
}

TEST(GrowShrink, RingWithAHole) {
    const std::vector<PolygonF64> ring{rect(0, 0, 10, 10), rect(4, 4, 6, 6, false)};
    struct Case {
        double d;
        std::vector<Bounds> rings;  // outer first, then the hole
        double area;
    };
    // At 0.5 the outer side becomes 11 and the hole shrinks from 2 to 1 (121 − 1); at 1.5 the hole
    // would need 3 and closes (13² = 169); at −0.5 the outer is 9 and the hole grows to 3 (81 −
    // 9).
    const Case cases[] = {
        {0.5, {{-0.5, -0.5, 10.5, 10.5}, {4.5, 4.5, 5.5, 5.5}}, 121.0 - 1.0},
        {1.5, {{-1.5, -1.5, 11.5, 11.5}}, 169.0},
        {-0.5, {{0.5, 0.5, 9.5, 9.5}, {3.5, 3.5, 6.5, 6.5}}, 81.0 - 9.0},
    };
    for (const auto& c : cases) {
        auto r = derive::grow(ring, c.d, "s");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), c.rings.size()) << c.d;
        std::vector<PolygonF64> sorted = *r;
        // Sorting a copy by signed area puts the outer ring before the hole, while *r stays intact
        // for the area check.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.signed_area() > b.signed_area(); });
        for (size_t k = 0; k < c.rings.size(); ++k) EXPECT_EQ(rounded(bounds(sorted[k])), c.rings[k]) << c.d;
        EXPECT_NEAR(total_area(*r), c.area, 1e-6) << c.d;
    }
}

TEST(GrowShrink, NonFiniteDistanceIsABooleanError) {
    auto r = derive::grow({rect(0, 0, 1, 1)}, std::numeric_limits<double>::infinity(), "s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "viz::geometry::boolean");
}

// Which region (by its outer ring's bounds) each hole went to.
std::vector<std::pair<Bounds, std::vector<Bounds>>> summary(const std::vector<derive::Region>& regions) {
    std::vector<std::pair<Bounds, std::vector<Bounds>>> out;
    for (const auto& r : regions) {
        std::vector<Bounds> holes;
        for (const auto& h : r.holes) holes.push_back(bounds(PolygonF64(h)));
        out.emplace_back(bounds(PolygonF64(r.outer)), holes);
    }
    return out;
}

TEST(GroupRegions, HoleGoesToTheSmallestContainingOuterRing) {
    // ring ⊃ hole ⊃ island ⊃ inner hole, listed outer rings first as the booleans list them.
    const std::vector<PolygonF64> nested{rect(0, 0, 100, 100), rect(20, 20, 80, 80), rect(10, 10, 90, 90, false),
                                         rect(30, 30, 70, 70, false)};
    using S = std::vector<std::pair<Bounds, std::vector<Bounds>>>;
    EXPECT_EQ(summary(derive::group_regions(nested)),
              (S{{{0, 0, 100, 100}, {{10, 10, 90, 90}}}, {{20, 20, 80, 80}, {{30, 30, 70, 70}}}}));
    // The same rings in another order give the same grouping.
    const std::vector<PolygonF64> shuffled{nested[3], nested[1], nested[2], nested[0]};
    // Only the region order follows the input order of the outer rings; the hole assignment stays
    // the same.
    EXPECT_EQ(summary(derive::group_regions(shuffled)),
              (S{{{20, 20, 80, 80}, {{30, 30, 70, 70}}}, {{0, 0, 100, 100}, {{10, 10, 90, 90}}}}));
    // Growing keeps each hole with its own region: island and ring stay apart.
    auto grown = derive::grow(nested, 1.0, "s");
    ASSERT_TRUE(grown);
    // Each ring moves by 1: outer 102², hole 10..90 shrinks to 78², island 62², inner hole 38², so
    // the area stays separate from any merge.
    EXPECT_NEAR(total_area(*grown), 102.0 * 102 - 78.0 * 78 + 62.0 * 62 - 38.0 * 38, 1e-6);
}

TEST(GroupRegions, EdgesOrphansAndDegenerateRings) {
    using S = std::vector<std::pair<Bounds, std::vector<Bounds>>>;
    // A hole whose first point lies on the outer ring's edge belongs to it.
    const std::vector<PolygonF64> touching{rect(0, 0, 10, 10), PolygonF64({{0, 5}, {2, 7}, {2, 3}})};
    // The triangle (0,5),(2,7),(2,3) has signed area −4, so it is a hole, and its first point on
    // the x = 0 edge still counts as inside.
    EXPECT_EQ(summary(derive::group_regions(touching)), (S{{{0, 0, 10, 10}, {{0, 3, 2, 7}}}}));
    // A clockwise ring inside no outer ring becomes a region of its own, turned around; a later
    // hole inside it falls into it.
    const std::vector<PolygonF64> orphan{rect(0, 0, 10, 10, false), rect(2, 2, 3, 3, false),
                                         PolygonF64({{0, 0}, {1, 1}})};
    const auto regions = derive::group_regions(orphan);
    // The two-point ring is degenerate and appears nowhere in the result.
    EXPECT_EQ(summary(regions), (S{{{0, 0, 10, 10}, {{2, 2, 3, 3}}}}));
    EXPECT_GT(PolygonF64(regions[0].outer).signed_area(), 0);
}

// Boundary points count as inside, 1e-12 past an edge is still tolerated but 0.001 is not, and
// orientation makes no difference.
TEST(GroupRegions, PointInRingTolerance) {
    const derive::Ring square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(derive::ring_contains(square, {5, 5}));
    EXPECT_TRUE(derive::ring_contains(square, {10, 5}));
    EXPECT_TRUE(derive::ring_contains(square, {10 + 1e-12, 5}));
    EXPECT_TRUE(derive::ring_contains(square, {5, 0}));
    EXPECT_TRUE(derive::ring_contains(square, {0, 0}));
    EXPECT_FALSE(derive::ring_contains(square, {10.001, 5}));
    EXPECT_FALSE(derive::ring_contains(square, {-1, 10}));
    const derive::Ring clockwise(square.rbegin(), square.rend());
    EXPECT_TRUE(derive::ring_contains(clockwise, {5, 5}));
}

// Two overlapping poly rectangles in database units unite into 0..3000 × 0..1000, which the tests
// read as 0..3 × 0..1, so this technology has 1000 units per micron; metal has no shapes, and the
// round-ended path sits on 12:0, which has no layer definition.
struct Fixture {
    Cell cell{"top"};
    Technology tech;
    Fixture() {
        tech.add_layer_def(LayerId{1, 0}, "poly", {});
        tech.add_layer_def(LayerId{2, 0}, "metal", {});
        cell.add_shape_unchecked(LayerId{1, 0}, Rectangle(Vertex{0, 0}, Vertex{2000, 1000}));
        cell.add_shape_unchecked(LayerId{1, 0}, Rectangle(Vertex{1000, 0}, Vertex{3000, 1000}));
        cell.add_shape_unchecked(LayerId{12, 0}, Path({Vertex{0, 20}, Vertex{500, 20}}, 40, EndStyle::Round));
    }
    // DIE is the 3×3 square from −1 to 2, area 9.
    derive::Ctx ctx() const { return derive::Ctx(cell, tech, {rect(-1, -1, 2, 2)}); }
};

// Parsed with no constants and evaluated as solid `s`; earlier and names are parallel lists of
// prior solids and their names.
zor_core::expected<std::vector<PolygonF64>, VizError> run(derive::Ctx& ctx, const std::string& text,
                                                          const std::vector<solid::Solid>& earlier = {},
                                                          const std::vector<std::string>& names = {}) {
    auto ast = expr::parse(text, {});
    EXPECT_TRUE(ast) << text;
    return ctx.eval(*ast, "s", text, earlier, names);
}

TEST(SolidEval, LayersAreReadOnceAndUnited) {
    Fixture f;
    auto ctx = f.ctx();
    auto first = run(ctx, "poly");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(bounds((*first)[0]), (Bounds{0, 0, 3, 1}));
    auto second = run(ctx, "poly | poly");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(bounds((*second)[0]), bounds((*first)[0]));
    // Reads are cached on the Ctx, so `poly` counts once across both calls and both operands.
    EXPECT_EQ(ctx.layer_reads(), 1u);
    auto none = run(ctx, "metal | 63:0");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Metal and the unknown 63:0 add one read each, and empty layers yield an empty result rather
    // than an error.
    EXPECT_EQ(ctx.layer_reads(), 3u);
}

TEST(SolidEval, BooleanNodesAndReferences) {
    Fixture f;
    auto ctx = f.ctx();
    auto gone = run(ctx, "poly - poly");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());
    auto clipped = run(ctx, "DIE & poly");
    ASSERT_TRUE(clipped);
    // DIE clips poly to 0..2 × 0..1, area 2.
    EXPECT_NEAR(total_area(*clipped), 2.0, 1e-9);
    auto x = run(ctx, "DIE ^ poly");
    ASSERT_TRUE(x);
    // XOR keeps what lies in exactly one: 9 + 3 − 2·2 = 8.
    EXPECT_NEAR(total_area(*x), 9.0 + 3.0 - 2 * 2.0, 1e-9);
    solid::Solid earlier;
    earlier.prisms.push_back(solid::Prism{{rect(0, 0, 1, 1)}, 0, 1});
    earlier.prisms.push_back(solid::Prism{{rect(5, 5, 6, 6)}, 1, 2});
    auto ref = run(ctx, "a", {earlier}, {"a"});
    ASSERT_TRUE(ref);
    // A reference yields the footprints of the earlier solid's prisms without their heights: two
    // disjoint squares.
    EXPECT_EQ(ref->size(), 2u);
    auto empty_ref = run(ctx, "b", {earlier, solid::Solid{}}, {"a", "b"});
    ASSERT_TRUE(empty_ref);
    EXPECT_TRUE(empty_ref->empty());
}

TEST(SolidEval, ErrorsOfReadingAndResolving) {
    Fixture f;
    auto ctx = f.ctx();
    auto round = run(ctx, "poly | 12:0");
    ASSERT_FALSE(round);
    EXPECT_EQ(round.error().code(), "viz::geometry::path");
    EXPECT_EQ(round.error().message(),
              "path on layer L12:0 at Vertex { x: -21, y: -1 }..Vertex { x: 521, y: 41 } cannot be rendered");
    auto unknown = run(ctx, "poly | nwell", {solid::Solid{}}, {"a"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown identifier `nwell` in `poly | nwell`");
    // The help lists DIE, then earlier solid names, then technology layer names in definition
    // order.
    EXPECT_EQ(unknown.error().help(), std::optional<std::string>("known identifiers: DIE, a, poly, metal"));
}

}  // namespace

namespace {

TEST(GrowShrink, ExtremeDistancesStayBounded) {
    // Even distances near the double range keep every vertex finite, and every shrink here (at
    // least 1e15) erases the 10×10 ring.
    for (double d : {1e300, 1e15, -1e15, -1e300, 1e-300}) {
        auto r = zor_viz::derive::grow({rect(0, 0, 10, 10), rect(4, 4, 6, 6, false)}, d, "s");
        ASSERT_TRUE(r) << d;
        for (const auto& p : *r) {
            for (const auto& v : p.vertices()) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << d;
        }
        if (d < -1) {
            EXPECT_TRUE(r->empty()) << d;
        }
    }
}

}  // namespace

namespace {

TEST(SolidEval, TechnologyWithoutScaleIsABooleanErrorNotAFloatFault) {
    Fixture f;
    // A zero scale must surface as a boolean error instead of coordinates from a division by zero.
    f.tech.dbu_per_um = 0;
    auto ctx = f.ctx();
    auto r = run(ctx, "poly");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "boolean operation failed in solid `poly`");
}

}  // namespace
