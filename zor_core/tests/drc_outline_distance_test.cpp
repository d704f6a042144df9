// The closest points of two shapes' outlines, measured through the shapes' edge trees, against
// every pair of edges measured one by one: wobbly rings, shapes of several rings, shapes nested in
// one another and rings running beside one another along their whole length (where nearly every
// pair of edges is nearly as close as the closest). Then the step budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "drc/checks/outline_distance.hpp"
#include "outline_oracle.hpp"
#include "zor_core/geo/pip.hpp"

using zor_core::drc::checks::OutlineSet;
using zor_core::drc::checks::outline_proximity;
using zor_core::drc::checks::ProximityScratch;
using zor_core::geo::PolygonF64;
using zor_core::geo::Vector2;

namespace {

using Shape = std::vector<PolygonF64>;

constexpr double kPi = 3.141592653589793;

// A star-shaped ring of n vertices round (cx, cy): simple, with dents wherever the radius dips.
PolygonF64 wobbly(std::mt19937& rng, size_t n, double cx, double cy, double r, double wobble, bool on_grid) {
    std::uniform_real_distribution<double> jitter(1.0 - wobble, 1.0);
    std::vector<Vector2> v;
    for (size_t k = 0; k < n; ++k) {
        const double a = 2 * kPi * double(k) / double(n), rr = r * jitter(rng);
        Vector2 p{cx + rr * std::cos(a), cy + rr * std::sin(a)};
        if (on_grid) p = {std::round(p.x), std::round(p.y)};
        v.push_back(p);
    }
    return PolygonF64(std::move(v));
}

PolygonF64 reversed(PolygonF64 p) {
    std::vector<Vector2> v(p.vertices().rbegin(), p.vertices().rend());
    return PolygonF64(std::move(v));
}

using zor_core::testing::brute_distance;

OutlineSet set_of(const std::vector<Shape>& shapes) {
    OutlineSet s;
    for (const Shape& shape : shapes) {
        s.start_shape();
        for (const PolygonF64& r : shape) s.add_ring(r);
    }
    return s;
}

// Measures shape 0 against shape 1 both ways round under `limit` and checks the answer against
// the brute-force distance.
void expect_measured(const Shape& a, const Shape& b, double limit, const char* what) {
    const double want = brute_distance(a, b);
    const std::vector<Shape> shapes{a, b};
    const OutlineSet set = set_of(shapes);
    ProximityScratch scratch;
    for (const auto& [i, j] : {std::pair<size_t, size_t>{0, 1}, std::pair<size_t, size_t>{1, 0}}) {
        const auto got = outline_proximity(set, i, set, j, limit, true, scratch);
        if (want < 1e-4) {
            ASSERT_TRUE(got && got->touching) << what << ": touching shapes";
        } else if (want < limit) {
            ASSERT_TRUE(got && !got->touching) << what << ": distance " << want << " under " << limit;
            EXPECT_NEAR(got->distance, want, 1e-9 * std::max(1.0, want)) << what;
            const Vector2 d = got->on_b - got->on_a;
            EXPECT_NEAR(std::hypot(d.x, d.y), got->distance, 1e-6 * std::max(1.0, want)) << what;
        } else {
            EXPECT_FALSE(got) << what << ": distance " << want << " not under " << limit;
        }
    }
    EXPECT_FALSE(scratch.exhausted());
}

}  // namespace

TEST(OutlineDistance, WobblyRingsMatchEveryEdgePair) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 120; ++trial) {
        const size_t na = 20 + size_t(unit(rng) * 600), nb = 20 + size_t(unit(rng) * 600);
        const double r = 1000, gap = unit(rng) < 0.2 ? -300 * unit(rng) : 3000 * unit(rng) * unit(rng);
        const bool grid = trial % 2 == 0;
        const Shape a{wobbly(rng, na, 0, 0, r, 0.3 * unit(rng), grid)};
        const Shape b{wobbly(rng, nb, 2 * r + gap, 600 * (unit(rng) - 0.5), r, 0.3 * unit(rng), grid)};
        const double limit = unit(rng) < 0.3 ? 1e9 : 4000 * unit(rng);
        expect_measured(a, b, limit, "wobbly rings");
    }
}

