// Solid derivation on small cells: the die, material colours, lands_on heights, fill_around
// slabs with their merged caps, and the heights no solid can have.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zor_viz/config.hpp"
#include "zor_viz/derive.hpp"

namespace {

using namespace zor_viz;
using zor_core::geo::PolygonF64;
using zor_core::geo::Rectangle;
using zor_core::geo::Vertex;
using zor_core::library::Cell;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

const LayerId kPoly{1, 0};
const LayerId kMetal{2, 0};

std::string config_json(const std::string& solids, const std::string& extra = "") {
    return R"({"schema_version":1,"view":{"mode":"axonometric","azimuth":30,"elevation":25,"scale":10,)"
           R"("z_exaggeration":1,"margin":5},"style":{"materials":{"m":{"fill":"#112233","stroke":"none"},)"
           R"("t":{"fill":"from_tech","stroke":"#000000"}}},"solid":[)" +
           solids + "]" + extra + "}";
}

struct Scene {
    Cell cell{"top"};
    Technology tech;
    Scene() {
        zor_core::project::technology::LayerStyle st;
        st.r = 0x12, st.g = 0xab, st.b = 0x05;
        tech.add_layer_def(kPoly, "poly", st);
        tech.add_layer_def(kMetal, "metal", {});
    }
    void rect(LayerId l, int x0, int y0, int x1, int y1) {
        cell.add_shape_unchecked(l, Rectangle(Vertex{x0, y0}, Vertex{x1, y1}));
    }
    zor_core::expected<derive::Derived, VizError> derive(const std::string& json) {
        auto parsed = config::Config::from_json(json);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
        if (!parsed) return zor_core::unexpected(std::move(parsed).error());
        return derive::derive(cell, tech, parsed->config, parsed->asts);
    }
};

struct Box {
    double x0, y0, x1, y1;
};

Box box_of(const std::vector<PolygonF64>& polys) {
    Box b{1e300, 1e300, -1e300, -1e300};
    for (const auto& p : polys) {
        for (const auto& v : p.vertices()) {
            b.x0 = std::min(b.x0, v.x), b.y0 = std::min(b.y0, v.y);
            b.x1 = std::max(b.x1, v.x), b.y1 = std::max(b.y1, v.y);
        }
    }
    return b;
}

double area(const std::vector<PolygonF64>& polys) {
    double a = 0;
    for (const auto& p : polys) a += p.signed_area();
    return a;
}

TEST(Derive, DieFromLayersWithMarginOrExplicit) {
    Scene s;
    s.rect(kPoly, 0, 0, 2000, 1000);
    const std::string solid = R"({"name":"d","expr":"DIE","z":["0","1"],"style":"m"})";
    auto r = s.derive(config_json(solid + R"(,{"name":"p","expr":"poly","z":["0","1"],"style":"m"})",
                                  R"(,"die":{"margin":0.5})"));
    ASSERT_TRUE(r) << r.error().message();
    const Box b = box_of(r->solids[0].prisms[0].polygons);
    EXPECT_DOUBLE_EQ(b.x0, -0.5);
    EXPECT_DOUBLE_EQ(b.y0, -0.5);
    EXPECT_DOUBLE_EQ(b.x1, 2.5);
    EXPECT_DOUBLE_EQ(b.y1, 1.5);

    auto exp = s.derive(config_json(solid, R"(,"die":{"margin":5,"xmin":1,"xmax":2,"ymin":3,"ymax":4})"));
    ASSERT_TRUE(exp);
    const Box e = box_of(exp->solids[0].prisms[0].polygons);
    EXPECT_EQ((std::array{e.x0, e.y0, e.x1, e.y1}), (std::array{1.0, 3.0, 2.0, 4.0}));

    // Only DIE, or only layers absent from the cell: nothing to size the die by.
    for (const std::string& body : {solid, std::string(R"({"name":"x","expr":"metal","z":["0","1"],"style":"m"})")}) {
        auto bad = s.derive(config_json(body));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(),
                  "config: die: no referenced layer has any shapes; give die.xmin/xmax/ymin/ymax explicitly");
    }
}

