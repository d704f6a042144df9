/*
 * Drives `run_drc` and `run_drc_with_opts` on small cells. The tests pin which technology rules
 * the driver runs, which it skips with a reason, which it passes over in silence, and the grid and
 * angle rules it synthesizes on its own. They also pin the order of violations, pass/fail by
 * severity, and the note about unchecked instances. Cells are filled with `add_shape_unchecked`,
 * and technologies come from the `tech_with`, `rule` and `intra` helpers. The boolean argument
 * picks one of two engines, and several tests loop over both to require the same outcome from
 * each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zor_core/drc/checks/driver.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using zor_core::drc::violation::Violation;

namespace {

// A polygon with one edge off the 45-degree raster: (0,0)->(100,0)->(100,100)->(0,130).
Shape off_angle() { return Shape(Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 130}})); }

// A U whose slot (40..60) is 20 wide, on layer 3/0.
Shape u_shape() {
    // The slot spans x 40..60 (20 wide) and rises from y 30 to the open top at y 100.
    return Shape(Polygon({{0, 0}, {100, 0}, {100, 100}, {60, 100}, {60, 30}, {40, 30}, {40, 100}, {0, 100}}));
}

// Rule names in violation order, used to check order and counts at once.
std::vector<std::string> names(const DrcResult& r) {
    std::vector<std::string> out;
    for (const Violation& v : r.violations) out.push_back(v.rule.name);
    return out;
}

}  // namespace

// With no shapes the rule list is still walked, so an invalid rule is still reported as skipped.
TEST(DrcDriver, EmptyCellStillDispatchesTechnologyRules) {
    Cell cell("empty");
    Technology tech = tech_with({});
    // The model refuses an intra-layer enclosure; put one in through the entry list as a file could.
    ASSERT_TRUE(tech.insert_rule(
        DRCRule{"enc.intra", RuleKind::min_enclosure(10), RuleScope::intra({1, 0}), Severity::Error}));
    // With no shapes, a grid of 5 yields no grid violations.
    tech.drc_grid_dbu = 5;
    const DrcResult r = run_drc(cell, tech);
    EXPECT_TRUE(r.violations.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].rule.name, "enc.intra");
    EXPECT_EQ(r.skipped[0].reason, "MinEnclosure requires InterLayer scope");
    // Skipped rules do not fail a run.
    EXPECT_TRUE(r.passed());
}

TEST(DrcDriver, SkipReasonsAndSilentlyIgnoredRules) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 10, 10));
    Technology tech = tech_with({
        rule("area.intra", RuleKind::min_area(100), RuleScope::intra({1, 0})),
        rule("area.inter", RuleKind::min_area(100), RuleScope::inter({1, 0}, {2, 0})),
        rule("notch.inter", RuleKind::min_notch(10), RuleScope::inter({1, 0}, {2, 0})),
        rule("width.inter", RuleKind::min_width(100), RuleScope::inter({1, 0}, {2, 0})),
        rule("grid.inter", RuleKind::grid_alignment(3), RuleScope::inter({1, 0}, {2, 0})),
        rule("angle.inter", RuleKind::angle(90), RuleScope::inter({1, 0}, {2, 0})),
        rule("width.off", RuleKind::min_width(100), RuleScope::intra({1, 0})),
    });
    // A disabled rule neither runs nor appears among the skipped.
    ASSERT_TRUE(tech.disable_rule("width.off").has_value());
    // Inserted at index 1, so it is listed second: skipped entries follow the technology's rule
    // order.
    ASSERT_TRUE(tech.insert_rule_at(
        1, DRCRule{"enc.intra", RuleKind::min_enclosure(5), RuleScope::intra({1, 0}), Severity::Error}));
    const DrcResult r = run_drc(cell, tech);
    EXPECT_TRUE(r.violations.empty());
    struct Want {
        const char* name;
        const char* reason;
    };
    // The inter-layer width, grid and angle rules appear neither here nor among violations; they
    // are passed over without a skip entry.
    const std::vector<Want> want = {
        {"area.intra", "MinArea check not yet implemented"},
        {"enc.intra", "MinEnclosure requires InterLayer scope"},
        {"area.inter", "MinArea check not yet implemented"},
        {"notch.inter", "MinNotch requires IntraLayer scope"},
    };
    ASSERT_EQ(r.skipped.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.skipped[i].rule.name, want[i].name);
        EXPECT_EQ(r.skipped[i].reason, want[i].reason);
    }
    // The polygon engine skips the same rules.
    EXPECT_EQ(run_drc_with_opts(cell, tech, false).skipped, r.skipped);
}

// The rect's right side at x=12 is not a multiple of 5, so (12,0) and (12,10) fail, giving two
// violations. The rule is named after the layer number.
TEST(DrcDriver, SynthesizedGridRules) {
    Cell cell("c");
    cell.add_shape_unchecked({5, 1}, rect(0, 0, 12, 10));
    Technology tech = tech_with({});
    tech.drc_grid_dbu = 5;
    const DrcResult r = run_drc(cell, tech);
    ASSERT_EQ(r.violations.size(), 2u);
    for (const Violation& v : r.violations) {
        EXPECT_EQ(v.rule.name, "grid.5");
        EXPECT_EQ(v.rule.kind, RuleKind::grid_alignment(5));
        EXPECT_EQ(v.rule.severity, Severity::Error);
        EXPECT_EQ(v.location.layer_id, (LayerId{5, 1}));
    }
    // The display string holds severity, rule name, kind with its value, cell, layer and the first
    // offending vertex.
    EXPECT_EQ(r.violations[0].display(),
              "[error] grid.5 — grid alignment (5 DBU) in cell 'c' on layer 5: Vertex (12,0) is not on grid 5 DBU");
    EXPECT_FALSE(r.passed());
    // A grid of 1 aligns every integer vertex, and 0 synthesizes no check, so both runs come back
    // empty.
    for (uint32_t g : {0u, 1u}) {
        tech.drc_grid_dbu = g;
        EXPECT_TRUE(run_drc(cell, tech).violations.empty()) << g;
    }
}

// The edge (100,100)->(0,130) has dx −100 and dy 30, which is off the 45-degree raster.
TEST(DrcDriver, SynthesizedAngleRulesPerDatatype) {
    Cell cell("c");
    cell.add_shape_unchecked({7, 0}, off_angle());
    cell.add_shape_unchecked({7, 2}, rect(500, 500, 600, 600));
    Technology tech = tech_with({});
    const DrcResult r = run_drc(cell, tech);
    // Each of the two rules checks both datatypes and reports under its own layer id.
    ASSERT_EQ(r.violations.size(), 2u);
    EXPECT_EQ(r.violations[0].rule.name, "angle.7");
    EXPECT_EQ(r.violations[1].rule.name, "angle.7");
    EXPECT_EQ(r.violations[0].location.layer_id, (LayerId{7, 0}));
    EXPECT_EQ(r.violations[1].location.layer_id, (LayerId{7, 2}));
    // Both point at the same off-angle edge, since the 7/2 rectangle has only axis-parallel edges.
    EXPECT_EQ(r.violations[0].location.geometry, r.violations[1].location.geometry);

    struct Case {
        const char* name;
        RuleScope scope;
        bool enabled;
        size_t synthesized;
    };
    // An enabled explicit intra-layer angle rule on any datatype of layer 7 stops synthesis for
    // the whole layer. A disabled rule or an inter-layer one does not.
    const std::vector<Case> cases = {
        {"enabled intra on 7/2 suppresses every datatype", RuleScope::intra({7, 2}), true, 0},
        {"disabled suppresses nothing", RuleScope::intra({7, 2}), false, 2},
        {"inter-layer suppresses nothing", RuleScope::inter({7, 0}, {8, 0}), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Technology t = tech_with({rule("explicit", RuleKind::angle(90), c.scope)});
        if (!c.enabled) {
            ASSERT_TRUE(t.disable_rule("explicit").has_value());
        }
        // Only the synthesized name is counted; hits under "explicit" are ignored.
        const auto got = names(run_drc(cell, t));
        EXPECT_EQ(size_t(std::count(got.begin(), got.end(), "angle.7")), c.synthesized);
    }
}

// A 3×3 square on grid 2 has three off-grid vertices, (0,0) being the only aligned one. The
// layer-2 polygon has all even coordinates, so it gives no grid hit, only its angle hit. The
// 3-wide square then fails w1 last.
TEST(DrcDriver, OrderGridThenAngleThenRules) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 3, 3));
    cell.add_shape_unchecked({2, 0}, Shape(Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 130}})));
    Technology tech = tech_with({intra("w1", RuleKind::min_width(10), {1, 0})});
    tech.drc_grid_dbu = 2;
    const auto got = names(run_drc(cell, tech));
    const std::vector<std::string> want = {"grid.1", "grid.1", "grid.1", "angle.2", "w1"};
    EXPECT_EQ(got, want);
}

// Spacing inside one polygon is reported as a notch unless some notch rule covers the layer.
TEST(DrcDriver, NotchRuleCoverStopsSpacingNotches) {
    Cell cell("c");
    cell.add_shape_unchecked({3, 0}, u_shape());
    const DRCRule space = intra("S", RuleKind::min_spacing(30), {3, 0});
    for (bool edge_pair : {true, false}) {
        SCOPED_TRACE(edge_pair);
        // Alone, the spacing rule reports the slot as a notch under its own name.
        const DrcResult alone = run_drc_with_opts(cell, tech_with({space}), edge_pair);
        ASSERT_EQ(alone.violations.size(), 1u);
        EXPECT_EQ(alone.violations[0].rule.name, "S");
        EXPECT_EQ(alone.violations[0].message, "notch narrower than 30 DBU on layer L3:0");
        // An inter-layer notch rule naming 3/0 second is skipped, yet covers the layer.
        const DrcResult covered = run_drc_with_opts(
            cell, tech_with({space, rule("N", RuleKind::min_notch(5), RuleScope::inter({9, 0}, {3, 0}))}), edge_pair);
        EXPECT_TRUE(covered.violations.empty());
        ASSERT_EQ(covered.skipped.size(), 1u);
        // A notch rule on another datatype does not cover it; a disabled one neither.
        Technology other = tech_with({space, intra("N", RuleKind::min_notch(5), {3, 1})});
        EXPECT_EQ(run_drc_with_opts(cell, other, edge_pair).violations.size(), 1u);
        Technology off = tech_with({space, intra("N", RuleKind::min_notch(5), {3, 0})});
        ASSERT_TRUE(off.disable_rule("N").has_value());
        EXPECT_EQ(run_drc_with_opts(cell, off, edge_pair).violations.size(), 1u);
    }
}

// Both 50-wide rects fail min_width 100, but warnings alone leave `passed()` true.
TEST(DrcDriver, WarningsAlonePass) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 50, 200));
    cell.add_shape_unchecked({1, 0}, rect(1000, 0, 1050, 200));
    const DrcResult r =
        run_drc(cell, tech_with({intra("w", RuleKind::min_width(100), {1, 0}, Severity::Warning)}));
    ASSERT_EQ(r.violations.size(), 2u);
    EXPECT_EQ(r.error_count(), 0u);
    EXPECT_EQ(r.warning_count(), 2u);
    EXPECT_TRUE(r.passed());
}

TEST(DrcDriver, DeterministicWhateverTheLayerInsertionOrder) {
    Technology tech = tech_with({intra("w", RuleKind::min_width(100), {1, 0})});
    tech.drc_grid_dbu = 7;
    Cell a("c"), b("c");
    std::vector<LayerId> ids;
    // l % 5 + 1 spreads the ids over layers 1–5, and the datatype 1..40 keeps all 40 ids distinct
    // and shifts each rect.
    for (uint16_t l = 1; l <= 40; ++l) ids.push_back({uint16_t(l % 5 + 1), uint16_t(l)});
    for (LayerId id : ids) a.add_shape_unchecked(id, rect(id.datatype, 0, id.datatype + 50, 200));
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) b.add_shape_unchecked(*it, rect(it->datatype, 0, it->datatype + 50, 200));
    const DrcResult ra = run_drc(a, tech);
    EXPECT_FALSE(ra.violations.empty());
    // Reverse insertion and a repeat run must both give an identical result.
    EXPECT_EQ(ra, run_drc(b, tech));
    EXPECT_EQ(ra, run_drc(a, tech));
}

// Arguments are name, kind, layer and datatype. A valid kind yields an intra-layer rule of Error
// severity.
TEST(DrcDriver, SynthesizedRuleIsMade) {
    const auto r = synthesized_rule("grid.3", RuleKind::grid_alignment(5), 3, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->scope, RuleScope::intra({3, 1}));
    EXPECT_EQ(r->severity, Severity::Error);
    // The model refuses an intra-layer enclosure: a warning line and nothing.
    WarningCapture warnings;
    EXPECT_FALSE(synthesized_rule("enc.3", RuleKind::min_enclosure(5), 3, 0).has_value());
    const std::string err = warnings.text();
    // rfind from position 0 checks the warning as a prefix; the model's reason after it is not
    // pinned.
    EXPECT_EQ(err.rfind("[drc] warning: skipping synthesized rule 'enc.3': ", 0), 0u) << err;
}

// With every threshold at 0, only the inter-layer spacing (overlap reads as 0) and enclosure
// report anything.
TEST(DrcDriver, ZeroThresholdsRunInBothModes) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 50, 50));
    cell.add_shape_unchecked({1, 0}, rect(60, 0, 110, 50));
    cell.add_shape_unchecked({2, 0}, rect(10, 10, 40, 40));
    cell.add_shape_unchecked({2, 0}, rect(200, 0, 240, 40));
    Technology tech = tech_with({
        intra("W", RuleKind::min_width(0), {1, 0}),
        intra("S", RuleKind::min_spacing(0), {1, 0}),
        intra("N", RuleKind::min_notch(0), {2, 0}),
        rule("X", RuleKind::min_spacing(0), RuleScope::inter({1, 0}, {2, 0})),
        rule("E", RuleKind::min_enclosure(0), RuleScope::inter({1, 0}, {2, 0})),
        intra("G", RuleKind::grid_alignment(0), {1, 0}),
        intra("A", RuleKind::angle(0), {1, 0}),
    });
    for (bool ep : {true, false}) {
        SCOPED_TRACE(ep);
        const DrcResult r = run_drc_with_opts(cell, tech, ep);
        // Overlap across the two layers still reads as spacing 0, and the second inner square lies
        // outside layer 1; nothing else finds anything.
        EXPECT_EQ(names(r), (std::vector<std::string>{"X", "E"}));
        ASSERT_EQ(r.violations.size(), 2u);
        // 1600 is the area of the 40×40 inner square at x 200..240, which lies outside layer 1.
        EXPECT_NEAR(r.violations[1].actual, 1600.0, 1e-6);
    }
}

TEST(DrcDriver, CellWithInstancesIsNamedOnceThroughTheWarningSink) {
    Technology tech = tech_with({intra("S", RuleKind::min_spacing(200), {1, 0})});
    Cell cell("top");
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 100, 100));
    // The id is never resolved; only the number of instances shows in the note.
    const zor_core::library::CellId block{zor_core::library::CellId::Kind::Id, 1};
    cell.instances.push_back({"a", block, {{0, 0}}});
    cell.instances.push_back({"b", block, {{1050, 0}}});
    const std::string note =
        "cell 'top' holds 2 instance(s) whose shapes were not checked (a run checks the cell's own shapes); "
        "to check them all, run on the flattened cell: Library.flatten(cell_id) or Design.flattened_cell(name)";
    for (bool ep : {true, false}) {
        SCOPED_TRACE(ep);
        WarningCapture warnings;
        const DrcResult r = run_drc_with_opts(cell, tech, ep);
        // Only the cell's own 100×100 square is checked, so the instance placed 1050 away cannot
        // trip spacing.
        EXPECT_TRUE(r.passed());
        EXPECT_EQ(r.instances_note, note);
        // The note goes to the warning sink exactly once per run, with a prefix and a trailing
        // newline.
        EXPECT_EQ(warnings.text(), "[drc] warning: " + note + "\n");
    }
    // Without instances the note is empty and no warning is written.
    cell.instances.clear();
    WarningCapture warnings;
    EXPECT_EQ(run_drc(cell, tech).instances_note, "");
    EXPECT_EQ(warnings.text(), "");
}
