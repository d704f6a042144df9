#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "drc_test_util.hpp"
#include "geo/boolean_snap.hpp"
#include "zor_core/drc/interaction.hpp"
#include "zor_core/drc/placement.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/path.hpp"
#include "zor_core/geo/ring_split.hpp"
#include "zor_core/library/design.hpp"
#include "zor_core/library/library.hpp"

using namespace drc_test;
using namespace zor_core::drc::interaction;
using zor_core::drc::placement::is_legal_placement;
using zor_core::geo::AABB;
using zor_core::geo::Translate;
using zor_core::geo::boundary::Boundary;

namespace {

const LayerId M1{1, 0}, M2{2, 0}, V1{3, 0};

AABB box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return AABB::of({x0, y0}, {x1, y1}); }

const InteractionBoundary* entry(const Cell& c, LayerId layer, LayerId source) {
    const auto* l = c.get_layer(layer);
    if (!l) return nullptr;
    auto it = l->interactions.find(source);
    return it == l->interactions.end() ? nullptr : &it->second;
}

bool legal_at(const Cell& c, LayerId layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return is_legal_placement(rect(x0, y0, x1, y1), Translate::identity(), c, layer);
}

Boundary of(std::vector<Shape> shapes) {
    Boundary b;
    for (auto& s : shapes) b.push(std::move(s));
    return b;
}

}  // namespace

TEST(InteractionRebuild, InterLayerSpacingBothWaysAndStamps) {
    Technology tech = tech_with({rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))});
    Cell c("c");
    c.add_shape_unchecked(M1, rect(0, 0, 100, 100));
    c.add_shape_unchecked(M2, rect(500, 0, 600, 100));
    rebuild_interaction_cache(c, tech);

    const auto* m1 = entry(c, M1, M2);
    const auto* m2 = entry(c, M2, M1);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->forbidden.bbox, box(400, -100, 700, 200));
    EXPECT_EQ(m2->forbidden.bbox, box(-100, -100, 200, 200));
    EXPECT_TRUE(m1->required.empty());
    EXPECT_EQ(c.get_layer(M1)->rules_stamp, tech.rules_version());
    EXPECT_EQ(c.get_layer(M1)->cell_stamp, c.version);

    // Nothing changed: the second rebuild finds no stale layer; a disabled rule makes all stale.
    const auto before = m1->forbidden;
    rebuild_interaction_cache(c, tech);
    EXPECT_TRUE(entry(c, M1, M2)->forbidden == before);
    ASSERT_TRUE(tech.disable_rule("S"));
    rebuild_interaction_cache(c, tech);
    EXPECT_TRUE(c.get_layer(M1)->interactions.empty());
    EXPECT_EQ(c.get_layer(M1)->rules_stamp, tech.rules_version());
}

TEST(InteractionRebuild, EnclosureComplementTable) {
    struct Case {
        const char* name;
        uint32_t v;
        std::vector<Shape> outer;
        bool forbidden;      // whether V1 gets a forbidden entry for M1
        AABB via;            // a via to test
        bool via_legal;
    };
    const std::vector<Case> cases = {
        {"v = 0, one rectangle", 0, {rect(0, 0, 100, 100)}, false, box(0, 0, 10, 10), true},
        {"outer 2v wide vanishes: all forbidden", 10, {rect(0, 0, 20, 100)}, true, box(5, 40, 15, 60),
         false},
        {"abutting outers: via over the joint", 10,
         {rect(0, 0, 100, 100), rect(100, 0, 200, 100)}, true, box(90, 40, 110, 60), true},
        {"abutting outers: via too near the outside edge", 10,
         {rect(0, 0, 100, 100), rect(100, 0, 200, 100)}, true, box(95, 85, 105, 95), false},
        {"clockwise outer ring is material", 10,
         {Shape(reversed(rect_poly(0, 0, 100, 100)))}, true, box(40, 40, 60, 60), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Technology tech =
            tech_with({rule("E", RuleKind::min_enclosure(k.v), RuleScope::inter(M1, V1))});
        Cell c("c");
        for (const Shape& s : k.outer) c.add_shape_unchecked(M1, s);
        c.ensure_layer(V1);
        rebuild_interaction_cache(c, tech);
        const auto* e = entry(c, V1, M1);
        EXPECT_EQ(e != nullptr && !e->forbids_nothing(), k.forbidden);
        EXPECT_EQ(legal_at(c, V1, k.via.min.x, k.via.min.y, k.via.max.x, k.via.max.y), k.via_legal);
    }
}

TEST(InteractionRebuild, OuterRectangle2vWideForbidsTheWholeGrownBox) {
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))});
    Cell c("c");
    c.add_shape_unchecked(M1, rect(0, 0, 20, 100));
    c.ensure_layer(V1);
    rebuild_interaction_cache(c, tech);
    const auto* e = entry(c, V1, M1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->forbidden_box(), box(-10, -10, 30, 110));
    double area = 0.0;
    for (const Shape& s : e->forbidden_shapes().shapes) area += std::abs(s.to_polygon().signed_area());
    EXPECT_DOUBLE_EQ(area, 40.0 * 120.0);
}

