// The 3-D stages on hand-made solids: clipping and cutaway with their planes, extrusion of a unit
// cube, wall merging of stacked slabs, both projections and section intervals.

#include <gtest/gtest.h>

#include <cmath>

#include "zor_viz/clip.hpp"
#include "zor_viz/derive.hpp"
#include "zor_viz/extrude.hpp"
#include "zor_viz/project.hpp"

namespace {

using namespace zor_viz;
using zor_core::geo::PolygonF64;
using extrude::Kind;
using solid::Solid;

PolygonF64 rect(double x0, double y0, double x1, double y1) {
    return PolygonF64({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Solid block(std::vector<PolygonF64> polys, double z0, double z1, std::string name = "s") {
    Solid s;
    s.name = std::move(name);
    s.prisms.push_back(solid::make_prism(std::move(polys), z0, z1));
    return s;
}

double area(const std::vector<PolygonF64>& polys) {
    double a = 0;
    for (const auto& p : polys) a += p.signed_area();
    return a;
}

TEST(Clip, PlanesInOrderAndUntouchedWithoutSides) {
    std::vector<Solid> solids{block({rect(0, 0, 10, 10)}, 0, 4)};
    config::ViewCfg view;
    auto none = clip::apply(solids, view);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->x.empty() && none->y.empty() && none->z.empty());
    EXPECT_EQ(solids[0].prisms[0].polygons, (std::vector{rect(0, 0, 10, 10)}));

    view.cutaway.bounds.xmin = 5;  // ignored while the cutaway is off
    view.clip.xmax = 8;
    view.clip.zmax = 3;
    view.clip.xmin = 1;
    auto planes = clip::apply(solids, view);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->x, (std::vector{1.0, 8.0}));
    EXPECT_EQ(planes->z, (std::vector{3.0}));
    ASSERT_EQ(solids[0].prisms.size(), 1u);
    EXPECT_EQ(solids[0].prisms[0].z1, 3.0);
    EXPECT_NEAR(area(solids[0].prisms[0].polygons), 70.0, 1e-9);

    view.cutaway.enabled = true;
    view.cutaway.bounds.xmin = 1;
    auto again = clip::apply(solids, view);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->x, (std::vector{1.0, 8.0, 1.0}));  // the clip's sides, then the cutaway's
}

TEST(Clip, QuadrantCutawayAndVerticalSplit) {
    std::vector<Solid> solids{block({rect(0, 0, 10, 10)}, 0, 4)};
    config::ViewCfg view;
    view.cutaway.enabled = true;
    view.cutaway.bounds.xmin = 5;
    view.cutaway.bounds.ymin = 5;
    auto planes = clip::apply(solids, view);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->x, (std::vector{5.0}));
    EXPECT_EQ(planes->y, (std::vector{5.0}));
    EXPECT_TRUE(planes->z.empty());
    ASSERT_EQ(solids[0].prisms.size(), 1u);  // full height: no vertical split
    EXPECT_NEAR(area(solids[0].prisms[0].polygons), 75.0, 1e-9);

    std::vector<Solid> tall{block({rect(0, 0, 10, 10)}, 0, 4)};
    view.cutaway.bounds = {};
    view.cutaway.bounds.xmin = 5;
    view.cutaway.bounds.zmin = 1;
    view.cutaway.bounds.zmax = 3;
    ASSERT_TRUE(clip::apply(tall, view));
    ASSERT_EQ(tall[0].prisms.size(), 3u);
    const double z[3][2] = {{0, 1}, {1, 3}, {3, 4}};
    const double a[3] = {100, 50, 100};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tall[0].prisms[i].z0, z[i][0]);
        EXPECT_EQ(tall[0].prisms[i].z1, z[i][1]);
        EXPECT_NEAR(area(tall[0].prisms[i].polygons), a[i], 1e-9);
    }
}

