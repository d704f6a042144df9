#include <gtest/gtest.h>

#include <vector>

#include "zor_core/drc/checks/driver.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using namespace zor_core::drc::checks::shared;
using zor_core::geo::EndStyle;
using zor_core::geo::Path;

TEST(Selection, DatatypesTogetherInIdOrder) {
    Cell cell("c");
    cell.add_shape_unchecked({3, 2}, rect(20, 0, 30, 10));
    cell.add_shape_unchecked({3, 0}, rect(0, 0, 10, 10));
    cell.add_shape_unchecked({4, 0}, rect(100, 0, 110, 10));
    const auto f = layer_polygon_f64s(cell, 3);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].vertices()[0].x, 0.0);
    EXPECT_EQ(f[1].vertices()[0].x, 20.0);
    EXPECT_EQ(layer_regions(cell, 3).size(), 2u);
    EXPECT_EQ(layer_vertex_lists(cell, 3).size(), 2u);
    EXPECT_TRUE(layer_regions(cell, 9).empty());
}

TEST(Selection, EveryRingIsMaterial) {
    // A clockwise ring (a mirrored placement) overlapping a counter-clockwise one: one region of
    // both areas together, not a cancelled overlap.
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, Shape(rect_poly(0, 0, 100, 100)));
    cell.add_shape_unchecked({1, 0}, Shape(reversed(rect_poly(50, 0, 150, 100))));
    const auto regions = layer_regions(cell, 1);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_DOUBLE_EQ(regions[0].signed_area(), 15000.0);
    for (const auto& p : layer_polygon_f64s(cell, 1)) EXPECT_GT(p.signed_area(), 0.0);
}

TEST(Selection, ReversedRectanglesAreOrdered) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, rect(100, 100, 0, 0));
    const auto lists = layer_vertex_lists(cell, 1);
    ASSERT_EQ(lists.size(), 1u);
    const std::vector<Vertex> want = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), lists[0].vertices().begin()));
    EXPECT_DOUBLE_EQ(layer_regions(cell, 1).at(0).signed_area(), 10000.0);
    EXPECT_DOUBLE_EQ(layer_polygon_f64s(cell, 1).at(0).signed_area(), 10000.0);
}

TEST(Selection, DegeneratePolygonsLeftOutEverywhere) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, Shape(Polygon({{0, 0}, {7, 3}})));
    cell.add_shape_unchecked({1, 0}, Shape(Polygon(std::vector<Vertex>{})));
    cell.add_shape_unchecked({1, 0}, rect(0, 0, 50, 50));
    EXPECT_EQ(layer_vertex_lists(cell, 1).size(), 1u);
    EXPECT_EQ(layer_polygon_f64s(cell, 1).size(), 1u);
    EXPECT_EQ(layer_regions(cell, 1).size(), 1u);
    // A whole run over such a layer completes in both modes.
    Technology tech = tech_with({intra("W", RuleKind::min_width(100), {1, 0}), intra("S", RuleKind::min_spacing(10), {1, 0}),
                                 rule("E", RuleKind::min_enclosure(5), RuleScope::inter({1, 0}, {1, 0}))});
    for (bool ep : {true, false}) EXPECT_FALSE(run_drc_with_opts(cell, tech, ep).violations.empty());
}

TEST(Selection, RoundPathsWarnOncePerLayerAndRun) {
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, Shape(Path({{0, 0}, {1000, 0}}, 20, EndStyle::Round)));
    cell.add_shape_unchecked({1, 0}, rect(0, 100, 500, 600));
    // Round paths still give their centre line to the grid and angle checks.
    EXPECT_EQ(layer_vertex_lists(cell, 1).size(), 2u);
    Technology tech = tech_with({intra("W", RuleKind::min_width(100), {1, 0}), intra("S", RuleKind::min_spacing(10), {1, 0}),
                                 rule("E", RuleKind::min_enclosure(5), RuleScope::inter({2, 0}, {1, 0}))});
    for (bool ep : {true, false}) {
        WarningCapture warnings;
        const DrcResult r = run_drc_with_opts(cell, tech, ep);
        const std::string err = warnings.text();
        EXPECT_EQ(err, "[drc] warning: 1 path(s) with round ends on layer 1 are left out of the check (round ends "
                       "have no polygon form)\n");
        // The rectangle is unenclosed (no layer 2), nothing else is wrong.
        ASSERT_EQ(r.violations.size(), 1u);
        EXPECT_EQ(r.violations[0].rule.name, "E");
    }
}