TEST(Derive, FromTechColours) {
    Scene s;
    s.rect(kPoly, 0, 0, 1000, 1000);
    struct Case {
        const char* expr;
        const char* fill;
    };
    for (const Case& c : {Case{"poly & DIE", "#12AB05"}, Case{"DIE", "#808080"}, Case{"63:0 | DIE", "#808080"}}) {
        auto r = s.derive(config_json(std::string(R"({"name":"a","expr":")") + c.expr +
                                      R"(","z":["0","1"],"style":"t"})",
                                      R"(,"die":{"xmin":0,"xmax":1,"ymin":0,"ymax":1})"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->solids[0].fill, c.fill) << c.expr;
        EXPECT_EQ(r->solids[0].stroke, "#000000");
    }
}

TEST(Derive, LandsOnPicksTheHighestSolidUnderEachIsland) {
    Scene s;
    s.rect(kPoly, 0, 0, 1000, 1000);     // island over a
    s.rect(kPoly, 3000, 0, 4000, 1000);  // island over b
    s.rect(kMetal, 0, 0, 1000, 1000);
    s.rect(kMetal, 3000, 0, 4000, 1000);
    const std::string lower = R"({"name":"a","expr":"metal & DIE","z":["0","1"],"style":"m"},)"
                              R"({"name":"b","expr":"metal - a","z":["0","3"],"style":"m"},)";
    // The die spans only the left island, so a is the left metal and b the right one.
    const std::string die = R"(,"die":{"xmin":0,"xmax":2,"ymin":0,"ymax":1})";
    auto r = s.derive(config_json(lower + R"({"name":"c","expr":"poly","z":[{"lands_on":["a","b"]},"5"],"style":"m"})",
                                  die));
    ASSERT_TRUE(r) << r.error().message();
    const auto& c = r->solids[2];
    ASSERT_EQ(c.prisms.size(), 2u);
    EXPECT_EQ(c.prisms[0].z0, 1.0);
    EXPECT_EQ(c.prisms[1].z0, 3.0);
    EXPECT_EQ(c.prisms[0].z1, 5.0);

    // An island over neither solid.
    s.rect(kPoly, 6000, 2000, 7000, 3000);
    auto bad = s.derive(config_json(lower + R"({"name":"c","expr":"poly","z":[{"lands_on":["a","b"]},"5"],"style":"m"})",
                                    die));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "viz::z::no_landing");
    EXPECT_EQ(bad.error().message(), "solid `c`: lands_on found no overlapping solid at (6.500, 2.500) um");
}