TEST(InteractionRebuild, ComplementDoesNotDependOnWhenTheOutlineWasBuilt) {
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))});
    // Built from one compacted outline, or grown shape by shape through the adds: same answer.
    Cell whole("a");
    whole.add_shape_unchecked(M1, rect(0, 0, 100, 100));
    whole.add_shape_unchecked(M1, rect(100, 0, 200, 100));
    whole.ensure_layer(V1);
    rebuild_interaction_cache(whole, tech);

    Cell grown("b");
    grown.ensure_layer(V1);
    for (const Shape& s : {rect(0, 0, 100, 100), rect(100, 0, 200, 100)}) {
        grown.add_shape_unchecked(M1, s);
        (void)grown.get_layer(M1)->boundary();
        update_cache_for_new_shape(grown, tech, M1, s);
    }
    for (const Cell* c : {&whole, &grown}) {
        EXPECT_TRUE(legal_at(*c, V1, 90, 40, 110, 60));
        EXPECT_FALSE(legal_at(*c, V1, 190, 40, 200, 60));
    }
}

TEST(InteractionRebuild, LargeComplementIsCutIntoSmallPieces) {
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))});
    Cell c("c");
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) c.add_shape_unchecked(M1, rect(i * 200, j * 200, i * 200 + 100, j * 200 + 100));
    c.ensure_layer(V1);
    rebuild_interaction_cache(c, tech);
    const auto* e = entry(c, V1, M1);
    ASSERT_TRUE(e);
    double area = 0.0;
    size_t largest = 0;
    for (const Shape& s : e->forbidden_shapes().shapes) {
        area += std::abs(s.to_polygon().signed_area());
        largest = std::max(largest, s.to_polygon().size());
    }
    // The grown box minus 1600 squares shrunk to 80 x 80.
    EXPECT_DOUBLE_EQ(area, 7920.0 * 7920.0 - 1600.0 * 80.0 * 80.0);
    EXPECT_LT(largest, 200u);
    EXPECT_TRUE(legal_at(c, V1, 3810, 3810, 3890, 3890));
    EXPECT_FALSE(legal_at(c, V1, 3805, 3810, 3890, 3890));
}

TEST(InteractionUpdate, SelfEntryOnAddRemovedByRebuild) {
    Technology tech = tech_with({intra("S", RuleKind::min_spacing(50), M1)});
    Cell c("c");
    const Shape s = rect(0, 0, 100, 100);
    c.add_shape_unchecked(M1, s);
    update_cache_for_new_shape(c, tech, M1, s);
    const auto* self = entry(c, M1, M1);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->forbidden.bbox, box(-50, -50, 150, 150));
    EXPECT_FALSE(c.get_layer(M1)->rules_stamp.has_value());
    EXPECT_FALSE(legal_at(c, M1, 120, 0, 200, 100));

    rebuild_interaction_cache(c, tech);
    EXPECT_EQ(entry(c, M1, M1), nullptr);
    EXPECT_TRUE(legal_at(c, M1, 120, 0, 200, 100));
}

TEST(InteractionUpdate, NeighbourUpdatesAndMissingTargets) {
    Technology tech = tech_with({rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2)),
                                 rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))});
    Cell c("c");
    const Shape a = rect(0, 0, 100, 100);
    c.add_shape_unchecked(M1, a);
    update_cache_for_new_shape(c, tech, M1, a);
    // Neither M2 nor V1 exists: the neighbour updates are dropped, the layers are not created.
    EXPECT_EQ(c.get_layer(M2), nullptr);
    EXPECT_EQ(c.get_layer(V1), nullptr);

    c.ensure_layer(M2);
    const Shape b = rect(200, 0, 300, 100);
    c.add_shape_unchecked(M1, b);
    update_cache_for_new_shape(c, tech, M1, b);
    const auto* m2 = entry(c, M2, M1);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->forbidden.bbox, box(100, -100, 400, 200));

    // A via on V1 asks M1 to cover it, grown by the enclosure.
    const Shape via = rect(40, 40, 60, 60);
    c.add_shape_unchecked(V1, via);
    update_cache_for_new_shape(c, tech, V1, via);
    const auto* req = entry(c, M1, V1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->required.bbox, box(30, 30, 70, 70));
    EXPECT_TRUE(legal_at(c, M1, 20, 20, 80, 80));
    EXPECT_FALSE(legal_at(c, M1, 35, 20, 80, 80));
}

TEST(InteractionUpdate, DegenerateAndRoundInputsNeverPanic) {
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1)),
                                 rule("S", RuleKind::min_spacing(20), RuleScope::inter(M1, M2))});
    Cell c("c");
    c.ensure_layer(V1);
    c.ensure_layer(M2);
    const std::vector<Shape> odd = {
        Shape(Polygon({{0, 0}, {50, 0}})),
        Shape(Polygon({{0, 0}, {10, 0}, {20, 0}})),
        Shape(zor_core::geo::Path({{0, 0}, {100, 0}, {100, 100}}, 10, zor_core::geo::EndStyle::Round)),
        rect(300, 300, 400, 400),
    };
    for (const Shape& s : odd) {
        c.add_shape_unchecked(M1, s);
        EXPECT_NO_THROW(update_cache_for_new_shape(c, tech, M1, s));
    }
    EXPECT_NO_THROW(rebuild_interaction_cache(c, tech));
    EXPECT_TRUE(legal_at(c, V1, 340, 340, 360, 360));
    EXPECT_FALSE(legal_at(c, V1, 295, 340, 310, 360));
    // The Round path stands on M2's forbidden side as it is (its box decides).
    EXPECT_FALSE(legal_at(c, M2, 95, 40, 105, 60));
    EXPECT_TRUE(legal_at(c, M2, 600, 600, 610, 610));
}

