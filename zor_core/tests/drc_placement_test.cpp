#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "drc_test_util.hpp"
#include "zor_core/drc/placement.hpp"
#include "zor_core/drc/relative.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/library/library.hpp"

using namespace drc_test;
using namespace zor_core::drc::placement;
using zor_core::geo::AABB;
using zor_core::geo::Orientation;
using zor_core::geo::Translate;
using zor_core::geo::boundary::Boundary;
using zor_core::geo::gjk::Proximity;

namespace {

const LayerId M1{1, 0}, M2{2, 0};
constexpr double kInf = std::numeric_limits<double>::infinity();

Translate at(int32_t x, int32_t y) { return {{x, y}, Orientation::R0}; }

// A cell whose layer M1 forbids the given shapes (as a cache rebuild would leave them).
Cell with_forbidden(std::vector<Shape> shapes, LayerId layer = M1) {
    Cell c("c");
    auto& entry = c.ensure_layer(layer).interactions[M2];
    for (auto& s : shapes) entry.forbidden.push(std::move(s));
    return c;
}

Anchor box_anchor(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Anchor a;
    a.aabb = AABB::of({x0, y0}, {x1, y1});
    return a;
}

}  // namespace

TEST(PlacementQuery, ForbiddenEdgesAndInside) {
    Cell c = with_forbidden({rect(100, 0, 200, 100), Shape(Polygon({{300, 0}, {400, 0}, {350, 100}}))});
    const Shape r = rect(0, 0, 50, 50);
    EXPECT_TRUE(is_legal_placement(r, at(50, 0), c, M1));    // edge on edge
    EXPECT_FALSE(is_legal_placement(r, at(51, 0), c, M1));   // one DBU inside
    EXPECT_TRUE(is_legal_placement(r, at(50, 100), c, M1));  // corner only
    EXPECT_FALSE(is_legal_placement(r, at(320, 10), c, M1)); // into the triangle
    EXPECT_TRUE(is_legal_placement(r, at(250, 0), c, M1));   // between them
    // Paths, absent layers and rings without area never conflict.
    EXPECT_TRUE(is_legal_placement(
        Shape(zor_core::geo::Path({{0, 0}, {500, 0}}, 10, zor_core::geo::EndStyle::Round)), at(0, 0), c, M1));
    EXPECT_TRUE(is_legal_placement(r, at(120, 0), c, M2));
    EXPECT_TRUE(is_legal_placement(Shape(Polygon({{0, 0}, {500, 0}})), at(0, 0), c, M1));
    // A clockwise ring is material like a counter-clockwise one.
    EXPECT_FALSE(is_legal_placement(Shape(reversed(rect_poly(0, 0, 50, 50))), at(120, 0), c, M1));
}

TEST(PlacementQuery, TravelPerDirectionAndKinds) {
    // Blockers on both sides: 30 to the left, 50 to the right, 70 above; nothing below.
    Cell c = with_forbidden({rect(-80, 0, -30, 40), rect(90, 0, 150, 40), rect(0, 110, 40, 200)});
    const Shape r = rect(0, 0, 40, 40);
    const Proximity p = max_legal_translation(r, at(0, 0), c, M1);
    ASSERT_TRUE(p.is_separated());
    EXPECT_DOUBLE_EQ(p.reach(0, false), 30.0);
    EXPECT_DOUBLE_EQ(p.reach(0, true), 50.0);
    EXPECT_DOUBLE_EQ(p.reach(1, true), 70.0);
    EXPECT_EQ(p.reach(1, false), kInf);
    EXPECT_DOUBLE_EQ(p.distance, 30.0);

    EXPECT_TRUE(max_legal_translation(r, at(-30, 0), c, M1).is_touching());
    EXPECT_TRUE(max_legal_translation(r, at(-40, 0), c, M1).is_overlapping());
    const Proximity none = max_legal_translation(r, at(0, 0), Cell("empty"), M1);
    EXPECT_TRUE(none.is_separated());
    EXPECT_EQ(none.distance, std::numeric_limits<double>::max());
    EXPECT_EQ(none.axis.x, kInf);
    EXPECT_EQ(none.axis.y, kInf);
}

TEST(PlacementQuery, MaxLayerSpacing) {
    Technology intra_only = tech_with({intra("S", RuleKind::min_spacing(50), M1)});
    EXPECT_FALSE(max_layer_spacing(intra_only, M1, M2).has_value());
    EXPECT_EQ(max_layer_spacing(intra_only, M1, M1), 50u);
    Technology two = tech_with({rule("A", RuleKind::min_spacing(50), RuleScope::inter(M1, M2)),
                                rule("B", RuleKind::min_spacing(80), RuleScope::inter(M2, M1))});
    EXPECT_EQ(max_layer_spacing(two, M1, M2), 80u);
}

