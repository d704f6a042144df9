/*
 * Tests the minimum-spacing, cross-layer spacing and notch checks in polygon mode and in edge-pair
 * mode. Each test builds a cell, runs a check at a threshold passed apart from the rule, and
 * compares the violation count, the measured value and deficit, the message text and the marker
 * geometry. A gap exactly at the threshold is never reported, in either mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zor_core/drc/checks/spacing.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::spacing;
using zor_core::drc::violation::Violation;

namespace {

const LayerId kL{7, 0};
// The threshold argument of each call decides what is flagged, so this one rule is checked at 100,
// 150 and 400 below.
const DRCRule kSpace = intra("S", RuleKind::min_spacing(150), kL);

// A U `width` wide whose slot is `slot` wide and 70 deep, in the middle.
Shape u_shape(int32_t slot, int32_t width = 100) {
    // Integer halving puts the slot between a and b = a + slot, so an odd slot keeps its exact
    // width: width 100, slot 29 gives a = 50 - 14 = 36 and b = 65. The floor at y 30 makes the
    // slot 70 deep.
    const int32_t a = width / 2 - slot / 2, b = a + slot;
    return Shape(Polygon({{0, 0}, {width, 0}, {width, 100}, {b, 100}, {b, 30}, {a, 30}, {a, 100}, {0, 100}}));
}

}  // namespace

TEST(SpacingPolygonMode, SquaresWithGap) {
    Cell cell("c");
    Technology tech;
    cell.add_shape_unchecked(kL, rect(0, 0, 100, 100));
    cell.add_shape_unchecked(kL, rect(200, 0, 300, 100));
    // The facing edges at x 100 and x 200 are 100 apart, so the deficit is 150 - 100 = 50.
    const auto v = check_min_spacing(cell, tech, kL, kSpace, 150);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0].actual, 100.0);
    EXPECT_DOUBLE_EQ(v[0].deficit, 50.0);
    EXPECT_EQ(v[0].required, 150u);
    EXPECT_EQ(v[0].message, "spacing 100.00 DBU on layer L7:0 (min 150)");
    const auto* line = v[0].location.geometry.as_line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->x1, 100);
    EXPECT_EQ(line->x2, 200);
    // The marker is a horizontal line joining the two facing edges.
    EXPECT_EQ(line->y1, line->y2);
    // Exactly the minimum: nothing, in both modes.
    EXPECT_TRUE(check_min_spacing(cell, tech, kL, kSpace, 100).empty());
    EXPECT_TRUE(check_spacing_edge_pair(cell, tech, kL, kSpace, 100, true).empty());
}

TEST(SpacingPolygonMode, OverlapMergesAndPocketIsMeasuredToItsWalls) {
    Technology tech;
    Cell merged("c");
    merged.add_shape_unchecked(kL, rect(0, 0, 100, 100));
    merged.add_shape_unchecked(kL, rect(100, 0, 200, 100));
    // Abutting squares unite into one region, so there is no gap to measure in either mode.
    EXPECT_TRUE(check_min_spacing(merged, tech, kL, kSpace, 150).empty());
    EXPECT_TRUE(check_spacing_edge_pair(merged, tech, kL, kSpace, 150, false).empty());

    // A small square deep inside the pocket of a wide U is 380 from the U's nearest walls (the
    // floor and both arms), though it lies within the U's convex hull.
    Cell pocket("c");
    // The arms are 100 wide, leaving a pocket from x 100 to 900 above a floor at y 100. The square
    // at 480..520 is 380 from the floor (480 - 100), from the left arm (480 - 100) and from the
    // right arm (900 - 520).
    pocket.add_shape_unchecked(kL, Shape(Polygon({{0, 0}, {1000, 0}, {1000, 1000}, {900, 1000}, {900, 100},
                                                   {100, 100}, {100, 1000}, {0, 1000}})));
    pocket.add_shape_unchecked(kL, rect(480, 480, 520, 520));
    EXPECT_TRUE(check_min_spacing(pocket, tech, kL, kSpace, 150).empty());
    const auto v = check_min_spacing(pocket, tech, kL, kSpace, 400);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0].actual, 380.0);
    const auto* line = v[0].location.geometry.as_line();
    ASSERT_NE(line, nullptr);
    const double dx = line->x2 - line->x1, dy = line->y2 - line->y1;
    // Three walls tie at 380, so only the marker's length is checked, not its direction.
    EXPECT_DOUBLE_EQ(dx * dx + dy * dy, 380.0 * 380.0);
}

TEST(SpacingPolygonMode, RegionNeverPairsWithItsOwnHole) {
    Technology tech;
    Cell cell("c");
    // A frame: one region with a 200-wide hole, far wider than the threshold.
    cell.add_shape_unchecked(kL, rect(0, 0, 1000, 100));
    cell.add_shape_unchecked(kL, rect(0, 900, 1000, 1000));
    cell.add_shape_unchecked(kL, rect(0, 0, 100, 1000));
    cell.add_shape_unchecked(kL, rect(900, 0, 1000, 1000));
    EXPECT_TRUE(check_min_spacing(cell, tech, kL, kSpace, 150).empty());
}

TEST(SpacingCrossLayer, OverlapIsZeroAndLabelsNameBothLayers) {
    Technology tech;
    // Only layer 1 has a name, so the message shows "metal1" for it and the default "L2:0" label
    // for layer 2.
    tech.add_layer_def({1, 0}, "metal1", {});
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 100, 100));
    cell.add_shape_unchecked({2, 0}, rect(50, 50, 150, 150));
    // This square lies thousands of DBU from layer 1, far beyond 20, so the overlap is the only
    // violation.
    cell.add_shape_unchecked({2, 0}, rect(5000, 0, 5100, 100));
    const DRCRule r = rule("X", RuleKind::min_spacing(20), RuleScope::inter({1, 0}, {2, 0}));
    const auto v = check_min_spacing_cross(cell, tech, {1, 0}, {2, 0}, r, 20);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].message, "spacing 0.00 DBU between layer metal1 and layer L2:0 (min 20)");
    EXPECT_EQ(v[0].location.other_layer_id, (LayerId{2, 0}));
    // The marker lies in the overlap (50..100 on both axes), not at a vertex of either square.
    const auto* p = v[0].location.geometry.as_point();
    ASSERT_NE(p, nullptr);
    // The overlap spans 50..100 on both axes, so its centre is at 75.
    EXPECT_EQ(p->x, 75);
    EXPECT_EQ(p->y, 75);
}

TEST(SpacingCrossLayer, ExtremeBoxesDoNotWrap) {
    // Boxes at opposite ends of the coordinate range: the gap does not fit 32 bits.
    Technology tech;
    Cell cell("c");
    // These boxes are about 4.29e9 DBU apart, more than int32 can hold. A wrapped difference could
    // fall below 100 and raise a false violation.
    cell.add_shape_unchecked({1, 0}, rect(-2147483647, 0, -2147483600, 10));
    cell.add_shape_unchecked({2, 0}, rect(2147483600, 0, 2147483647, 10));
    const DRCRule r = rule("X", RuleKind::min_spacing(100), RuleScope::inter({1, 0}, {2, 0}));
    EXPECT_TRUE(check_min_spacing_cross(cell, tech, {1, 0}, {2, 0}, r, 100).empty());
}

TEST(Notch, UShapedSlot) {
    Technology tech;
    const DRCRule r = intra("N", RuleKind::min_notch(30), kL);
    struct Case {
        int32_t slot;
        size_t found;
        int32_t width = 100;
    };
    // Only a slot strictly narrower than the threshold is a notch, in both modes; also in a
    // region ten million wide, where the closing is drawn on a coarser grid.
    for (const Case& c : {Case{20, 1}, Case{29, 1}, Case{30, 0}, Case{40, 0}, Case{29, 1, 10000000},
                          Case{30, 0, 10000000}}) {
        SCOPED_TRACE(std::to_string(c.slot) + " in " + std::to_string(c.width));
        Cell cell("c");
        cell.add_shape_unchecked(kL, u_shape(c.slot, c.width));
        const auto poly = check_notch(cell, tech, kL, r, 30);
        const auto edge = check_notch_edge_pair(cell, tech, kL, r, 30);
        ASSERT_EQ(poly.size(), c.found);
        ASSERT_EQ(edge.size(), c.found);
        // This looks only at the first violation of each mode. The break on zero found keeps it
        // from reading an empty vector.
        for (const auto* v : {poly.data(), edge.data()}) {
            if (c.found == 0) break;
            EXPECT_EQ(v->message, "notch narrower than 30 DBU on layer L7:0");
            EXPECT_DOUBLE_EQ(v->actual, 0.0);
            EXPECT_DOUBLE_EQ(v->deficit, 30.0);
            const FBox b = box(v->location.geometry.as_area()->polygon);
            // The 0.5 tolerance leaves room for the coarser grid of the wide case. Width 100, slot
            // 29 expects 36..65.
            EXPECT_NEAR(b.x0, c.width / 2 - c.slot / 2, 0.5);
            EXPECT_NEAR(b.x1, c.width / 2 - c.slot / 2 + c.slot, 0.5);
        }
    }
}

TEST(SpacingEdgePair, GapsFirstThenNotchesWhenAsked) {
    Technology tech;
    Cell cell("c");
    cell.add_shape_unchecked(kL, u_shape(20));
    cell.add_shape_unchecked(kL, rect(110, 0, 200, 100));
    const DRCRule r = intra("S", RuleKind::min_spacing(30), kL);
    // The U's right side at x 100 and the rectangle at x 110 leave a gap of 10. Its slot of 20 is
    // reported only when notches are asked for.
    const auto without = check_spacing_edge_pair(cell, tech, kL, r, 30, false);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].message, "spacing narrower than 30 DBU on layer L7:0");
    const FBox g = box(without[0].location.geometry.as_area()->polygon);
    EXPECT_EQ(g.x0, 100);
    EXPECT_EQ(g.x1, 110);
    const auto with = check_spacing_edge_pair(cell, tech, kL, r, 30, true);
    ASSERT_EQ(with.size(), 2u);
    // With notches on, the spacing result comes first and is identical, and the notch is appended
    // after it.
    EXPECT_EQ(with[0], without[0]);
    EXPECT_EQ(with[1].message, "notch narrower than 30 DBU on layer L7:0");
}

TEST(Notch, TinyPiecesDropped) {
    // Pieces below 1 DBU² are dropped; one of exactly 1 DBU² is kept.
    struct Case {
        const char* name;
        std::vector<Vertex> notch;  // between (100, 100) and (0, 100) on the top side
        std::vector<double> areas;
    };
    const std::vector<Case> cases = {
        {"no notch", {}, {}},
        {"triangle of 0.5", {{51, 100}, {50, 99}, {50, 100}}, {}},
        {"square of 1", {{51, 100}, {51, 99}, {50, 99}, {50, 100}}, {1.0}},
        {"slot of 2", {{51, 100}, {51, 98}, {50, 98}, {50, 100}}, {2.0}},
        {"two slots, 0.5 and 1", {{61, 100}, {60, 99}, {60, 100}, {51, 100}, {51, 99}, {50, 99}, {50, 100}}, {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ring runs counter-clockwise along the bottom and right sides, then through the notch
        // vertices from x 100 back toward x 0 on the top.
        std::vector<Vertex> ring = {{0, 0}, {100, 0}, {100, 100}};
        ring.insert(ring.end(), c.notch.begin(), c.notch.end());
        ring.push_back({0, 100});
        const auto pieces = notch_violations_poly(Polygon(ring), 30);
        ASSERT_EQ(pieces.size(), c.areas.size());
        // In "two slots" the 0.5 triangle is dropped, leaving only the 1 DBU² square.
        for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(abs_area(pieces[i]), c.areas[i]);
    }
}