TEST(Clip, ResultsOnABoxSideLieExactlyOnIt) {
    // Three blocks whose fronts lie on y = 2 give or take the rounding of earlier booleans, cut
    // by a clip side or removed up to a cutaway side at y = 2: every front comes out exactly on
    // the side, so a section line there meets all of them or none. A front farther than the
    // rounding (2.001) is the block's own and stays.
    struct Case {
        const char* name;
        bool cutaway;
    };
    for (const Case& k : {Case{"clip", false}, Case{"cutaway", true}}) {
        std::vector<Solid> solids;
        const double fronts[] = {2.0 - 2e-9, 2.0, 2.0 + 2e-9, 2.001};
        for (size_t i = 0; i < 4; ++i) {
            const double x0 = 0.37 + 2.9 * static_cast<double>(i);
            solids.push_back(block({rect(x0, fronts[i], x0 + 1.3 + 0.11 * static_cast<double>(i), 5.3)}, 0, 1));
        }
        config::ViewCfg view;
        if (k.cutaway) {
            view.cutaway.enabled = true;
            view.cutaway.bounds.ymax = 2.0;
        } else {
            view.clip.ymin = 2.0;
        }
        ASSERT_TRUE(clip::apply(solids, view)) << k.name;
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(solids[i].prisms.size(), 1u) << k.name;
            double least = INFINITY;
            for (const auto& poly : solids[i].prisms[0].polygons) {
                for (const auto& v : poly.vertices()) least = std::fmin(least, v.y);
            }
            if (i < 3) {
                EXPECT_EQ(least, 2.0) << k.name << " block " << i;
            } else {
                EXPECT_NEAR(least, 2.001, 1e-7) << k.name;
            }
        }
    }
}

TEST(Extrude, UnitCubeFaceOrderNormalsAndCuts) {
    const std::vector<Solid> solids{block({rect(0, 0, 1, 1)}, 0, 1)};
    auto faces = extrude::extrude(solids, {});
    ASSERT_EQ(faces.size(), 6u);
    const extrude::Point3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    const Kind kinds[6] = {Kind::Top, Kind::Bottom, Kind::Wall, Kind::Wall, Kind::Wall, Kind::Wall};
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(faces[i].normal[k], normals[i][k], 1e-15) << i;
        EXPECT_EQ(faces[i].kind, kinds[i]) << i;
    }
    EXPECT_EQ(faces[2].rings[0], (std::vector<extrude::Point3>{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}));

    clip::CutPlanes planes;
    planes.x = {1.0};
    planes.z = {1.0000001};
    auto cut = extrude::extrude(solids, planes);
    EXPECT_EQ(cut[0].kind, Kind::Cut);   // the top lies on z = 1 within 1e-6
    EXPECT_EQ(cut[3].kind, Kind::Cut);   // the wall at x = 1
    EXPECT_EQ(cut[5].kind, Kind::Wall);  // x = 0 is no plane

    // An invisible solid gives nothing but keeps its index.
    std::vector<Solid> two{block({rect(0, 0, 1, 1)}, 0, 1), block({rect(0, 0, 1, 1)}, 0, 1)};
    two[0].visible = false;
    auto f2 = extrude::extrude(two, {});
    ASSERT_EQ(f2.size(), 6u);
    EXPECT_EQ(f2[0].solid, 1u);
}