TEST(RelativePlacement, PlaceAabbTable) {
    struct Case {
        Side side;
        Align align;
        WideOffset offset;
    };
    const std::vector<Case> cases = {
        {Side::Right, Align::Center, {110, 20}},
        {Side::Left, Align::Start, {-30, 0}},
        {Side::Top, Align::End, {80, 60}},
        {Side::Bottom, Align::Center, {40, -20}},
    };
    const AABB box = AABB::of({0, 0}, {20, 10});
    for (const Case& k : cases) {
        Placement p{box_anchor(0, 0, 100, 50), Gap::from_aabb(10), k.align, k.side};
        EXPECT_EQ(p.place_aabb(box), k.offset);
    }
    // Odd leftover goes above; a taller box truncates toward zero; the far edge saturates.
    Placement odd{box_anchor(0, 0, 100, 11), Gap::from_aabb(0), Align::Center, Side::Right};
    EXPECT_EQ(odd.place_aabb(AABB::of({0, 0}, {5, 4})).y, 3);
    EXPECT_EQ(odd.place_aabb(AABB::of({0, 0}, {5, 14})).y, -1);
}

TEST(RelativePlacement, OutsideTheCoordinateRangeAddsNothing) {
    // Worked out in 64 bits: the far edge neither saturates nor wraps, and a placement that would
    // leave the coordinates is refused with the cell untouched.
    Placement far{box_anchor(0, 0, INT32_MAX, 10), Gap::from_aabb(10), Align::Start, Side::Right};
    EXPECT_EQ(far.place_aabb(AABB::of({0, 0}, {5, 5})).x, int64_t(INT32_MAX) + 10);
    Placement wide{box_anchor(0, 0, 100, 10), Gap::from_aabb(0), Align::Center, Side::Right};
    EXPECT_EQ(wide.place_aabb(AABB::of({0, 0}, {5, INT32_MAX})).y, -1073741818);
    Placement low{box_anchor(0, INT32_MIN, 100, 10), Gap::from_aabb(1), Align::Start, Side::Bottom};
    EXPECT_EQ(low.place_aabb(AABB::of({0, 0}, {5, 5})).y, int64_t(INT32_MIN) - 6);

    Cell c("c");
    auto r = place_shape(c, M1, rect(0, 0, 5, 5), far);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Refusal::OutOfRange);
    EXPECT_EQ(place_shape(c, M1, rect(0, 0, 5, 5), low).error(), Refusal::OutOfRange);
    EXPECT_EQ(c.get_layer(M1), nullptr);
    auto tall = place_shape(c, M1, rect(0, 0, 5, INT32_MAX), wide);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->aabb(), AABB::of({100, -1073741818}, {105, 1073741829}));

    zor_core::library::Library lib("l");
    const auto child = *lib.create_cell("child");
    Cell* cc = lib.get_cell_mut(child);
    cc->add_shape_unchecked(M2, rect(0, 0, 10, 10));
    cc->cell_boundary.push(rect(0, 0, 10, 10));
    Cell parent("p");
    Placement edge{box_anchor(0, 0, INT32_MAX - 10, 10), Gap::from_aabb(0), Align::Start, Side::Right};
    ASSERT_TRUE(place_instance(parent, lib, child, "u", edge));
    edge.gap = Gap::from_drc(1);
    EXPECT_EQ(place_instance(parent, lib, child, "v", edge).error(), Refusal::OutOfRange);
    // Shapes outside the child's keep-out count as well.
    cc->add_shape_unchecked(M2, rect(20, 0, 30, 10));
    edge.gap = Gap::from_aabb(0);
    EXPECT_EQ(place_instance(parent, lib, child, "w", edge).error(), Refusal::OutOfRange);
    EXPECT_EQ(parent.instances.size(), 1u);
}

TEST(RelativePlacement, ShapeSlides) {
    const Shape r = rect(0, 0, 20, 20);
    // Forbidden 50 to the left of the first position (105): slide 45, ending 5 from it.
    Cell c = with_forbidden({rect(-100, 0, 55, 50)});
    auto placed = place_shape(c, M1, r, {box_anchor(0, 0, 100, 50), Gap::from_drc(5), Align::Start,
                                         Side::Right});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->aabb(), AABB::of({60, 0}, {80, 20}));
    EXPECT_EQ(c.get_layer(M1)->shapes.size(), 1u);

    // An obstacle behind (to the right) does not hide the one towards the anchor.
    Cell two = with_forbidden({rect(-100, 0, 55, 50), rect(140, 0, 200, 50)});
    placed = place_shape(two, M1, r, {box_anchor(0, 0, 100, 50), Gap::from_drc(5), Align::Start,
                                      Side::Right});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->aabb().min.x, 60);

    // Nothing in the cache: no slide. A first position inside a forbidden region: nothing placed.
    Cell empty("e");
    placed = place_shape(empty, M1, r, {box_anchor(0, 0, 100, 50), Gap::from_drc(5), Align::Start,
                                        Side::Right});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->aabb().min.x, 105);
    Cell blocked = with_forbidden({rect(-100, 0, 120, 50)});
    EXPECT_FALSE(place_shape(blocked, M1, r, {box_anchor(0, 0, 100, 50), Gap::from_drc(5),
                                              Align::Start, Side::Right}));
    EXPECT_EQ(blocked.get_layer(M1)->shapes.size(), 0u);
}