TEST(Derive, LandsOnIgnoresARingWhoseHoleHoldsTheIsland) {
    Scene s;
    // A ring of metal around a hole; the poly island stands in the hole, on nothing.
    s.rect(kMetal, 0, 0, 10000, 2000);
    s.rect(kMetal, 0, 8000, 10000, 10000);
    s.rect(kMetal, 0, 0, 2000, 10000);
    s.rect(kMetal, 8000, 0, 10000, 10000);
    s.rect(kPoly, 4000, 4000, 6000, 6000);
    auto r = s.derive(config_json(R"({"name":"ring","expr":"metal","z":["0","1"],"style":"m"},)"
                                  R"({"name":"c","expr":"poly","z":[{"lands_on":["ring"]},"5"],"style":"m"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "viz::z::no_landing");
    // Over the ring itself it lands.
    s.cell = Cell{"top"};
    s.rect(kMetal, 0, 0, 10000, 2000);
    s.rect(kMetal, 0, 8000, 10000, 10000);
    s.rect(kMetal, 0, 0, 2000, 10000);
    s.rect(kMetal, 8000, 0, 10000, 10000);
    s.rect(kPoly, 500, 500, 1500, 1500);
    auto ok = s.derive(config_json(R"({"name":"ring","expr":"metal","z":["0","1"],"style":"m"},)"
                                   R"({"name":"c","expr":"poly","z":[{"lands_on":["ring"]},"5"],"style":"m"})"));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->solids[1].prisms.at(0).z0, 1.0);
}

TEST(Derive, FillAroundGivesThreeSlabsAndMergedCaps) {
    Scene s;
    s.rect(kPoly, 2000, 2000, 4000, 4000);
    const std::string die = R"(,"die":{"xmin":0,"xmax":10,"ymin":0,"ymax":10})";
    auto r = s.derive(config_json(R"({"name":"ox","expr":"DIE","z":["0","10"],"style":"m","fill_around":true},)"
                                  R"({"name":"p","expr":"poly","z":["2","4"],"style":"m"},)"
                                  R"({"name":"q","expr":"poly","z":["2.0000000001","4"],"style":"m"})",
                                  die));
    ASSERT_TRUE(r) << r.error().message();
    auto& ox = r->solids[0];
    ASSERT_EQ(ox.prisms.size(), 3u);
    const double want[3][3] = {{0, 2, 100}, {2, 4, 96}, {4, 10, 100}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ox.prisms[i].z0, want[i][0]);
        EXPECT_EQ(ox.prisms[i].z1, want[i][1]);
        EXPECT_NEAR(area(ox.prisms[i].polygons), want[i][2], 1e-9);
    }
    ASSERT_TRUE(derive::merge_internal_caps(r->solids));
    ASSERT_TRUE(ox.prisms[0].top_cap);
    EXPECT_NEAR(area(*ox.prisms[0].top_cap), 4.0, 1e-9);  // the surrounded solid's footprint
    ASSERT_TRUE(ox.prisms[1].bottom_cap);
    EXPECT_TRUE(ox.prisms[1].bottom_cap->empty());
    EXPECT_FALSE(ox.prisms[0].bottom_cap);
    EXPECT_FALSE(r->solids[1].prisms[0].top_cap);

    // An invisible neighbour is not cut out.
    auto inv = s.derive(config_json(R"({"name":"ox","expr":"DIE","z":["0","10"],"style":"m","fill_around":true},)"
                                    R"({"name":"p","expr":"poly","z":["2","4"],"style":"m","visible":false})",
                                    die));
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->solids[0].prisms.size(), 1u);
}

TEST(Derive, WarningsInOrderAndRangesThatAreEmpty) {
    Scene s;
    s.rect(kPoly, 0, 0, 1000, 1000);
    auto r = s.derive(config_json(R"({"name":"e","expr":"metal","z":["0","1"],"style":"m"},)"
                                  R"({"name":"s","expr":"poly","z":["2","1"],"style":"m"})",
                                  R"(,"tech":{"expect_layers":["nope","gone"],"on_missing_layer":"warn"})"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->warnings, (std::vector<std::string>{
                               "expected layer `nope` is missing from the technology",
                               "expected layer `gone` is missing from the technology",
                               "solid `e`: expression `metal` is empty, skipped",
                               "solid `s`: z range [2, 1] is empty, skipped",
                           }));
    EXPECT_EQ(r->solids.size(), 2u);
}

TEST(Derive, NonFiniteHeightIsAConfigErrorNamingTheSolid) {
    Scene s;
    s.rect(kPoly, 0, 0, 1000, 1000);
    for (const char* z : {R"(["1/0","2"])", R"(["0","0/0"])"}) {
        auto r = s.derive(config_json(std::string(R"({"name":"bad","expr":"poly","z":)") + z + R"(,"style":"m"})"));
        ASSERT_FALSE(r) << z;
        EXPECT_EQ(r.error().code(), "viz::config::invalid");
        EXPECT_NE(r.error().message().find("solid `bad`"), std::string::npos) << r.error().message();
    }
}

}  // namespace
