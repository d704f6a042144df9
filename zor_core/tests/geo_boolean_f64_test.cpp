// Float booleans: empty-operand and validation rules, the grid mapping, ring orientation and the
// overlap predicate.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo/boolean_engine.hpp"
#include "zor_core/geo/boolean_f64.hpp"

using namespace zor_core::geo;
namespace bf = zor_core::geo::boolean_f64;
using Pts = std::vector<Vector2>;
using Polys = std::vector<PolygonF64>;

namespace {

// With ccw false the same corners run the other way, e.g. (0,0),(0,1),(1,1),(1,0), which gives
// negative signed area.
PolygonF64 square(double x0, double y0, double x1, double y1, bool ccw = true) {
    Pts p{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) p = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return PolygonF64(p);
}
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// kTri is valid with area 8; kTwo and kOne have too few vertices; the NaN and Inf polygons have
// three vertices but one non-finite coordinate.
const PolygonF64 kTri(Pts{{0, 0}, {4, 0}, {0, 4}});
const PolygonF64 kTwo(Pts{{0, 0}, {1, 1}});
const PolygonF64 kOne(Pts{{5, 5}});
const PolygonF64 kNanTwo(Pts{{kNan, 0}, {1, kNan}});
const PolygonF64 kWithNan(Pts{{0, 0}, {kNan, 1}, {1, 1}});
const PolygonF64 kWithInf(Pts{{0, 0}, {kInf, 1}, {1, 1}});

// Signed areas are summed, so clockwise hole rings subtract: 100 + (-4) gives 96.
double total_area(const Polys& ps) {
    double a = 0;
    for (const PolygonF64& p : ps) a += p.signed_area();
    return a;
}

}  // namespace

// Every call here has an empty operand, and each returns an empty result with no error, even where
// the other side holds the two-vertex and NaN polygons of `bad`.
TEST(FloatBoolean, EmptyOperandsAreNotValidated) {
    const Polys bad{kTwo, kWithNan};
    const Polys s{kTri};
    const bf::FloatResult cases[] = {bf::union_f64({}), bf::intersection_f64(s, {}), bf::intersection_f64({}, bad),
                                     bf::intersection_f64(bad, {}), bf::difference_f64({}, bad), bf::xor_f64({}, {})};
    for (const auto& r : cases) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->polygons.empty());
    }
}

// `index` is the `shape_index` of the error kind; kinds without that field read as UINT64_MAX.
TEST(FloatBoolean, ValidationOrderAndKinds) {
    struct Case {
        const char* name;
        bf::FloatResult r;
        const char* code;
        uint64_t index;
    };
    // The first case reports kTwo at 1 before kWithNan at 2; the second shows a polygon with both
    // faults reported as degenerate; the fourth reports the subject's NaN before the clip's short
    // ring; the fifth shows xor validating the clip even when the subject is empty.
    Case cases[] = {
        {"count before coordinates", bf::union_f64({kTri, kTwo, kWithNan}), "geo::boolean::degenerate_polygon", 1},
        {"two NaN vertices are degenerate", bf::union_f64({kNanTwo}), "geo::boolean::degenerate_polygon", 0},
        {"infinite clip coordinate", bf::intersection_f64({kTri}, {kWithInf}), "geo::boolean::invalid_float", 0},
        {"subject before clip", bf::difference_f64({kTri, kWithNan}, {kTwo}), "geo::boolean::invalid_float", 1},
        {"xor clip as subject", bf::xor_f64({}, {square(0, 0, 1, 1), kOne}), "geo::boolean::degenerate_polygon", 1},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.r.has_value()) << c.name;
        EXPECT_EQ(c.r.error().code(), c.code) << c.name;
        const uint64_t index = std::visit(
            [](const auto& k) -> uint64_t {
                // Chooses at compile time between kinds that carry `shape_index` and those that do
                // not.
                if constexpr (requires { k.shape_index; })
                    return k.shape_index;
                else
                    return UINT64_MAX;
            },
            c.r.error().kind);
        EXPECT_EQ(index, c.index) << c.name;
    }
    // A DegeneratePolygon from the float operations still names the integer operation.
    EXPECT_NE(bf::union_f64({kTwo}).error().message().find("integer boolean operation"), std::string::npos);
}

TEST(FloatBoolean, OneEmptySideGivesSelfUnion) {
    // The squares overlap in a 5 by 5 patch, so their merged area is 100 + 100 - 25 = 175. One
    // ring back shows that overlaps within the non-empty side are merged.
    const Polys two{square(0, 0, 10, 10), square(5, 5, 15, 15)};
    for (auto r : {bf::difference_f64(two, {}), bf::xor_f64(two, {}), bf::xor_f64({}, two)}) {
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->polygons.size(), 1u);
        EXPECT_DOUBLE_EQ(r->polygons[0].signed_area(), 175.0);
    }
}