TEST(InteractionHelpers, ClipRectFallbackAndSaturation) {
    EXPECT_FALSE(enclosure_clip_rect(AABB::empty(), AABB::empty(), 5).has_value());
    auto r = enclosure_clip_rect(AABB::empty(), box(0, 0, 10, 10), 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vertices(), (std::vector<Vertex>{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}));
    auto s = enclosure_clip_rect(box(INT32_MIN + 1, 0, INT32_MAX - 1, 1), AABB::empty(), 10);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->vertices()[0], (Vertex{INT32_MIN, -10}));
    EXPECT_EQ(s->vertices()[2], (Vertex{INT32_MAX, 11}));
    EXPECT_FALSE(enclosure_band(of({}), 10).has_value());
}

// The exact answer for an enclosed probe: it must lie d inside the union of the outer shapes,
// that is the square of half-width d around each of its points is covered.
bool enclosed_exactly(const std::vector<Shape>& outer, const Shape& probe, int32_t d) {
    const auto& b = probe.aabb();
    std::vector<Polygon> material;
    for (const Shape& s : outer) material.push_back(s.to_polygon());
    const Polygon need = rect_poly(b.min.x - d, b.min.y - d, b.max.x + d, b.max.y + d);
    auto left = zor_core::geo::boolean::difference({need}, material);
    for (const Polygon& p : left->polygons)
        if (std::abs(p.signed_area()) > 0.0) return false;
    return true;
}

TEST(InteractionUpdate, FoldedComplementIsExact) {
    // Outer and inner shapes added in turn: the inner layer's complement is folded forward on
    // every outer add, and every probe must be judged as the exact enclosure test judges it.
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))});
    uint32_t seed = 12345;
    auto next = [&](int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    };
    for (int round = 0; round < 4; ++round) {
        Cell c("c");
        for (int i = 0; i < 40; ++i) {
            const int32_t x = next(1500), y = next(1500), w = 20 + next(200), h = 20 + next(200);
            const Shape outer = rect(x, y, x + w, y + h);
            c.add_shape_unchecked(M1, outer);
            update_cache_for_new_shape(c, tech, M1, outer);
            const Shape inner = rect(x + 10, y + 10, x + 20, y + 20);
            c.add_shape_unchecked(V1, inner);
            update_cache_for_new_shape(c, tech, V1, inner);
        }
        const std::vector<Shape> outer(c.get_layer(M1)->shapes.begin(), c.get_layer(M1)->shapes.end());
        // The same shapes through a full rebuild.
        Cell rebuilt("r");
        for (const Shape& s : outer) rebuilt.add_shape_unchecked(M1, s);
        rebuilt.ensure_layer(V1);
        rebuild_interaction_cache(rebuilt, tech);
        const AABB box = c.get_layer(M1)->bbox;  // probes inside it; outside nothing is forbidden
        for (int32_t x = box.min.x; x + 14 <= box.max.x; x += 37)
            for (int32_t y = box.min.y; y + 9 <= box.max.y; y += 41) {
                const Shape probe = rect(x, y, x + 14, y + 9);
                ASSERT_EQ(legal_at(c, V1, x, y, x + 14, y + 9), enclosed_exactly(outer, probe, 10))
                    << "probe at " << x << ", " << y << " round " << round;
                ASSERT_EQ(legal_at(rebuilt, V1, x, y, x + 14, y + 9), enclosed_exactly(outer, probe, 10))
                    << "rebuilt: probe at " << x << ", " << y << " round " << round;
            }
    }
}

namespace {

size_t vertex_count(const Shape& s) {
    if (const auto* p = s.as_polygon()) return p->size();
    return s.is_rectangle() ? 4 : 0;
}

// The vertices of the pieces whose boxes reach `box`: what a local merge at `box` has to read.
size_t vertices_near(const Boundary& b, const AABB& box) {
    size_t n = 0;
    for (const Shape& s : b.shapes)
        if (s.aabb().overlaps(box)) n += vertex_count(s);
    return n;
}

size_t largest_piece(const Boundary& b) {
    size_t n = 0;
    for (const Shape& s : b.shapes) n = std::max(n, vertex_count(s));
    return n;
}

std::vector<Polygon> material(const Boundary& b) {
    std::vector<Polygon> out;
    for (const Shape& s : b.shapes)
        if (!s.is_path() && vertex_count(s) >= 3) out.push_back(zor_core::geo::boundary::material_polygon(s));
    return out;
}

bool same_region(const Boundary& a, const std::vector<Polygon>& want) {
    auto x = zor_core::geo::boolean::xor_(material(a), want);
    return x && x->polygons.empty();
}

AABB grown_box(const AABB& b, int32_t d) { return box(b.min.x - d, b.min.y - d, b.max.x + d, b.max.y + d); }

}  // namespace

