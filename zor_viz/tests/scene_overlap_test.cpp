// Whether two faces' pictures overlap, for outlines of many edges (kept in bands of page height)
// against small ones, measured against the float boolean's intersection.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "sort/overlap.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace {

using zor_viz::project::Point2;
using zor_viz::sort::PageShape;
using Rings = std::vector<std::vector<Point2>>;
namespace bf = zor_core::geo::boolean_f64;

std::vector<Point2> circle(double r, size_t n, bool clockwise) {
    std::vector<Point2> out;
    for (size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(clockwise ? n - i : i) / static_cast<double>(n);
        out.push_back({r * std::cos(a), r * std::sin(a) * 0.6});  // an ellipse, as a disc seen at a slant
    }
    return out;
}

// The area the boolean finds common to both (outer rings counter-clockwise, holes clockwise).
double common_area(const Rings& a, const Rings& b) {
    auto polys = [](const Rings& rings) {
        std::vector<zor_core::geo::PolygonF64> out;
        for (const auto& r : rings) {
            std::vector<zor_core::geo::Vector2> v;
            for (const auto& p : r) v.emplace_back(p[0], p[1]);
            out.emplace_back(std::move(v));
        }
        return out;
    };
    auto r = bf::intersection_f64(polys(a), polys(b));
    EXPECT_TRUE(r.has_value());
    double area = 0;
    for (const auto& p : r->polygons) area += p.signed_area();
    return area;
}

TEST(Overlap, ManyEdgedOutlinesAgainstSmallFacesAgreeWithTheBoolean) {
    const std::vector<Rings> big{
        {circle(50, 1000, false)},
        {circle(50, 600, false), circle(40, 600, true)},  // a ring: its hole is no material
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> at(-60, 60), size(0.2, 12), turn(0, M_PI);
    size_t both = 0, neither = 0;
    for (const Rings& b : big) {
        const PageShape B(b);
        for (int k = 0; k < 1000; ++k) {
            const double cx = at(rng), cy = at(rng) * 0.6, w = size(rng), h = size(rng), a = turn(rng);
            const double c = std::cos(a), s = std::sin(a);
            std::vector<Point2> quad;
            for (auto [u, v] : {std::pair{-w, -h}, {w, -h}, {w, h}, {-w, h}}) {
                quad.push_back({cx + (u * c - v * s) / 2, cy + (u * s + v * c) / 2});
            }
            const Rings q{quad};
            const double area = common_area(q, b);
            // Leave out what the boolean's grid cannot tell from touching.
            if (area > 0 && area < 1e-6) continue;
            const PageShape Q(q);
            const bool expected = area > 0;
            EXPECT_EQ(zor_viz::sort::overlap(Q, B), expected) << k << " " << b.size();
            EXPECT_EQ(zor_viz::sort::overlap(B, Q), expected) << k << " " << b.size();
            (expected ? both : neither) += 1;
        }
    }
    // The cases reach both answers often, through the hole too.
    EXPECT_GT(both, 300u);
    EXPECT_GT(neither, 300u);
}

TEST(Overlap, FacesAgainstAnEdgeOfAManyEdgedOutlineOnlyTouch) {
    // Squares standing outside on the disc's edges, and the wedges between the centre and an edge:
    // the first touch the disc, the second lie inside it and against its edge.
    const Rings disc{circle(50, 1000, false)};
    const PageShape D(disc);
    const auto& r = disc[0];
    for (size_t i = 0; i < r.size(); i += 37) {
        const Point2 a = r[i], b = r[(i + 1) % r.size()];
        const Point2 d{b[0] - a[0], b[1] - a[1]};
        const Point2 out{d[1], -d[0]};  // the outward normal of a counter-clockwise ring
        const Rings square{{a, {a[0] + out[0], a[1] + out[1]}, {b[0] + out[0], b[1] + out[1]}, b}};
        EXPECT_FALSE(zor_viz::sort::overlap(PageShape(square), D)) << i;
        const Rings wedge{{{0, 0}, a, b}};
        EXPECT_TRUE(zor_viz::sort::overlap(PageShape(wedge), D)) << i;
    }
}

TEST(Overlap, AFaceWithoutRingsOverlapsNothing) {
    // Against a square, a disc kept in a tree and another face without rings, either way round;
    // in a child process, since reading the first ring of none may kill it.
    const Rings none, square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, disc{circle(50, 1000, false)};
    EXPECT_EXIT(
        {
            bool any = false;
            for (const Rings* other : {&square, &disc, &none}) {
                any = any || zor_viz::sort::overlap(PageShape(none), PageShape(*other)) ||
                      zor_viz::sort::overlap(PageShape(*other), PageShape(none));
            }
            std::_Exit(any ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
