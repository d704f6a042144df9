/*
 * Tests the grid-alignment and angle checks on vertex lists of layer L5:0, taken from a cell or
 * built directly. Grid tests cover the message and point marker of each off-grid vertex, grids 0
 * and 1, negative and extreme coordinates, and grids beyond the signed 32-bit range. Angle tests
 * cover edges near and past a multiple of the rule angle, the message and line marker, and inputs
 * that must yield nothing: slit edges, repeated points, single vertices and the open centre line
 * of a path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zor_core/drc/checks/angle.hpp"
#include "zor_core/drc/checks/grid.hpp"
#include "drc_test_util.hpp"

using namespace drc_test;
using namespace zor_core::drc::checks;
using zor_core::drc::checks::shared::VertexList;
using zor_core::geo::EndStyle;
using zor_core::geo::Path;

namespace {

const LayerId kL{5, 0};
const DRCRule kGrid = intra("G", RuleKind::grid_alignment(5), kL);
const DRCRule kAngle = intra("A", RuleKind::angle(45), kL);

std::vector<VertexList> lists_of(const Cell& cell) { return shared::layer_vertex_lists(cell, kL.layer); }

// A closed ring whose only edge is a->b (back and forth would be a slit; use a triangle with two
// raster edges instead).
std::vector<VertexList> one_edge(std::vector<Vertex> v) { return {VertexList::owned(std::move(v), false)}; }

}  // namespace

TEST(Grid, RectangleCornersOffGrid) {
    Cell cell("c");
    cell.add_shape_unchecked(kL, rect(0, 0, 12, 10));
    const auto v = grid::check_grid_alignment(lists_of(cell), 5, cell, kL, kGrid);
    // Only x = 12 is off a grid of 5, so the two right-hand corners are reported, in ring order.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].message, "Vertex (12,0) is not on grid 5 DBU");
    EXPECT_EQ(v[1].message, "Vertex (12,10) is not on grid 5 DBU");
    EXPECT_EQ(*v[0].location.geometry.as_point(), (zor_core::drc::violation::ViolationGeometry::Point{12, 0}));
    // An off-grid vertex carries actual 0 and deficit 1 rather than a distance, and required holds
    // the grid.
    EXPECT_DOUBLE_EQ(v[0].actual, 0.0);
    EXPECT_DOUBLE_EQ(v[0].deficit, 1.0);
    EXPECT_EQ(v[0].required, 5u);
}

TEST(Grid, GridTable) {
    struct Case {
        const char* name;
        std::vector<Vertex> ring;
        uint32_t grid;
        size_t found;
    };
    // Negative remainder: −5 is odd, so one vertex is off a grid of 2. −2^31 divides by 4 and by
    // 2^31. In the last case only 5 is off the grid 2^32 − 1, so the check must take grids wider
    // than int32.
    const std::vector<Case> cases = {
        {"grid 1 never reports", {{1, 3}, {7, 3}, {7, 9}}, 1, 0},
        {"grid 0 finds nothing", {{1, 3}, {7, 3}, {7, 9}}, 0, 0},
        {"negative remainder", {{-5, 0}, {0, 0}, {0, 2}}, 2, 1},
        {"most negative coordinate", {{-2147483647 - 1, 0}, {0, 0}, {0, 4}}, 4, 0},
        // Beyond the signed 32-bit range: every non-zero coordinate is off grid.
        {"grid 2^31: -2^31 is on it, 1 is not", {{0, 0}, {-2147483647 - 1, 0}, {0, 1}}, 2147483648u, 1},
        {"grid 2^32 - 1", {{0, 0}, {5, 0}, {0, 0}}, 4294967295u, 1},
    };
    Cell cell("c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VertexList> l = {VertexList::owned(c.ring, true)};
        EXPECT_EQ(grid::check_grid_alignment(l, c.grid, cell, kL, kGrid).size(), c.found);
    }
}

TEST(Angle, EdgeTable) {
    struct Case {
        const char* name;
        Vertex a, b;
        double multiple;
        bool found;
    };
    // Places a point at radius 1e6 and the given angle, rounded to integers. 134.995 lies 0.005°
    // from 135 and passes, while 134.98 lies 0.02° away and fails; the tolerance falls between the
    // two.
    auto at = [](double deg) {
        const double r = deg * 3.141592653589793 / 180.0;
        return Vertex{int32_t(std::lround(1e6 * std::cos(r))), int32_t(std::lround(1e6 * std::sin(r)))};
    };
    const std::vector<Case> cases = {
        {"slightly off horizontal", {0, 0}, {1000, 1}, 45, true},
        {"diagonal", {0, 0}, {1000, 1000}, 45, false},
        {"134.995 passes", {0, 0}, at(134.995), 45, false},
        {"134.98 fails", {0, 0}, at(134.98), 45, true},
        {"45 under a 90 rule", {0, 0}, {10, 10}, 90, true},
        {"multiple 0 constrains nothing", {0, 0}, {1000, 1}, 0, false},
    };
    Cell cell("c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = angle::check_angles(one_edge({c.a, c.b}), c.multiple, cell, kL, kAngle);
        EXPECT_EQ(v.size(), c.found ? 1u : 0u);
    }
}

TEST(Angle, MessageAndMarker) {
    Cell cell("c");
    const auto v = angle::check_angles(one_edge({{0, 0}, {1000, 1}}), 45, cell, kL, kAngle);
    ASSERT_EQ(v.size(), 1u);
    // atan(1/1000) ≈ 0.0573°, printed as 0.06 for the angle, and its deviation from 0, the nearest
    // multiple of 45.
    EXPECT_EQ(v[0].message, "Edge (0,0)→(1000,1) has angle 0.06° (deviation 0.0573° from 45° multiple)");
    EXPECT_EQ(*v[0].location.geometry.as_line(), (zor_core::drc::violation::ViolationGeometry::Line{0, 0, 1000, 1}));
    EXPECT_EQ(v[0].required, 0u);
    EXPECT_NEAR(v[0].actual, 0.0573, 1e-4);
    EXPECT_DOUBLE_EQ(v[0].actual, v[0].deficit);
    // An edge running down points at 270 degrees.
    EXPECT_DOUBLE_EQ(angle::edge_direction_degrees(0, -5), 270.0);
}

TEST(Angle, SlitsRepeatsAndOpenPaths) {
    Cell cell("c");
    // A square with a square hole joined by a 30-degree slit: only the slit is off-raster.
    cell.add_shape_unchecked(kL, Shape(Polygon({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}, {600, 346},
                                                 {600, 500}, {400, 500}, {400, 346}, {600, 346}})));
    // The outer square and the hole are axis-aligned. The slit (0,0)->(600,346) at about 30° is
    // walked there and back, and must not report.
    EXPECT_TRUE(angle::check_angles(lists_of(cell), 45, cell, kL, kAngle).empty());
    // Repeated points and a single vertex have nothing to test.
    EXPECT_TRUE(angle::check_angles({VertexList::owned({{0, 0}, {0, 0}, {10, 0}, {10, 10}}, true)}, 45, cell, kL,
                                    kAngle)
                    .empty());
    EXPECT_TRUE(angle::check_angles({VertexList::owned({{3, 7}}, true)}, 45, cell, kL, kAngle).empty());
    // A path's centre line is not closed back to its first point.
    Cell p("p");
    p.add_shape_unchecked(kL, Shape(Path({{0, 0}, {1000, 0}, {1000, 300}}, 10, EndStyle::Butt)));
    // The centre line's two edges are axis-aligned. A closing edge (1000,300)->(0,0) at about
    // 16.7° would fail, so an empty result shows the line is left open.
    EXPECT_TRUE(angle::check_angles(lists_of(p), 45, p, kL, kAngle).empty());
}
