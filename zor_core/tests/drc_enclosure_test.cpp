/*
 * Tests check_min_enclosure with outer layer L1:0 and inner layer L2:0. The residue reported is
 * the part of the inner layer left outside the outer layer once that is eroded by the threshold. A
 * table checks the count, residual area, deficit and layers of each finding. Further tests check
 * the message, the marker, and that an inner ring with a hole gives one finding.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zor_core/drc/checks/enclosure.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::enclosure;

namespace {

const LayerId kOuter{1, 0}, kInner{2, 0};
// The table passes its own threshold to check_min_enclosure, so the rule's 50 does not set the
// erosion used there.
const DRCRule kRule = rule("E", RuleKind::min_enclosure(50), RuleScope::inter(kOuter, kInner));

}  // namespace

TEST(Enclosure, ResidueTable) {
    struct Case {
        const char* name;
        std::vector<Shape> outer;
        Shape inner;
        uint32_t threshold;
        size_t found;
        double area;
    };
    // Strip: eroding the 300 square by 50 leaves 50..250, so the residue is x 0..50 by y 100..200,
    // area 5000. Erodes away: 160 exceeds the half-width of 150, so nothing is left and the whole
    // 100 x 100 inner is residue.
    const std::vector<Case> cases = {
        {"strip at the edge", {rect(0, 0, 300, 300)}, rect(0, 100, 100, 200), 50, 1, 5000},
        {"centred", {rect(0, 0, 300, 300)}, rect(100, 100, 200, 200), 50, 0, 0},
        {"outer erodes away", {rect(0, 0, 300, 300)}, rect(100, 100, 200, 200), 160, 1, 10000},
        {"no outer at all", {}, rect(100, 100, 200, 200), 50, 1, 10000},
        // The inner square sits in a 400-wide hole of the outer layer, far from its edges.
        {"inside a hole of the outer layer",
         {rect(0, 0, 1000, 300), rect(0, 700, 1000, 1000), rect(0, 0, 300, 1000), rect(700, 0, 1000, 1000)},
         rect(450, 450, 550, 550),
         50,
         1,
         10000},
    };
    Technology tech;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell("c");
        for (const Shape& s : c.outer) cell.add_shape_unchecked(kOuter, s);
        cell.add_shape_unchecked(kInner, c.inner);
        const auto v = check_min_enclosure(cell, tech, kOuter, kInner, kRule, c.threshold);
        ASSERT_EQ(v.size(), c.found);
        // Skipping here keeps v[0] from being read when no finding is expected.
        if (c.found == 0) continue;
        EXPECT_NEAR(v[0].actual, c.area, 1e-6);
        // The deficit is the threshold itself, not how far the inner shape falls short.
        EXPECT_DOUBLE_EQ(v[0].deficit, double(c.threshold));
        EXPECT_EQ(v[0].location.layer_id, kOuter);
        EXPECT_EQ(v[0].location.other_layer_id, kInner);
    }
}

TEST(Enclosure, MessageAndNoInner) {
    Technology tech;
    Cell cell("c");
    cell.add_shape_unchecked(kOuter, rect(0, 0, 300, 300));
    // With no inner shape there is nothing to enclose, even though an outer shape is present.
    EXPECT_TRUE(check_min_enclosure(cell, tech, kOuter, kInner, kRule, 50).empty());
    cell.add_shape_unchecked(kInner, rect(0, 100, 100, 200));
    const auto v = check_min_enclosure(cell, tech, kOuter, kInner, kRule, 50);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].message, "inner layer L2:0 not enclosed by 50 DBU on outer layer L1:0 (residual area 5000 DBU²)");
    // The marker is the residue polygon, so its box is x 0..50, y 100..200.
    const FBox b = box(v[0].location.geometry.as_area()->polygon);
    EXPECT_NEAR(b.x0, 0, 1e-6);
    EXPECT_NEAR(b.x1, 50, 1e-6);
    EXPECT_NEAR(b.y0, 100, 1e-6);
    EXPECT_NEAR(b.y1, 200, 1e-6);
}

TEST(Enclosure, ResidueWithHoleIsOneFinding) {
    // An inner ring (frame) with no outer: one finding, its area net of the hole.
    Technology tech;
    Cell cell("c");
    // The four overlapping strips merge into one frame: area 10000 − 6400 = 3600, reported once.
    for (const Shape& s : {rect(0, 0, 100, 10), rect(0, 90, 100, 100), rect(0, 0, 10, 100), rect(90, 0, 100, 100)})
        cell.add_shape_unchecked(kInner, s);
    const auto v = check_min_enclosure(cell, tech, kOuter, kInner, kRule, 50);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0].actual, 100.0 * 100.0 - 80.0 * 80.0, 1e-6);
}
