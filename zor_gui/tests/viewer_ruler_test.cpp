// Snapping, the ruler and the grid.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace zor_gui::viewer {
namespace {

using namespace testing;

LayoutViewer unit_view(Design d) {
    LayoutViewer v(std::move(d));
    v.viewport.zoom = 1;
    v.viewport.pan = {0, 0};
    return v;
}
Pos at(double x, double y) { return {float(x), float(-y)}; }

TEST(Snap, VertexWithinTenBeatsANearerEdgeElseTheEdgePoint) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), rect(0, 0, 100, 100));
    LayoutViewer v = unit_view(b.design());
    // 9 points from the corner (100, 100), 1 point from the top edge.
    EXPECT_EQ(v.snapped_point(at(91, 99)), (Vertex{100, 100}));
    // 11 points from the corner: the edge point.
    EXPECT_EQ(v.snapped_point(at(89, 99)), (Vertex{89, 100}));
    EXPECT_EQ(v.snapped_point(at(50, 130)), std::nullopt);
    // Hidden layers snap as well.
    v.layer_styles.styles.at(L(1)).visible = false;
    EXPECT_EQ(v.snapped_point(at(1, 1)), (Vertex{0, 0}));
}

TEST(Snap, TiesGoToTheFirstInCacheOrder) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), rect(0, 0, 10, 10));
    b.add(c, L(1), rect(20, 0, 30, 10));
    LayoutViewer v = unit_view(b.design());
    // Equidistant from (10, 10) of the first and (20, 10) of the second.
    EXPECT_EQ(v.snap_to_shape_vertex(at(15, 10)), (Vertex{10, 10}));
    // Equidistant from the first square's ll corner sides: bottom side comes first.
    EXPECT_EQ(v.snap_to_shape_edge(at(5, 5)), (Vertex{5, 0}));
}

TEST(Ruler, DragSetsPointsAxisLockAndShift) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), rect(1000, 1000, 1100, 1100));
    LayoutViewer v = unit_view(b.design());
    v.ruler_drag_start(at(0, 0), false);
    EXPECT_EQ(v.ruler_start, (Vertex{0, 0}));
    EXPECT_EQ(v.ruler_end, (Vertex{0, 0}));
    EXPECT_EQ(ruler_text(*v.ruler_start, *v.ruler_end, 1000), "dx=0.000 µm  dy=0.000 µm  d=0.000 µm  (0 DBU)");
    v.ruler_drag(at(300, 300), false);  // equal |dx| and |dy|: locked horizontally
    EXPECT_EQ(v.ruler_end, (Vertex{300, 0}));
    v.ruler_drag(at(100, 300), false);
    EXPECT_EQ(v.ruler_end, (Vertex{0, 300}));
    v.ruler_drag(at(1003, 1098), false);  // a vertex in reach
    EXPECT_EQ(v.ruler_end, (Vertex{1000, 1100}));
    v.ruler_drag(at(1003.4, 1098.6), true);  // Shift: raw, truncated
    EXPECT_EQ(v.ruler_end, (Vertex{1003, 1098}));
    v.hover(at(1001, 1001), true, false, {{-5000, -5000}, {5000, 5000}});
    EXPECT_EQ(v.hover_snap, std::nullopt);
    v.hover(at(1001, 1001), false, false, {{-5000, -5000}, {5000, 5000}});
    EXPECT_EQ(v.hover_snap, (Vertex{1000, 1000}));
}

TEST(Ruler, ReadOut) {
    EXPECT_EQ(ruler_text({0, 0}, {3000, 4000}, 1000), "dx=3.000 µm  dy=4.000 µm  d=5.000 µm  (5000 DBU)");
    EXPECT_EQ(ruler_text({0, 0}, {100, 100}, 1000), "dx=0.100 µm  dy=0.100 µm  d=0.141 µm  (141 DBU)");
    // Differences are exact even across the whole coordinate range.
    EXPECT_EQ(ruler_text({-2147483647 - 1, 0}, {2147483647, 0}, 1), "dx=4294967295.000 µm  dy=0.000 µm  d=4294967295.000 µm  (4294967295 DBU)");
}

TEST(Grid, StepsAndLabels) {
    struct Case { double zoom; double pitch; const char* label; };
    for (const Case& c : {Case{0.1, 100, "Grid: 1 µm"}, Case{1, 100, "Grid: 100 nm"}, Case{500, 500, "Grid: 1 nm"},
                          Case{0.0001, 100, "Grid: 1000 µm"}}) {
        const auto g = viewport::grid_step(c.zoom, 1000);
        EXPECT_NEAR(g.pitch, c.pitch, 1e-6) << c.zoom;
        EXPECT_EQ(g.label, c.label) << c.zoom;
    }
    RecordingPainter p;
    viewport::Viewport vp;  // origin at (400, 300), 100-point pitch
    vp.draw_grid(p, {{0, 0}, {800, 600}}, 1000);
    size_t axis = 0;
    for (const auto& c : p.calls)
        if (c.kind == "line" && c.width == 2.0f) {
            ++axis;
            EXPECT_EQ(c.color, (Color{80, 80, 80, 255}));
        }
    EXPECT_EQ(axis, 2u);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"Grid: 1 µm"}));
}

}  // namespace
}  // namespace zor_gui::viewer