TEST(RelativePlacement, InstanceTakesTheSmallestCandidate) {
    zor_core::library::Library lib("l");
    const auto child = *lib.create_cell("child");
    Cell* cc = lib.get_cell_mut(child);
    cc->add_shape_unchecked(M2, rect(0, 0, 10, 10));
    cc->cell_boundary.push(rect(0, 0, 10, 10));

    // Anchor layers 30 and 10 away from the child's first position at x = 100.
    Anchor a = box_anchor(0, 0, 100, 10);
    Boundary far, near;
    far.push(rect(60, 0, 70, 10));
    near.push(rect(80, 0, 90, 10));
    a.layers = {{M1, far}, {LayerId{3, 0}, near}};
    Cell parent("p");
    auto inst = place_instance(parent, lib, child, "u1", {a, Gap::from_drc(0), Align::Start, Side::Right});
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->transform.offset, (zor_core::geo::Vertex{90, 0}));
    EXPECT_EQ(parent.instances.size(), 1u);

    // Missing child, or a child without keep-out: nothing placed.
    EXPECT_FALSE(place_instance(parent, lib, zor_core::library::CellId{zor_core::library::CellId::Kind::Id, 999}, "x",
                                {a, Gap::from_drc(0), Align::Start, Side::Right}));
    const auto bare = *lib.create_cell("bare");
    lib.get_cell_mut(bare)->add_shape_unchecked(M2, rect(0, 0, 10, 10));
    EXPECT_FALSE(place_instance(parent, lib, bare, "y", {a, Gap::from_drc(0), Align::Start, Side::Right}));
    EXPECT_EQ(parent.instances.size(), 1u);
}

TEST(RelativePlacement, AnchorBoxFallsBackToGeometry) {
    Cell script("s");
    script.add_shape_unchecked(M1, rect(10, 20, 30, 40));
    EXPECT_EQ(Anchor::from_cell(script).aabb, AABB::of({10, 20}, {30, 40}));
    EXPECT_EQ(Anchor::from_instance(script, at(100, 0)).aabb, AABB::of({110, 20}, {130, 40}));
    EXPECT_TRUE(Anchor::from_cell(Cell("empty")).aabb.is_empty());
}

TEST(PlacementQuery, TravelPastPathsMatchesBruteForce) {
    using zor_core::geo::EndStyle;
    using zor_core::geo::Path;
    // L-shaped and bent paths in a forbidden region. The travel in each direction must be the
    // last integer step that is_legal_placement still accepts: paths count piece by piece, and a
    // Round path, which has no pieces, by its box on both sides.
    const std::vector<Path> paths = {
        Path({{0, 0}, {0, 1000}, {1000, 1000}}, 20, EndStyle::Butt),
        Path({{0, 0}, {0, 1000}, {1000, 1000}}, 20, EndStyle::Square),
        Path({{1000, 0}, {0, 0}, {0, -800}}, 30, EndStyle::Butt),
        Path({{0, 0}, {600, 600}, {1200, 0}}, 40, EndStyle::Square),
        Path({{0, 0}, {0, 1000}, {1000, 1000}}, 20, EndStyle::Round),
    };
    const std::vector<Shape> footprints = {rect(0, 0, 20, 20), Shape(Polygon({{0, 0}, {30, 0}, {0, 25}}))};
    const std::vector<Translate> starts = {at(1500, 500), at(500, 500), at(500, -200), at(-300, 1200),
                                           at(300, 150), at(1100, 900)};
    constexpr int kBound = 1600;
    for (const Path& path : paths) {
        const Cell c = with_forbidden({Shape(path)});
        for (const Shape& fp : footprints) {
            for (const Translate& t : starts) {
                if (!is_legal_placement(fp, t, c, M1)) continue;
                const Proximity p = max_legal_translation(fp, t, c, M1);
                for (int axis = 0; axis < 2; ++axis) {
                    for (bool positive : {false, true}) {
                        const int32_t step = positive ? 1 : -1;
                        int brute = kBound;
                        for (int n = 1; n <= kBound; ++n) {
                            Translate moved = t;
                            (axis == 0 ? moved.offset.x : moved.offset.y) += step * n;
                            if (!is_legal_placement(fp, moved, c, M1)) {
                                brute = n - 1;
                                break;
                            }
                        }
                        SCOPED_TRACE(path.debug() + " from " + std::to_string(t.offset.x) + "," +
                                     std::to_string(t.offset.y) + " axis " + std::to_string(axis) +
                                     (positive ? " +" : " -"));
                        const double reach = p.is_separated() ? p.reach(axis, positive) : 0.0;
                        if (brute == kBound)
                            EXPECT_GT(reach, double(kBound));
                        else
                            EXPECT_EQ(std::floor(reach), double(brute));
                    }
                }
            }
        }
    }
}