TEST(FloatBoolean, RingsCarryTheirRoleInOrientation) {
    // The squares share the edge x = 1 and merge into a 2 by 1 rectangle, so the shared edge's
    // vertices are not kept.
    auto shared = bf::union_f64({square(0, 0, 1, 1), square(1, 0, 2, 1)});
    ASSERT_TRUE(shared.has_value());
    ASSERT_EQ(shared->polygons.size(), 1u);
    EXPECT_EQ(shared->polygons[0].size(), 4u);
    EXPECT_GT(shared->polygons[0].signed_area(), 0.0);

    // The clockwise inner square comes back as a separate hole ring of area -4 after the outer
    // ring.
    auto holed = bf::union_f64({square(0, 0, 10, 10), square(4, 4, 6, 6, false)});
    ASSERT_TRUE(holed.has_value());
    ASSERT_EQ(holed->polygons.size(), 2u);
    EXPECT_DOUBLE_EQ(holed->polygons[0].signed_area(), 100.0);
    EXPECT_DOUBLE_EQ(holed->polygons[1].signed_area(), -4.0);
    // The ring list is itself a valid operand.
    auto again = bf::union_f64(holed->polygons);
    ASSERT_TRUE(again.has_value());
    EXPECT_DOUBLE_EQ(total_area(again->polygons), 96.0);

    // A counter-clockwise inner square lies within the outer one and adds no ring.
    auto nested = bf::union_f64({square(0, 0, 10, 10), square(4, 4, 6, 6)});
    ASSERT_TRUE(nested.has_value());
    ASSERT_EQ(nested->polygons.size(), 1u);

    // Three equal points have no area, and the result is empty rather than an error.
    auto point = bf::union_f64({PolygonF64(Pts{{3, 3}, {3, 3}, {3, 3}})});
    ASSERT_TRUE(point.has_value());
    EXPECT_TRUE(point->polygons.empty());
}

TEST(FloatBoolean, ResultsSnapToTheGrid) {
    // Half extent 500: e = 9, scale 2^20, so results lie on a grid of step 2^-20 around (500, 500).
    auto r = bf::union_f64({PolygonF64(Pts{{0, 0}, {1000, 0}, {0.3, 1000}})});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->polygons.size(), 1u);
    const Pts& v = r->polygons[0].vertices();
    ASSERT_EQ(v.size(), 3u);
    int exact = 0;
    bool third = false;
    for (const Vector2& p : v) {
        if (p == Vector2{0, 0} || p == Vector2{1000, 0}) ++exact;
        if (std::fabs(p.x - 0.3) <= std::ldexp(1.0, -21) && p.y == 1000) third = true;
    }
    EXPECT_EQ(exact, 2);
    EXPECT_TRUE(third);

    const bf::Grid g = bf::Grid::for_box(0, 0, 1000, 1000);
    EXPECT_EQ(g.scale, std::ldexp(1.0, 20));
    EXPECT_EQ(g.cx, 500.0);
    // A box of zero size falls back to scale 1.
    EXPECT_EQ(bf::Grid::for_box(3, 3, 3, 3).scale, 1.0);
}

TEST(FloatBoolean, OverlapNeedsSharedArea) {
    // Squares touching only along x = 1 share no area.
    EXPECT_FALSE(bf::polygons_overlap_f64(square(0, 0, 1, 1), square(1, 0, 2, 1)));
    EXPECT_TRUE(bf::polygons_overlap_f64(square(0, 0, 1, 1), square(0.5, 0, 2, 1)));
    EXPECT_FALSE(bf::polygons_overlap_f64(square(0, 0, 1, 1), square(5, 5, 6, 6)));
    // kTwo encloses no area, so it overlaps nothing.
    EXPECT_FALSE(bf::polygons_overlap_f64(kTwo, square(0, 0, 1, 1)));
}

TEST(FloatBoolean, NonFiniteInputToTheEngineStaysWellFormed) {
    // run_f64 is given an infinite and a NaN vertex; the only check is that every ring it returns
    // has at least 3 vertices.
    auto r = bf::run_f64({{{0, 0}, {kInf, 0}, {kNan, 1}}}, {}, bf::BooleanRule::SelfUnion);
    for (const PolygonF64& p : r.polygons) EXPECT_GE(p.size(), 3u);
}