TEST(OutlineDistance, ShapesOfSeveralRingsAndNestedShapes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 60; ++trial) {
        Shape a, b;
        for (int k = 0; k < 4; ++k) {
            a.push_back(wobbly(rng, 40 + size_t(unit(rng) * 200), 5000 * unit(rng), 5000 * unit(rng), 800, 0.4, true));
            b.push_back(wobbly(rng, 40 + size_t(unit(rng) * 200), 5000 * unit(rng), 5000 * unit(rng), 800, 0.4, true));
        }
        expect_measured(a, b, 1e9, "several rings");
    }
    // A ring in the hole of a frame (hole clockwise), one in the frame's material, and one round
    // the whole frame.
    for (int trial = 0; trial < 20; ++trial) {
        const Shape frame{wobbly(rng, 400, 0, 0, 10000, 0.05, true), reversed(wobbly(rng, 400, 0, 0, 6000, 0.05, true))};
        expect_measured(frame, {wobbly(rng, 200, 100, -50, 4000, 0.2, true)}, 1e9, "ring in the hole");
        expect_measured(frame, {wobbly(rng, 200, 8000, 0, 500, 0.2, true)}, 1e9, "ring in the material");
        expect_measured(frame, {wobbly(rng, 500, 0, 0, 20000, 0.05, true)}, 1e9, "ring round the frame");
    }
}

TEST(OutlineDistance, RingsBesideOneAnotherAlongTheirWholeLength) {
    std::mt19937 rng(9);
    // A disc in a frame's hole, both on the grid, the gap the same all round give or take the
    // rounding: the closest pair is among thousands of pairs within a unit of it.
    for (double gap : {1.0, 40.0, 3000.0}) {
        const Shape disc{wobbly(rng, 3000, 0, 0, 50000, 0.0, true)};
        const Shape frame{wobbly(rng, 1000, 0, 0, 60000 + gap, 0.0, true),
                          reversed(wobbly(rng, 2000, 0, 0, 50000 + gap, 0.0, true))};
        expect_measured(disc, frame, 1e7, "disc in a frame");
    }
    // Two long combs, tooth facing tooth.
    std::vector<Vector2> comb{{0, 0}, {20000, 0}};
    for (int k = 999; k >= 0; --k) comb.insert(comb.end(), {{20.0 * (k + 1), 100}, {20.0 * k + 10, 110}});
    comb.push_back({0, 100});
    std::vector<Vector2> facing;
    for (auto it = comb.rbegin(); it != comb.rend(); ++it) facing.push_back({it->x + 3, 320 - it->y});
    expect_measured({PolygonF64(comb)}, {PolygonF64(facing)}, 1e7, "combs");
}

TEST(OutlineDistance, StepsPastTheBudgetAnswerNothingAndSaySo) {
    std::mt19937 rng(1);
    const Shape disc{wobbly(rng, 4000, 0, 0, 50000, 0.0, true)};
    const Shape frame{wobbly(rng, 4000, 0, 0, 60000, 0.0, true), reversed(wobbly(rng, 3000, 0, 0, 53000, 0.0, true))};
    const std::vector<Shape> shapes{disc, frame};
    const OutlineSet set = set_of(shapes);
    ProximityScratch measured;
    ASSERT_TRUE(outline_proximity(set, 0, set, 1, 1e7, true, measured));
    ASSERT_GT(measured.steps, 1000u);
    ProximityScratch short_of_it;
    short_of_it.most = measured.steps / 2;
    EXPECT_FALSE(outline_proximity(set, 0, set, 1, 1e7, true, short_of_it));
    EXPECT_TRUE(short_of_it.exhausted());
    // Once spent, every further pair answers nothing at once.
    const uint64_t spent = short_of_it.steps;
    EXPECT_FALSE(outline_proximity(set, 1, set, 0, 1e7, true, short_of_it));
    EXPECT_EQ(short_of_it.steps, spent);
}
