// The region of a path for the booleans: a connected centre line gives one connected region,
// close to the stroked outline, whatever the joint angles, turn directions and width sign.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/path_region.hpp"

using namespace zor_core::geo;

namespace {

double area_of(const std::vector<Polygon>& ps) {
    double a = 0;
    for (const auto& p : ps) a += p.signed_area();
    return a;
}

double float_stroke_area(const Path& p) {
    auto pieces = p.decompose();
    for (auto& q : pieces) {
        if (q.signed_area() < 0) {
            std::vector<Vector2> r(q.vertices().rbegin(), q.vertices().rend());
            q = PolygonF64(std::move(r));
        }
    }
    auto u = boolean_f64::union_f64(pieces);
    double a = 0;
    for (const auto& q : u->polygons) a += q.signed_area();
    return a;
}

std::vector<Vertex> arc(int n, double r, double turn) {
    std::vector<Vertex> v;
    for (int i = 0; i < n; ++i) {
        const double t = turn * i / n;
        v.push_back({int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))});
    }
    return v;
}

}  // namespace

TEST(PathRegion, ConnectedCentreLinesUniteIntoOneRegionNearTheStroke) {
    struct Case {
        std::string name;
        std::vector<Vertex> line;
        int32_t width;
        EndStyle end;
    } cases[] = {
        // Rounded one by one, these two quads meet only at the joint vertex.
        {"slight bend", {{571014, -262155}, {0, 0}, {-572651, 258561}}, 100, EndStyle::Butt},
        {"slight bend, right turn", {{-572651, 258561}, {0, 0}, {571014, -262155}}, 100, EndStyle::Square},
        {"negative width", {{571014, -262155}, {0, 0}, {-572651, 258561}}, -100, EndStyle::Butt},
        {"zigzag", {{0, 0}, {100000, 7}, {200000, 0}, {300000, 9}, {400000, -3}}, 30, EndStyle::Butt},
        {"sharp turn (bevel)", {{0, 0}, {1000, 0}, {0, 80}}, 40, EndStyle::Butt},
        {"repeated vertex", {{0, 0}, {500, 3}, {500, 3}, {1000, 0}}, 20, EndStyle::Butt},
        {"circle of radius 1e8", arc(3000, 1e8, 6.28), 100, EndStyle::Butt},
        {"dense arc", arc(2000, 1e5, 3.0), 100, EndStyle::Butt},
    };
    for (const auto& c : cases) {
        Path p(c.line, c.width, c.end);
        auto region = path_region::region_polygons(p);
        ASSERT_TRUE(region) << c.name;
        auto u = boolean::union_(*region);
        ASSERT_TRUE(u) << c.name;
        EXPECT_EQ(u->polygons.size(), 1u) << c.name;
        // Within a rounding step of the outline: at most about one unit along each side.
        double length = 0;
        for (size_t i = 0; i + 1 < c.line.size(); ++i) {
            length += std::hypot(double(c.line[i + 1].x) - c.line[i].x, double(c.line[i + 1].y) - c.line[i].y);
        }
        // Long gentle arcs are measured against their length times the width (the float union of
        // thousands of pieces is slow in the engine); short lines against the float union.
        const double want = c.line.size() > 50 ? length * std::abs(c.width) : float_stroke_area(p);
        EXPECT_NEAR(area_of(u->polygons), want, 2.0 * length + 4.0 * double(c.width) * c.width) << c.name;
    }
}

TEST(PathRegion, ShapeBooleansUseTheRegionAndKeepOtherShapesAsGiven) {
    Path bent({{571014, -262155}, {0, 0}, {-572651, 258561}}, 100, EndStyle::Butt);
    auto u = boolean::union_shapes({Shape(bent)});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->size(), 1u);
    // Shape::to_polygons still gives the pieces one by one.
    EXPECT_EQ(Shape(bent).to_polygons()->size(), 3u);
    // A polygon comes through as drawn (the booleans read it as material either way).
    Polygon cw(std::vector<Vertex>{{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    auto d = path_region::region_polygons(Shape(cw));
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)[0], cw);
    Path round({{0, 0}, {10, 0}}, 4, EndStyle::Round);
    EXPECT_FALSE(path_region::region_polygons(Shape(round)));
    EXPECT_FALSE(boolean::union_shapes({Shape(round)}));
}

// A centre line that closes round a hole gives one ring with the hole spliced in: as a ring of its
// own the hole would read as material, and the union would fill it.
TEST(PathRegion, LoopAroundAHoleIsOneKeyholeRing) {
    const Path loop({{0, 0}, {1000, 0}, {1000, 600}, {0, 600}, {0, -50}}, 100, EndStyle::Butt);
    auto region = path_region::region_polygons(loop);
    ASSERT_TRUE(region);
    ASSERT_EQ(region->size(), 1u);
    const Polygon& ring = (*region)[0];
    EXPECT_TRUE(ring.has_holes());
    // The outline (-50, -50)-(1050, 650) less the hole (50, 50)-(950, 550).
    EXPECT_EQ(ring.signed_area(), 1100.0 * 700.0 - 900.0 * 500.0);
    auto united = boolean::union_shapes({Shape(loop)});
    ASSERT_TRUE(united);
    EXPECT_EQ(area_of(*united), ring.signed_area());
}