TEST(InteractionUpdate, OverlappingAddsReadOnlyPiecesNearTheNewShape) {
    // Shapes added one by one into one growing cluster: the self entry and the keep-out must not
    // hold the cluster as one piece that every add re-unites, yet cover exactly the grown shapes.
    struct Layout {
        const char* name;
        std::vector<Shape> shapes;
    };
    std::vector<Layout> layouts = {{"staircase", {}}, {"dense random", {}}, {"comb", {}}};
    for (int i = 0; i < 500; ++i) layouts[0].shapes.push_back(rect(i * 10, i * 10, i * 10 + 100, i * 10 + 100));
    uint32_t seed = 7;
    auto next = [&](int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    };
    for (int i = 0; i < 500; ++i) {
        const int32_t x = next(1400), y = next(1400);
        layouts[1].shapes.push_back(rect(x, y, x + 100, y + 100));
    }
    for (int i = 0; i < 500; ++i)  // a spine with teeth: every tooth joins the one cluster
        layouts[2].shapes.push_back(i % 2 ? rect(i * 30, 0, i * 30 + 10, 200) : rect(i * 30, 0, i * 30 + 60, 20));

    const int32_t d = 40;
    Technology tech = tech_with({intra("S", RuleKind::min_spacing(uint32_t(d)), M1)});
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        zor_core::library::Library lib = zor_core::library::Library::with_technology("L", tech);
        const auto cid = *lib.create_cell("c");
        size_t worst_entry = 0, worst_keepout = 0;
        std::vector<Polygon> grown;
        for (const Shape& s : layout.shapes) {
            const Cell& c = *lib.get_cell(cid);
            const AABB reach = grown_box(s.aabb(), d);
            if (const auto* e = entry(c, M1, M1))
                worst_entry = std::max(worst_entry, vertices_near(e->forbidden.to_boundary(), reach));
            worst_keepout = std::max(worst_keepout, vertices_near(c.cell_boundary.to_boundary(), reach));
            ASSERT_TRUE(lib.add_shape_to_cell_unchecked(cid, M1, s));
            grown.push_back(rect_poly(reach.min.x, reach.min.y, reach.max.x, reach.max.y));
        }
        EXPECT_LE(worst_entry, 400u);
        EXPECT_LE(worst_keepout, 400u);
        const Cell& c = *lib.get_cell(cid);
        ASSERT_TRUE(entry(c, M1, M1));
        EXPECT_TRUE(same_region(entry(c, M1, M1)->forbidden.to_boundary(), grown));
        EXPECT_TRUE(same_region(c.cell_boundary.to_boundary(), grown));
    }
}

TEST(InteractionUpdate, EnclosureBandOfALargeRingIsKeptInSmallPieces) {
    // A ring of many vertices as the outer layer: whichever road builds the inner layer's band,
    // no piece may carry the whole ring (a placement query would index it all for one probe).
    const int n = 20000;
    const double r = 1e6;
    std::vector<Vertex> ring;
    for (int k = 0; k < n; ++k)
        ring.push_back({int32_t(std::lround(r * std::cos(2 * M_PI * k / n))),
                        int32_t(std::lround(r * std::sin(2 * M_PI * k / n)))});
    const Shape disc{Polygon(ring)};
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(1), RuleScope::inter(M1, V1))});

    Cell rebuilt("rebuilt");
    rebuilt.add_shape_unchecked(M1, disc);
    rebuilt.add_shape_unchecked(V1, rect(0, 0, 10, 10));
    rebuild_interaction_cache(rebuilt, tech);

    Cell added("added");  // the via first: the ring's add hands the via layer the band
    added.add_shape_unchecked(V1, rect(0, 0, 10, 10));
    update_cache_for_new_shape(added, tech, V1, rect(0, 0, 10, 10));
    added.add_shape_unchecked(M1, disc);
    update_cache_for_new_shape(added, tech, M1, disc);

    Cell folded("folded");  // the band folded forward by a later outer shape
    folded.add_shape_unchecked(M1, disc);
    update_cache_for_new_shape(folded, tech, M1, disc);
    folded.add_shape_unchecked(V1, rect(0, 0, 10, 10));
    update_cache_for_new_shape(folded, tech, V1, rect(0, 0, 10, 10));
    folded.add_shape_unchecked(M1, rect(-100, -100, 100, 100));
    update_cache_for_new_shape(folded, tech, M1, rect(-100, -100, 100, 100));

    for (const Cell* c : {&rebuilt, &added, &folded}) {
        SCOPED_TRACE(c->name);
        const auto* e = entry(*c, V1, M1);
        ASSERT_TRUE(e);
        EXPECT_LE(largest_piece(e->forbidden.to_boundary()), 256u);
        for (const Band& b : e->bands) EXPECT_LE(largest_piece(b.holes.to_boundary()), 256u);
        EXPECT_LE(largest_piece(e->forbidden_shapes()), 256u);
        EXPECT_TRUE(legal_at(*c, V1, 0, 0, 10, 10));
        EXPECT_TRUE(legal_at(*c, V1, 999000, -5, 999010, 5));
        EXPECT_FALSE(legal_at(*c, V1, 999995, -5, 1000005, 5));
        EXPECT_FALSE(legal_at(*c, V1, -1000005, -5, -999995, 5));
        EXPECT_TRUE(legal_at(*c, V1, 1000100, 0, 1000110, 10));  // beyond the grown box
    }
}

TEST(InteractionUpdate, EnclosureFoldOfAPlaneCostsNoMoreThanItsOutline) {
    // A large plane added beside small outer and inner shapes: the band it brings must not be cut
    // in proportion to its area.
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(50), RuleScope::inter(M1, V1))});
    for (int32_t x : {1000000, 4000000}) {
        SCOPED_TRACE(x);
        Cell c("c");
        for (const auto& [layer, s] : std::vector<std::pair<LayerId, Shape>>{
                 {M1, rect(0, 0, 500, 500)}, {V1, rect(100, 100, 350, 350)}, {M1, rect(-x, -x, x, x)}}) {
            c.add_shape_unchecked(layer, s);
            update_cache_for_new_shape(c, tech, layer, s);
        }
        const auto* e = entry(c, V1, M1);
        ASSERT_TRUE(e);
        size_t pieces = e->forbidden.size();
        for (const Band& b : e->bands) pieces += b.holes.size();
        EXPECT_LE(pieces, 64u);
        EXPECT_TRUE(legal_at(c, V1, 1000, 1000, 1250, 1250));
        EXPECT_FALSE(legal_at(c, V1, x - 100, 0, x + 150, 250));
        EXPECT_FALSE(legal_at(c, V1, -x - 10, 0, -x + 40, 250));
        EXPECT_TRUE(legal_at(c, V1, x + 100, 0, x + 350, 250));
    }
}