TEST(Selection, VertexListCopiesKeepTheirOwnStorage) {
    VertexList a = VertexList::owned({{0, 0}, {1, 0}, {1, 1}}, true);
    VertexList b = a;
    VertexList c = std::move(a);
    EXPECT_NE(b.vertices().data(), c.vertices().data());
    EXPECT_EQ(b.vertices().size(), 3u);
    EXPECT_EQ(c.vertices()[2], (Vertex{1, 1}));
    std::vector<Vertex> ext = {{5, 5}, {6, 6}};
    VertexList d = VertexList::borrowed(ext, false);
    VertexList e = d;
    EXPECT_EQ(e.vertices().data(), ext.data());
    EXPECT_FALSE(e.closed());
}

TEST(Selection, SelfIntersectingRingsStillMerge) {
    // Bow-tie rings over one another. Merged as drawn, a clockwise lobe cancels the material it
    // overlaps (and the engine once failed to nest a hole): the regions must be the rings each
    // resolved on its own, united.
    Cell cell("c");
    const std::vector<std::vector<Vertex>> rings = {
        {{-269, -220}, {-253, -268}, {248, -100}, {232, -52}},
        {{-46, 129}, {8, 129}, {8, 243}, {-46, 243}},
        {{-65, 284}, {-71, -132}, {158, -292}, {-182, 300}, {-34, 152}},
        {{269, 281}, {28, 296}, {-212, -7}, {236, -82}, {193, 2}},
        {{120, -225}, {-83, -222}, {252, 35}, {194, -86}, {245, -16}, {-102, 27}},
        {{70, 229}, {-181, -42}, {269, 32}, {-50, 77}},
    };
    for (const auto& r : rings) cell.add_shape_unchecked({2, 0}, Shape(Polygon(r)));
    const auto regions = layer_regions(cell, 2);
    // What merging means here: each ring counter-clockwise and resolved into its simple regions on
    // its own, then everything united.
    std::vector<Polygon> resolved;
    for (const auto& r : rings) {
        auto alone = zor_core::geo::boolean::union_({Polygon(ccw_ring(r))});
        ASSERT_TRUE(alone.has_value());
        for (auto& q : alone->polygons) resolved.push_back(std::move(q));
    }
    auto merged = zor_core::geo::boolean::union_(resolved);
    ASSERT_TRUE(merged.has_value());
    auto total = [](const std::vector<Polygon>& ps) {
        double a = 0;
        for (const auto& p : ps) a += p.signed_area();
        return a;
    };
    ASSERT_EQ(regions.size(), merged->polygons.size());
    EXPECT_EQ(total(regions), total(merged->polygons));
    EXPECT_GT(total(regions), 0.0);
    // Merged: the regions are disjoint, so uniting them again leaves the area as it is.
    auto again = zor_core::geo::boolean::union_(regions);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(total(again->polygons), total(regions));
    EXPECT_EQ(again->polygons.size(), regions.size());
    Technology tech = tech_with({intra("W", RuleKind::min_width(30), {2, 0}), intra("S", RuleKind::min_spacing(30), {2, 0})});
    for (bool ep : {true, false}) EXPECT_NO_THROW(run_drc_with_opts(cell, tech, ep)) << ep;
}

TEST(Selection, EveryLobeOfABowTieIsMaterialBesideOtherShapes) {
    // A bow-tie whose right lobe runs clockwise, and a rectangle over that lobe. Merged as drawn,
    // the lobe would cancel the rectangle where they overlap, and a via placed there would sit in
    // a hole of the metal.
    Cell cell("c");
    cell.add_shape_unchecked({1, 0}, Shape(Polygon({{0, 0}, {100, 100}, {100, 0}, {0, 100}})));
    cell.add_shape_unchecked({1, 0}, rect(60, 20, 200, 80));
    cell.add_shape_unchecked({2, 0}, rect(70, 45, 80, 55));
    const auto united = zor_core::geo::boolean_f64::union_f64(layer_polygon_f64s(cell, 1));
    ASSERT_TRUE(united.has_value());
    double material = 0;
    for (const auto& r : united->polygons) material += r.signed_area();
    // The two lobes (2,500 each) and the rectangle (8,400) less the 2,000 it shares with the right one.
    EXPECT_NEAR(material, 11400.0, 1e-6);
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(5), RuleScope::inter({1, 0}, {2, 0}))});
    for (bool ep : {true, false}) EXPECT_TRUE(run_drc_with_opts(cell, tech, ep).violations.empty()) << ep;
}
