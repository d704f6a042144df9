// Panel texts: the cell list and its filter, the structure tree's rows, the DRC rows and
// zoom-to-violation.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace zor_gui::viewer {
namespace {

using namespace testing;

std::vector<std::string> texts(const std::vector<CellRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.text);
    return out;
}

TEST(CellList, ByteOrderRootMarksAndUnicodeFilter) {
    Builder b;
    auto top = b.cell("b");
    for (const char* n : {"ab", "a", "B", "inv_x1", "INV2", "Ärger"}) b.inst(top, b.cell(n), n, {0, 0});
    LayoutViewer v(b.design());
    EXPECT_EQ(texts(cell_rows(v)), (std::vector<std::string>{"  B", "  INV2", "  a", "  ab", "* b", "  inv_x1", "  Ärger"}));
    v.cell_filter = "INV";
    EXPECT_EQ(texts(cell_rows(v)), (std::vector<std::string>{"  INV2", "  inv_x1"}));
    v.cell_filter = "INV ";  // not trimmed
    EXPECT_TRUE(cell_rows(v).empty());
    v.cell_filter = "äR";  // lower-cased by the Unicode rules, not ASCII only
    EXPECT_EQ(texts(cell_rows(v)), (std::vector<std::string>{"  Ärger"}));
    EXPECT_EQ(lower_utf8("A\xff"), "a\xff");
    const auto rows = cell_rows(v);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const CellRow& r) { return r.selected; }));
    v.cell_filter.clear();
    for (const auto& r : cell_rows(v)) EXPECT_EQ(r.selected, r.text == "* b");
}

TEST(Tree, TechnologyHeaderLayerNumbersShapesAndInstances) {
    Technology t;
    EXPECT_EQ(technology_header(t), "Technology  (1 DBU = 1 nm)");
    t.name = "demo";
    t.dbu_per_um = 4000;
    EXPECT_EQ(technology_header(t), "Technology: demo  (1 DBU = 0.25 nm)");
    EXPECT_EQ(layer_number_text(L(5, 0)), "  5:0");
    EXPECT_EQ(layer_number_text(L(123, 45)), "123:45");

    std::vector<Shape> shapes;
    for (int i = 0; i < 50; ++i) shapes.push_back(rect(i, -5, i + 1, 7));
    EXPECT_EQ(layer_rows(shapes).size(), 50u);
    EXPECT_EQ(layer_rows(shapes)[3], "3: Rect [(3, -5) - (4, 7)]");
    shapes.push_back(poly({{0, 0}, {100, 0}, {0, 50}}));
    const auto rows = layer_rows(shapes);
    ASSERT_EQ(rows.size(), 51u);
    EXPECT_EQ(rows.back(), "... and 1 more shapes");
    EXPECT_EQ(shape_row(7, shapes.back()),
              "7: Poly (3 verts) Bounds: AABB { min: Vertex { x: 0, y: 0 }, max: Vertex { x: 100, y: 50 } }");
    EXPECT_EQ(shape_row(2, Shape(zor_core::geo::Path({{0, 0}, {5, 0}, {5, 5}}, 20, zor_core::geo::EndStyle::Butt))),
              "2: Path (Width: 20, 3 verts)");

    Builder b;
    auto sub = b.cell("sub"), top = b.cell("top");
    b.add(sub, L(1), rect(0, 0, 1, 1));
    b.inst(top, sub, "inst_a", {10, -5});
    b.lib.get_cell_mut(top)->instances.push_back({"ghost", CellId::of(99), {}});
    LayoutViewer v(b.design());
    const auto& insts = v.design.lib.get_cell(top)->instances;
    EXPECT_EQ(instance_header(v, insts[0]), "Inst: inst_a -> sub");
    EXPECT_EQ(instance_body(v, insts[0]),
              (std::vector<std::string>{"Target ID: " + sub.debug(), "Offset: Vertex { x: 10, y: -5 }", "Orient: R0",
                                        "Target Stats: 1 layers, 0 instances"}));
    EXPECT_EQ(instance_header(v, insts[1]), "Inst: ghost -> Unknown");
    EXPECT_EQ(instance_body(v, insts[1]).size(), 3u);
}

TEST(DrcPanel, RowTextAndZoomToViolation) {
    Technology t;
    ASSERT_TRUE(t.insert_rule(*zor_core::drc::rules::DRCRule::create(
                           "M1.S", zor_core::drc::rules::RuleKind::min_spacing(100),
                           zor_core::drc::rules::RuleScope::intra(L(1)), zor_core::drc::rules::Severity::Error)));
    Builder b(t);
    auto c = b.cell("c");
    b.add(c, L(1), rect(0, 0, 100, 100));
    b.add(c, L(1), rect(150, 0, 250, 100));
    LayoutViewer v(b.design());
    ASSERT_TRUE(v.drc_result);
    ASSERT_FALSE(v.drc_result->violations.empty());
    EXPECT_EQ(violation_row(v, 0).rfind("M1.S | ", 0), 0u) << violation_row(v, 0);
    EXPECT_NE(violation_row(v, 0).find(" vs 100 DBU | "), std::string::npos);

    using zor_core::drc::violation::ViolationGeometry;
    v.canvas_size = {1000, 600};
    auto& g = v.drc_result->violations[0].location.geometry;
    g = ViolationGeometry::point(1000, 2000);
    v.zoom_to_violation(0);
    EXPECT_EQ(v.selected_violation, 0u);
    EXPECT_DOUBLE_EQ(v.viewport.zoom, 0.6 * 600 / 500);
    EXPECT_FLOAT_EQ(v.viewport.pan.x, float(500 - 1000 * v.viewport.zoom));
    EXPECT_FLOAT_EQ(v.viewport.pan.y, float(300 + 2000 * v.viewport.zoom));
    g = ViolationGeometry::line(0, 0, 10, 0);  // zoomed as if 200 long
    v.zoom_to_violation(0);
    EXPECT_DOUBLE_EQ(v.viewport.zoom, 0.6 * 600 / 200);
    // A stale index selects but leaves the view alone.
    const double z = v.viewport.zoom;
    v.zoom_to_violation(999);
    EXPECT_EQ(v.selected_violation, 999u);
    EXPECT_EQ(v.viewport.zoom, z);
    // Selecting a cell clears the selected violation.
    v.set_selected_cell(c);
    EXPECT_EQ(v.selected_violation, std::nullopt);
}

}  // namespace
}  // namespace zor_gui::viewer