TEST(InteractionUpdate, AStackOnTheOuterLayerIsFoldedAsTheFewPiecesItCovers) {
    // Slanted triangles stacked at one spot on the outer layer of an enclosure, each over the one
    // before: the band's fold must read the spot as the few pieces of material the stack covers,
    // not shape by shape, or each add unites everything added there before it.
    using zor_core::geo::boolean_snap::MeterScope;
    using zor_core::geo::boolean_snap::WorkMeter;
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(20), RuleScope::inter(M1, V1))});
    Cell c("c");
    for (const auto& [layer, s] : std::vector<std::pair<LayerId, Shape>>{{V1, rect(100, 100, 150, 150)},
                                                                       {M1, rect(5000, 0, 5500, 500)}}) {
        c.add_shape_unchecked(layer, s);
        update_cache_for_new_shape(c, tech, layer, s);
    }
    auto stacked = [](int32_t i) { return Shape(Polygon({{0, 0}, {1000 + i, 0}, {0, 1000 + i}})); };
    std::vector<uint64_t> work;
    for (int i = 0; i < 600; ++i) {
        const Shape s = stacked(i);
        c.add_shape_unchecked(M1, s);
        WorkMeter meter(std::numeric_limits<uint64_t>::max());
        {
            MeterScope metered(&meter);
            update_cache_for_new_shape(c, tech, M1, s);
        }
        work.push_back(meter.used());
    }
    const uint64_t early = *std::max_element(work.begin() + 30, work.begin() + 60);
    const uint64_t late = *std::max_element(work.end() - 30, work.end());
    EXPECT_LT(late, 2 * early) << "adds 30-60: " << early << ", last 30: " << late;

    Cell rebuilt("c");
    for (const auto& [id, layer] : c.layers)
        for (const Shape& s : layer.shapes) rebuilt.add_shape_unchecked(id, s);
    rebuild_interaction_cache(rebuilt, tech);
    for (int32_t x = -100; x < 1700; x += 23)
        for (int32_t y = -100; y < 1700; y += 29)
            EXPECT_EQ(legal_at(c, V1, x, y, x + 30, y + 30), legal_at(rebuilt, V1, x, y, x + 30, y + 30)) << x << " " << y;
}

TEST(InteractionUpdate, AddsBesideAFineDiscLeaveItsBandPiecesAsTheyWere) {
    // A fine disc on a layer under two enclosure rules on the same pair (the bands are then drawn
    // again from the whole layer at each add, never folded). The disc's pieces of a band are shrunk
    // with a loop at every corner, seconds each for a finer disc; an add far from the disc must not
    // draw them again.
    const int n = 4000;
    const double r = 2.5e7;
    std::vector<Vertex> ring;
    for (int k = 0; k < n; ++k)
        ring.push_back({int32_t(std::lround(r * std::cos(2 * M_PI * k / n))),
                        int32_t(std::lround(r * std::sin(2 * M_PI * k / n)))});
    Technology tech = tech_with({rule("E", RuleKind::min_enclosure(12000000), RuleScope::inter(M1, V1)),
                                 rule("E2", RuleKind::min_enclosure(11000000), RuleScope::inter(M1, V1)),
                                 rule("S", RuleKind::min_spacing(10), RuleScope::inter(M1, V1))});
    Cell c("c");
    // Two far corners fix the band's box; the later adds lie within it, far from the disc.
    std::vector<std::pair<LayerId, Shape>> adds{{V1, rect(0, 0, 10, 10)},
                                                {M1, rect(-200000000, -200000000, -199999000, -199999000)},
                                                {M1, rect(199999000, 199999000, 200000000, 200000000)},
                                                {M1, Shape(Polygon(ring))}};
    for (int32_t k = 0; k < 3; ++k) adds.push_back({M1, rect(150000000 + k * 1000, 150000000, 150000500 + k * 1000, 150000500)});
    // On a thread of its own: what a thread has drawn before is no part of the fixture.
    size_t at_disc = 0, most_after_disc = 0;
    std::thread run([&] {
        for (size_t i = 0; i < adds.size(); ++i) {
            const auto& [layer, s] = adds[i];
            c.add_shape_unchecked(layer, s);
            zor_core::geo::offset::outline_work() = {};
            update_cache_for_new_shape(c, tech, layer, s);
            const size_t corners = zor_core::geo::offset::outline_work().most_corners_shrunk;
            if (i == 3) at_disc = corners;
            if (i > 3) most_after_disc = std::max(most_after_disc, corners);
        }
    });
    run.join();
    EXPECT_GT(at_disc, size_t(n) / 8);  // the disc's pieces are drawn once
    EXPECT_LT(most_after_disc, 64u);

    // Not enclosed by the disc's shrink, nor by anything far out.
    EXPECT_FALSE(legal_at(c, V1, 20000000, 0, 20000010, 10));
    EXPECT_FALSE(legal_at(c, V1, 100000000, 0, 100000010, 10));
}

// ---- the technology a cache was built for ---------------------------------------------------