TEST(Extrude, StackedFillAroundWallsMergeAfterTheCaps) {
    Solid s;
    s.name = "ox";
    s.fill_around = true;
    s.prisms.push_back(solid::make_prism({rect(0, 0, 1, 1)}, 0, 1));
    s.prisms.push_back(solid::make_prism({rect(0, 0, 1, 1)}, 1, 2));
    std::vector<Solid> solids{s, block({rect(5, 5, 6, 6)}, 0, 1, "plain")};
    auto faces = extrude::extrude(solids, {});
    ASSERT_EQ(faces.size(), 18u);
    ASSERT_TRUE(extrude::merge_walls(faces, solids));
    ASSERT_EQ(faces.size(), 4u + 6u + 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NE(faces[i].normal[2], 0.0);  // the caps keep their places
    for (int i = 4; i < 10; ++i) EXPECT_EQ(faces[i].solid, 1u);      // the plain solid, unmerged
    for (int i = 10; i < 14; ++i) {
        double lo = 1e9, hi = -1e9;
        for (const auto& p : faces[i].rings[0]) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
        EXPECT_EQ(lo, 0.0);
        EXPECT_EQ(hi, 2.0);
        EXPECT_EQ(faces[i].kind, Kind::Wall);
    }
}

TEST(Extrude, AFillersFacesAgainstOpaqueBuriedMaterialAreLeftOut) {
    // An oxide from z 0 to 3 filled round a block [4, 6]^2 from 1 to 2: slabs 0..1, 1..2 (round
    // the block) and 2..3, with the caps between them as the scene's stages leave them.
    struct Case {
        const char* what;
        double opacity, z0, z1;
        size_t dropped;
    };
    for (const Case& c : std::vector<Case>{
             {"opaque block inside", 1.0, 1, 2, 6},  // four walls round it, the caps under and over it
             {"translucent block inside", 0.5, 1, 2, 0},
             {"opaque block standing on it", 1.0, 3, 4, 0},
         }) {
        Solid ox;
        ox.name = "ox";
        ox.fill_around = true;
        const bool inside = c.z0 < 3;
        ox.prisms.push_back(solid::make_prism({rect(0, 0, 10, 10)}, 0, inside ? 1 : 3));
        if (inside) {
            ox.prisms.push_back(
                solid::make_prism({rect(0, 0, 10, 10), PolygonF64({{4, 4}, {4, 6}, {6, 6}, {6, 4}})}, 1, 2));
            ox.prisms.push_back(solid::make_prism({rect(0, 0, 10, 10)}, 2, 3));
        }
        Solid metal = block({rect(4, 4, 6, 6)}, c.z0, c.z1, "metal");
        metal.opacity = c.opacity;
        std::vector<Solid> solids{ox, metal};
        ASSERT_TRUE(derive::merge_internal_caps(solids));
        const auto all = extrude::extrude(solids, {});
        auto kept = all;
        extrude::drop_buried(kept, solids);
        EXPECT_EQ(all.size() - kept.size(), c.dropped) << c.what;
        size_t metal_faces = 0;
        for (const auto& f : kept) {
            metal_faces += f.solid == 1;
            if (f.solid != 0) continue;
            // What the oxide keeps lies on its outside: the die's sides, its bottom and its top.
            bool outside = f.normal[2] != 0.0 ? f.rings[0][0][2] == 0.0 || f.rings[0][0][2] == 3.0 : false;
            for (const auto& p : f.rings[0]) outside = outside || p[0] == 0 || p[0] == 10 || p[1] == 0 || p[1] == 10;
            EXPECT_TRUE(outside || c.dropped == 0) << c.what;
        }
        EXPECT_EQ(metal_faces, 6u) << c.what;
    }
}

TEST(Extrude, AFillersWallStaysWhereBuriedMaterialLeavesGapsAlongIt) {
    // An oxide over the die [0, 10]^2, z 0 to 3, and opaque material outside the die against its
    // edge x = 10: the oxide's wall there is left out only where the material runs along all of
    // it. Material meeting the wall at its middle and near both ends, with gaps between, must not
    // take it away.
    auto comb = [](bool gaps) {
        // Teeth on the far side (x 10.5..11) give the outline hundreds of vertices; the near side
        // runs along x = 10, or only at y 0..1, 4.5..5.5 and 9..10 with gaps back to x = 10.5.
        std::vector<zor_core::geo::Vector2> v;
        for (int k = 0; k < 200; ++k) {
            v.push_back({11, k * 0.05});
            v.push_back({10.5, k * 0.05 + 0.025});
        }
        v.push_back({11, 10});
        if (gaps) {
            for (const auto& p : std::vector<zor_core::geo::Vector2>{
                     {10, 10}, {10, 9}, {10.5, 9}, {10.5, 5.5}, {10, 5.5}, {10, 4.5}, {10.5, 4.5}, {10.5, 1}, {10, 1}, {10, 0}})
                v.push_back(p);
        } else {
            v.push_back({10, 10});
            v.push_back({10, 0});
        }
        return PolygonF64(std::move(v));
    };
    auto l_shape = [] { return PolygonF64({{10, 0}, {12, 0}, {12, 1}, {11, 1}, {11, 10}, {10, 10}}); };
    struct Case {
        const char* what;
        std::vector<PolygonF64> material;
        bool wall_kept;
    };
    for (const Case& c : std::vector<Case>{
             {"three blocks set apart", {rect(10, 0, 11, 1), rect(10, 4.5, 11, 5.5), rect(10, 9, 11, 10)}, true},
             {"a comb of hundreds of vertices with gaps", {comb(true)}, true},
             {"a block along all of it", {rect(10, 0, 11, 10)}, false},
             {"an L along all of it", {l_shape()}, false},
             {"a comb of hundreds of vertices along all of it", {comb(false)}, false},
         }) {
        Solid ox;
        ox.name = "ox";
        ox.fill_around = true;
        ox.prisms.push_back(solid::make_prism({rect(0, 0, 10, 10)}, 0, 3));
        std::vector<Solid> solids{ox, block(c.material, 0, 3, "metal")};
        auto faces = extrude::extrude(solids, {});
        extrude::drop_buried(faces, solids);
        const bool kept = std::any_of(faces.begin(), faces.end(), [](const extrude::Face& f) {
            return f.solid == 0 && f.kind == Kind::Wall && f.normal[0] > 0.5;
        });
        EXPECT_EQ(kept, c.wall_kept) << c.what;
    }
}

TEST(Project, PlanAndSideViews) {
    const std::vector<Solid> solids{block({rect(0, 0, 1, 1)}, 0, 2)};
    auto faces = extrude::extrude(solids, {});
    config::ViewCfg view;
    view.scale = 10;
    view.z_exaggeration = 3;
    view.elevation = 90;
    auto plan = project::axonometric(faces, view);
    EXPECT_NEAR(plan[0].rings[0][1][0], 10.0, 1e-12);  // (1, 0) -> X = 10
    EXPECT_NEAR(plan[0].rings[0][2][1], -10.0, 1e-9);  // (1, 1) -> Y = -10
    EXPECT_EQ(plan[0].facing, 1.0);
    EXPECT_EQ(plan[1].facing, -1.0);
    for (int i = 2; i < 6; ++i) EXPECT_LT(std::fabs(plan[i].facing), 1e-15);
    EXPECT_EQ(plan[0].points[0][2], 6.0);  // heights exaggerated
    EXPECT_EQ(plan[0].height, 6.0);

    view.elevation = 0;
    auto side = project::axonometric(faces, view);
    EXPECT_EQ(side[2].facing, 1.0);  // normal (0, -1, 0) faces the viewer
    EXPECT_EQ(side[2].shade, project::ShadeKind::SideB);
    EXPECT_EQ(side[3].facing, 0.0);
    EXPECT_EQ(side[3].shade, project::ShadeKind::SideA);
    EXPECT_GT(side[2].depth, side[4].depth);  // smaller mean y is nearer
    EXPECT_EQ(side[0].rings[0][0][1], -60.0);
}

TEST(Project, SectionSquareAndIntervals) {
    std::vector<Solid> solids{block({rect(0, 0, 10, 10)}, 0, 2)};
    config::ViewCfg view;
    view.scale = 1;
    view.z_exaggeration = 1;
    view.section.offset = 5;
    auto faces = project::section(solids, view);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].rings[0], (std::vector<project::Point2>{{0, 0}, {10, 0}, {10, -2}, {0, -2}}));
    EXPECT_EQ(faces[0].height, 1.0);
    EXPECT_TRUE(faces[0].points.empty());

    using I = std::vector<std::pair<double, double>>;
    EXPECT_EQ(project::intervals({rect(0, 0, 10, 10)}, config::Axis::Y, 0), (I{{0, 10}}));
    EXPECT_EQ(project::intervals({rect(0, 0, 10, 10)}, config::Axis::Y, 10), I{});
    const std::vector<PolygonF64> holed{rect(0, 0, 10, 10), PolygonF64({{4, 4}, {4, 6}, {6, 6}, {6, 4}})};
    EXPECT_EQ(project::intervals(holed, config::Axis::X, 5), (I{{0, 4}, {6, 10}}));

    // Stacked fill_around slabs give one face over both heights; an invisible solid keeps its index.
    Solid ox;
    ox.name = "ox";
    ox.fill_around = true;
    ox.prisms.push_back(solid::make_prism({rect(0, 0, 10, 10)}, 0, 1));
    ox.prisms.push_back(solid::make_prism({rect(0, 0, 10, 10)}, 1, 3));
    solids[0].visible = false;
    solids.push_back(ox);
    auto merged = project::section(solids, view);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].solid, 1u);
    EXPECT_EQ(merged[0].depth, 1.0);
    EXPECT_EQ(merged[0].height, 1.5);
}

}  // namespace