TEST(TechnologyIdentity, CopiesShareItEditsAndNewObjectsDoNot) {
    Technology a = tech_with({rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))});
    Technology b = tech_with({rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))});
    Technology copy = a;
    EXPECT_EQ(copy.rules_identity(), a.rules_identity());
    EXPECT_NE(b.rules_identity(), a.rules_identity());
    EXPECT_EQ(a, b);  // the identity is not part of the value
    EXPECT_EQ(a.rules_version(), b.rules_version());
    const uint64_t before = copy.rules_identity();
    ASSERT_TRUE(copy.disable_rule("S"));
    EXPECT_NE(copy.rules_identity(), before);
    EXPECT_EQ(a.rules_identity(), before);
    Technology moved = std::move(a);
    EXPECT_EQ(moved.rules_identity(), before);
}

TEST(InteractionRebuild, AnotherTechnologyOfEqualRulesVersionMakesEveryLayerStale) {
    Technology t1 = tech_with({rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))});
    Technology t2 = tech_with({rule("S", RuleKind::min_spacing(300), RuleScope::inter(M1, M2))});
    ASSERT_EQ(t1.rules_version(), t2.rules_version());
    Cell c("c");
    c.add_shape_unchecked(M1, rect(0, 0, 100, 100));
    c.add_shape_unchecked(M2, rect(1000, 0, 1100, 100));
    rebuild_interaction_cache(c, t1);
    EXPECT_EQ(entry(c, M1, M2)->forbidden.bbox, box(900, -100, 1200, 200));
    rebuild_interaction_cache(c, t2);
    EXPECT_EQ(entry(c, M1, M2)->forbidden.bbox, box(700, -300, 1400, 400));
    EXPECT_FALSE(legal_at(c, M1, 600, 0, 750, 100));
}

TEST(InteractionUpdate, AnAddUnderAnotherTechnologyNeverFoldsIntoTheOldMaps) {
    // Every map below was built under t1 through adds; the next add comes under t2, which has
    // the same number of rule edits.
    struct Case {
        const char* name;
        std::vector<DRCRule> t1, t2;
        LayerId layer;  // of the next add
        Shape next;
        AABB probe;     // on `probe_layer` after the add
        LayerId probe_layer;
        bool legal;
    };
    const std::vector<Case> cases = {
        {"own map recomputed with the new spacing",
         {rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))},
         {rule("S", RuleKind::min_spacing(300), RuleScope::inter(M1, M2))},
         M1, rect(-5000, 0, -4900, 100), box(1200, 0, 1300, 100), M1, false},
        {"own layer sharing no rule under the new technology is cleared",
         {rule("S", RuleKind::min_spacing(100), RuleScope::inter(M1, M2))},
         {rule("S", RuleKind::min_spacing(100), RuleScope::inter(M2, V1))},
         M1, rect(-5000, 0, -4900, 100), box(1350, 0, 1450, 100), M1, true},
        {"enclosure band recomputed with the new enclosure",
         {rule("E", RuleKind::min_enclosure(10), RuleScope::inter(M1, V1))},
         {rule("E", RuleKind::min_enclosure(40), RuleScope::inter(M1, V1))},
         M1, rect(3000, 0, 3500, 500), box(20, 20, 60, 60), V1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Technology t1 = tech_with(k.t1), t2 = tech_with(k.t2);
        ASSERT_EQ(t1.rules_version(), t2.rules_version());
        Cell c("c");
        for (const auto& [layer, s] : std::vector<std::pair<LayerId, Shape>>{
                 {M2, rect(1500, 0, 1600, 100)}, {V1, rect(1520, 20, 1560, 60)}, {M1, rect(0, 0, 100, 100)}}) {
            c.add_shape_unchecked(layer, s);
            update_cache_for_new_shape(c, t1, layer, s);
        }
        c.add_shape_unchecked(k.layer, k.next);
        update_cache_for_new_shape(c, t2, k.layer, k.next);
        EXPECT_EQ(legal_at(c, k.probe_layer, k.probe.min.x, k.probe.min.y, k.probe.max.x, k.probe.max.y), k.legal);
    }
}

// ---- the answers of the cache, whichever road built it -----------------------------------------

namespace {

struct Lcg {
    uint32_t seed;
    int32_t operator()(int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    }
};

// A random shape near the origin: mostly rectangles, some written from their upper corner or
// with only x swapped, some Ls of six vertices and clockwise squares.
Shape random_shape(Lcg& next, int32_t span) {
    const int32_t x = next(span), y = next(span), w = 20 + next(300), h = 20 + next(300);
    switch (next(10)) {
        case 0: return Shape(Polygon({{x, y}, {x + w, y}, {x + w, y + h / 2}, {x + w / 2, y + h / 2}, {x + w / 2, y + h}, {x, y + h}}));
        case 1: return Shape(reversed(rect_poly(x, y, x + w, y + h)));
        case 2: return rect(x + w, y + h, x, y);
        case 3: return rect(x + w, y, x, y + h);
        default: return rect(x, y, x + w, y + h);
    }
}

// The answers a placement query gives for one probe: legality, and the kind of the nearest
// forbidden region with, when it is apart, its distance and the free travel in each direction.
struct Answer {
    bool legal;
    zor_core::geo::gjk::Proximity::Kind kind;
    double distance;
    double reach[4];

    // Distances and travels measured against polygon pieces carry the convex routines' float
    // error; the integer travel Python reports is the same.
    bool operator==(const Answer& o) const {
        auto near = [](double a, double b) { return a == b || std::abs(a - b) <= 1e-3 * std::max(1.0, std::abs(a)); };
        if (legal != o.legal || kind != o.kind || !near(distance, o.distance)) return false;
        for (int k = 0; k < 4; ++k)
            if (!near(reach[k], o.reach[k])) return false;
        return true;
    }
};

Answer answer(const Cell& c, LayerId layer, const Shape& probe) {
    using zor_core::drc::placement::max_legal_translation;
    const auto p = max_legal_translation(probe, Translate::identity(), c, layer);
    Answer a{is_legal_placement(probe, Translate::identity(), c, layer), p.kind, 0.0, {0, 0, 0, 0}};
    if (p.is_separated()) {
        a.distance = p.distance;
        for (int k = 0; k < 4; ++k) a.reach[k] = p.reach(k / 2, k % 2 == 0);
    }
    return a;
}

// Random probes on `layers` in turn answer in each of `others`, in the library's cell `top` and in
// that cell of a design made from the library as they answer in `want`.
void expect_answers_as(const Cell& want, std::initializer_list<const Cell*> others,
                       const zor_core::library::Library& lib, zor_core::library::CellId top,
                       const Technology& tech, Lcg& next, const LayerId (&layers)[3]) {
    const auto design = zor_core::project::design::Design::checked(tech, lib);
    ASSERT_TRUE(design);
    std::vector<const Cell*> cells(others);
    cells.push_back(lib.get_cell(top));
    cells.push_back(design->lib.get_cell(top));
    for (int i = 0; i < 600; ++i) {
        const LayerId layer = layers[i % 3];
        const Shape probe = random_shape(next, 3400);
        const Answer expected = answer(want, layer, probe);
        for (const Cell* c : cells) ASSERT_TRUE(answer(*c, layer, probe) == expected) << "probe " << i << " " << probe.debug();
    }
}

}  // namespace

TEST(InteractionAnswers, AddsAfterARebuildFoldIntoItsBand) {
    // A rebuild marks no layer as having followed the adds, yet the band it draws for the inner
    // layer is the band of every outer shape: the outer layer's later adds fold their shape into
    // it instead of drawing it again from the outline of the whole layer, which each add would
    // read whole. The answers are a rebuild's.
    const Technology tech = tech_with({rule("E", RuleKind::min_enclosure(20), RuleScope::inter(M1, V1)),
                                       rule("S", RuleKind::min_spacing(30), RuleScope::inter(M1, V1))});
    Cell c("c");
    for (int32_t i = 0; i < 20; ++i) c.add_shape_unchecked(M1, rect(i * 1000, 0, i * 1000 + 500, 500));
    c.add_shape_unchecked(V1, rect(100, 100, 200, 200));
    rebuild_interaction_cache(c, tech);
    for (int32_t i = 0; i < 4; ++i) {
        // Across the seam with an earlier shape, where the enclosing material grows beyond either.
        const Shape s = rect(i * 1000 + 250, 400, i * 1000 + 750, 1500);
        c.ensure_layer(M1).drop_outline();
        c.add_shape_unchecked(M1, s);
        update_cache_for_new_shape(c, tech, M1, s);
        EXPECT_FALSE(c.get_layer(M1)->outline_computed()) << "add " << i;
    }
    Cell rebuilt("c");
    for (const auto& [id, layer] : c.layers)
        for (const Shape& s : layer.shapes) rebuilt.add_shape_unchecked(id, s);
    rebuild_interaction_cache(rebuilt, tech);
    for (int32_t x = -100; x < 4200; x += 37)
        for (int32_t y = -100; y < 1700; y += 53) {
            const Shape probe = rect(x, y, x + 40, y + 40);
            for (LayerId layer : {M1, V1})
                ASSERT_TRUE(answer(c, layer, probe) == answer(rebuilt, layer, probe)) << probe.debug();
        }
}

TEST(InteractionAnswers, IncrementalAddsARebuildAndADesignAgree) {
    // Three layers tied by inter-layer rules only (an intra-layer spacing is enforced after adds
    // and not after a rebuild, by design). Shapes are added through the library one by one; the
    // same shapes in a cell rebuilt at once, and the cell of a design made from the library, must
    // answer every probe alike.
    struct Case {
        const char* name;
        std::vector<DRCRule> rules;
        uint32_t seed;
        bool checked;          // through add_shape_to_cell, whose refusals are compared too
        int rebuilt_after = -1;  // the library's cell rebuilt after this many adds, the rest added to it
    };
    const std::vector<Case> cases = {
        {"spacing and two enclosures", {rule("S", RuleKind::min_spacing(60), RuleScope::inter(M1, M2)),
                                        rule("E1", RuleKind::min_enclosure(20), RuleScope::inter(M1, V1)),
                                        rule("E2", RuleKind::min_enclosure(25), RuleScope::inter(M2, V1))},
         11, false},
        {"enclosure with a spacing on the same pair", {rule("E", RuleKind::min_enclosure(30), RuleScope::inter(M1, V1)),
                                                        rule("S", RuleKind::min_spacing(45), RuleScope::inter(M1, V1)),
                                                        rule("S2", RuleKind::min_spacing(80), RuleScope::inter(V1, M2))},
         23, false},
        {"checked adds", {rule("S", RuleKind::min_spacing(50), RuleScope::inter(M1, M2)),
                          rule("E", RuleKind::min_enclosure(15), RuleScope::inter(M2, V1))},
         37, true},
        {"adds after a rebuild", {rule("E", RuleKind::min_enclosure(30), RuleScope::inter(M1, V1)),
                                  rule("S", RuleKind::min_spacing(45), RuleScope::inter(M1, V1)),
                                  rule("E2", RuleKind::min_enclosure(25), RuleScope::inter(M2, V1))},
         41, false, 200},
    };
    const LayerId layers[3] = {M1, M2, V1};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Technology tech = tech_with(k.rules);
        auto lib = zor_core::library::Library::with_technology("L", tech);
        const auto top = *lib.create_cell("top");
        Cell rebuilt("top");
        Lcg next{k.seed};
        for (int i = 0; i < 400; ++i) {
            if (i == k.rebuilt_after) lib.rebuild_cache_for_cell(top);
            const LayerId layer = layers[next(3)];
            const Shape s = random_shape(next, 3000);
            if (k.checked) {
                // The refusal is the legality of the shape against a cache rebuilt from what is
                // there so far.
                Cell now = rebuilt;
                rebuild_interaction_cache(now, tech);
                const bool legal = is_legal_placement(s, Translate::identity(), now, layer);
                ASSERT_EQ(bool(lib.add_shape_to_cell(top, layer, s)), legal) << "add " << i;
                if (!legal) continue;
            } else {
                ASSERT_TRUE(lib.add_shape_to_cell_unchecked(top, layer, s));
            }
            rebuilt.add_shape_unchecked(layer, s);
        }
        rebuild_interaction_cache(rebuilt, tech);
        ASSERT_NO_FATAL_FAILURE(expect_answers_as(rebuilt, {}, lib, top, tech, next, layers));
    }
}

namespace {

// A ring that crosses itself near the origin: a bow-tie, or a chain of diamonds drawn as one ring
// (a zigzag and its mirror image back, which cross at every half pitch, the lobes turning one way
// and the other by turns, so that halves of it cancel in the signed area), either way round and
// from any of its vertices. Its edges run at 45 degrees from points whose coordinates add up to an
// even number, so that it meets itself, the others and every axis-parallel edge at whole
// coordinates: the booleans round nothing, and its regions are exactly its material.
Shape random_tangled(Lcg& next, int32_t span) {
    const int32_t x = next(span);
    const int32_t y = next(span / 2) * 2 + x % 2;
    std::vector<zor_core::geo::Vertex> v;
    if (next(2) == 0) {
        const int32_t w = 40 + 2 * next(150);
        v = {{x, y}, {x + w, y + w}, {x + w, y}, {x, y + w}};
    } else {
        const int32_t n = 3 + next(40), pitch = 32 << next(3);
        for (int32_t i = 0; i < n; ++i) v.push_back({x + i * pitch, y + (i % 2 ? pitch : 0)});
        for (int32_t i = n - 1; i >= 0; --i) v.push_back({x + i * pitch, y + (i % 2 ? 0 : pitch)});
    }
    if (next(2)) std::reverse(v.begin(), v.end());
    std::rotate(v.begin(), v.begin() + next(int32_t(v.size())), v.end());
    return Shape(Polygon(std::move(v)));
}

}  // namespace

TEST(InteractionAnswers, RingsThatCrossThemselvesAnswerAsTheirRegionsWhicheverRoadBuiltTheCache) {
    // Rings that cross themselves on every layer: metal under a spacing of 0 (its regions go into
    // the cache as they are, not grown) and around vias, vias inside metal at enclosures of 20
    // and 0. The cache answers as for the same material drawn as its regions, after adds through
    // the library, a rebuild and in a design alike. A ring taken as drawn lost the lobes turning
    // against it, or all of them where they cancel.
    const Technology tech = tech_with({rule("S", RuleKind::min_spacing(0), RuleScope::inter(M1, M2)),
                                       rule("E1", RuleKind::min_enclosure(20), RuleScope::inter(M1, V1)),
                                       rule("E2", RuleKind::min_enclosure(0), RuleScope::inter(M2, V1))});
    const LayerId layers[3] = {M1, M2, V1};
    for (const int rebuilt_after : {-1, 100}) {
        SCOPED_TRACE(rebuilt_after);
        auto lib = zor_core::library::Library::with_technology("L", tech);
        const auto top = *lib.create_cell("top");
        Cell rebuilt("top"), regions("top");
        Lcg next{uint32_t(53 + rebuilt_after)};
        size_t tangled = 0;
        for (int i = 0; i < 300; ++i) {
            if (i == rebuilt_after) lib.rebuild_cache_for_cell(top);
            const LayerId layer = layers[next(3)];
            const Shape s = next(3) == 0 ? random_tangled(next, 3000) : random_shape(next, 3000);
            ASSERT_TRUE(lib.add_shape_to_cell_unchecked(top, layer, s));
            rebuilt.add_shape_unchecked(layer, s);
            if (!s.is_polygon() || zor_core::geo::ring_split::holds_material_as_drawn(s.as_polygon()->vertices())) {
                regions.add_shape_unchecked(layer, s);
                continue;
            }
            ++tangled;
            auto united = zor_core::geo::boolean::union_({*s.as_polygon()});
            ASSERT_TRUE(united);
            for (Polygon& r : united->polygons) regions.add_shape_unchecked(layer, Shape(std::move(r)));
        }
        ASSERT_GT(tangled, 40u);
        rebuild_interaction_cache(rebuilt, tech);
        rebuild_interaction_cache(regions, tech);
        ASSERT_NO_FATAL_FAILURE(expect_answers_as(regions, {&rebuilt}, lib, top, tech, next, layers));
    }
}
