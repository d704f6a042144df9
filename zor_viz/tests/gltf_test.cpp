// The binary glTF writer: the container layout, the sorted compact JSON with its material values,
// opaque solids first, walls cut where a later solid covers them, and closed caps.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "zor_viz/gltf.hpp"

namespace {

using namespace zor_viz;
using extrude::Face;
using extrude::Kind;
using extrude::Point3;

uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Glb {
    std::string json;
    std::string bin;
};

Glb parse(const std::string& b) {
    EXPECT_EQ(b.substr(0, 4), "glTF");
    EXPECT_EQ(u32(b, 4), 2u);
    EXPECT_EQ(u32(b, 8), b.size());
    const uint32_t J = u32(b, 12);
    EXPECT_EQ(b.substr(16, 4), "JSON");
    EXPECT_EQ(J % 4, 0u);
    const uint32_t B = u32(b, 20 + J);
    EXPECT_EQ(b.substr(24 + J, 4), std::string("BIN\0", 4));
    EXPECT_EQ(B % 4, 0u);
    EXPECT_EQ(b.size(), 28u + J + B);
    return {b.substr(20, J), b.substr(28 + J, B)};
}

solid::Solid material(std::string name, std::string fill, double opacity) {
    solid::Solid s;
    s.name = std::move(name);
    s.fill = std::move(fill);
    s.opacity = opacity;
    return s;
}

// A wall from (x0, y0) to (x1, y1) between two heights, bottom edge first.
Face wall(size_t solid, double x0, double y0, double x1, double y1, double z0, double z1, Point3 normal) {
    Face f;
    f.solid = solid;
    f.kind = Kind::Wall;
    f.normal = normal;
    f.rings = {{{x0, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1 == y0 ? y0 : y0, z1}}};
    f.rings[0][3] = {x0, y0, z1};
    return f;
}

Face cap(size_t solid, std::vector<std::vector<Point3>> rings, double nz) {
    Face f;
    f.solid = solid;
    f.kind = nz > 0 ? Kind::Top : Kind::Bottom;
    f.normal = {0.0, 0.0, nz};
    f.rings = std::move(rings);
    return f;
}

TEST(GltfContainer, EmptySceneAndPadding) {
    const Glb g = parse(gltf::emit({}, {material("a", "#000000", 0.0)}, 1.0));
    EXPECT_EQ(g.json,
              "{\"accessors\":[],\"asset\":{\"generator\":\"zor_viz\",\"version\":\"2.0\"},\"bufferViews\":[],"
              "\"buffers\":[{\"byteLength\":0}],\"materials\":[],\"meshes\":[{\"primitives\":[]}],\"nodes\":[{"
              "\"mesh\":0}],\"scene\":0,\"scenes\":[{\"nodes\":[0]}]}  ");
    EXPECT_TRUE(g.bin.empty());
}

TEST(GltfContainer, OneWallExactly) {
    // One wall along x at y = 4, 1.5 um high, exaggerated twice: y up carries 3.0, z carries -4.
    const std::vector<Face> faces = {wall(0, 0, 4, 2, 4, 0, 1.5, {0, -1, 0})};
    const Glb g = parse(gltf::emit(faces, {material("m<1>", "#FF8000", 1.0)}, 2.0));
    EXPECT_EQ(g.json,
              "{\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":6,\"max\":[2.0,3.0,-4.0],"
              "\"min\":[0.0,0.0,-4.0],\"type\":\"VEC3\"}],\"asset\":{\"generator\":\"zor_viz\",\"version\":"
              "\"2.0\"},\"bufferViews\":[{\"buffer\":0,\"byteLength\":72,\"byteOffset\":0}],\"buffers\":[{"
              "\"byteLength\":72}],\"materials\":[{\"alphaMode\":\"OPAQUE\",\"doubleSided\":true,\"name\":\"m<1>\","
              "\"pbrMetallicRoughness\":{\"baseColorFactor\":[1.0,0.5019607843137255,0.0,1.0],\"metallicFactor\":"
              "0.0,\"roughnessFactor\":0.9}}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},"
              "\"material\":0,\"mode\":4}]}],\"nodes\":[{\"mesh\":0}],\"scene\":0,\"scenes\":[{\"nodes\":[0]}]}  ");
    ASSERT_EQ(g.bin.size(), 72u);
    float v[18];
    std::memcpy(v, g.bin.data(), 72);
    const float expected[18] = {0, 0, -4, 2, 0, -4, 2, 3, -4, 0, 0, -4, 2, 3, -4, 0, 3, -4};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(v[i], expected[i]) << i;
}

TEST(GltfMaterials, OpaqueFirstGreyForUnreadableColours) {
    const std::vector<solid::Solid> solids = {material("glass", "#ff8000", 0.5), material("rock", "red", 1.0),
                                              material("ghost", "#ffffff", 0.0)};
    const std::vector<Face> faces = {wall(0, 0, 0, 1, 0, 0, 1, {0, -1, 0}), wall(1, 5, 0, 6, 0, 0, 1, {0, -1, 0}),
                                     wall(2, 9, 0, 9, 1, 0, 1, {1, 0, 0})};
    const Glb g = parse(gltf::emit(faces, solids, 1.0));
    const size_t rock = g.json.find("\"name\":\"rock\"");
    const size_t glass = g.json.find("\"name\":\"glass\"");
    ASSERT_NE(rock, std::string::npos);
    ASSERT_NE(glass, std::string::npos);
    EXPECT_LT(rock, glass);
    EXPECT_EQ(g.json.find("ghost"), std::string::npos);
    EXPECT_NE(g.json.find("\"baseColorFactor\":[0.5019607843137255,0.5019607843137255,0.5019607843137255,1.0]"),
              std::string::npos);
    EXPECT_NE(g.json.find("\"alphaMode\":\"BLEND\",\"doubleSided\":true,\"name\":\"glass\",\"pbrMetallicRoughness\":"
                          "{\"baseColorFactor\":[1.0,0.5019607843137255,0.0,0.5]"),
              std::string::npos);
    // The translucent solid's positions follow the opaque one's in the binary data.
    EXPECT_NE(g.json.find("\"bufferViews\":[{\"buffer\":0,\"byteLength\":72,\"byteOffset\":0},{\"buffer\":0,"
                          "\"byteLength\":72,\"byteOffset\":72}]"),
              std::string::npos);
    float first_x = 0;
    std::memcpy(&first_x, g.bin.data(), 4);
    EXPECT_EQ(first_x, 5.0f);
}

TEST(GltfWalls, CoveredPartsOfEarlierSolidsGo) {
    // Solid 0 (0..3 high) and solid 1 (0..2 high) stand back to back along x = 1, y 0..1.
    const std::vector<solid::Solid> solids = {material("a", "#000000", 1.0), material("b", "#000000", 1.0)};
    const std::vector<Face> faces = {wall(0, 1, 0, 1, 1, 0, 3, {1, 0, 0}), wall(1, 1, 1, 1, 0, 0, 2, {-1, 0, 0})};
    const auto cut = gltf::cut_covered_walls(faces, solids);
    ASSERT_EQ(cut.size(), 2u);
    // The earlier wall keeps only the part above the later solid's top; the later wall is whole.
    EXPECT_EQ(cut[0].solid, 0u);
    EXPECT_EQ(cut[0].rings[0][0][2], 2.0);
    EXPECT_EQ(cut[0].rings[0][2][2], 3.0);
    EXPECT_EQ(cut[1].solid, 1u);
    EXPECT_EQ(cut[1].rings[0][0][2], 0.0);
    EXPECT_EQ(cut[1].rings[0][2][2], 2.0);

    // Half covered sideways: the uncovered stretch comes back as its own piece.
    const std::vector<Face> half = {wall(0, 1, 0, 1, 2, 0, 1, {1, 0, 0}), wall(1, 1, 1, 1, 0, 0, 1, {-1, 0, 0})};
    const auto pieces = gltf::cut_covered_walls(half, solids);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].rings[0][0][1], 1.0);
    EXPECT_EQ(pieces[0].rings[0][1][1], 2.0);

    // Only an opaque coverer cuts: behind a translucent one (or an invisible one) the wall stays.
    for (double opacity : {0.5, 0.999999, 0.0}) {
        const std::vector<solid::Solid> glass = {material("a", "#000000", 1.0), material("b", "#000000", opacity)};
        const auto kept = gltf::cut_covered_walls(faces, glass);
        ASSERT_EQ(kept.size(), opacity > 0.0 ? 2u : 1u) << opacity;
        EXPECT_EQ(kept[0].rings[0][0][2], 0.0) << opacity;
        EXPECT_EQ(kept[0].rings[0][2][2], 3.0) << opacity;
    }

    // Same direction (not facing each other) or a plane apart: nothing is cut.
    const std::vector<Face> apart = {wall(0, 1, 0, 1, 1, 0, 1, {1, 0, 0}), wall(1, 1, 0, 1, 1, 0, 1, {1, 0, 0}),
                                     wall(1, 1.5, 1, 1.5, 0, 0, 1, {-1, 0, 0})};
    EXPECT_EQ(gltf::cut_covered_walls(apart, solids).size(), 3u);
}

TEST(GltfCaps, HolesLeftOpenAndWoundByNormal) {
    // A 4 x 4 square with a 2 x 2 hole: area 12, every vertex one of the rings' own points.
    const std::vector<std::vector<Point3>> rings = {{{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {0, 4, 1}},
                                                    {{1, 1, 1}, {1, 3, 1}, {3, 3, 1}, {3, 1, 1}}};
    for (double nz : {1.0, -1.0}) {
        double area = 0;
        for (const auto& t : gltf::triangles(cap(0, rings, nz))) {
            const double cross =
                (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
            EXPECT_EQ(cross > 0, nz > 0);
            area += std::fabs(cross) / 2;
            for (const auto& p : t) {
                EXPECT_EQ(p[2], 1.0);
                bool known = false;
                for (const auto& r : rings)
                    for (const auto& q : r) known = known || (q[0] == p[0] && q[1] == p[1]);
                EXPECT_TRUE(known);
            }
        }
        EXPECT_DOUBLE_EQ(area, 12.0);
    }
    // Non-finite input gives no triangles and never a non-finite bound.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(gltf::triangles(cap(0, {{{0, 0, 1}, {inf, 0, 1}, {1, 1, 1}}}, 1.0)).empty());
    const Glb g = parse(gltf::emit({wall(0, 0, 0, 1, 0, 0, 1e300, {0, -1, 0})}, {material("a", "#000000", 1.0)}, 1.0));
    EXPECT_EQ(g.json.find("inf"), std::string::npos);
    EXPECT_NE(g.json.find("3.4028234663852886e+38"), std::string::npos);
}

TEST(GltfNumbers, ShortestWithPoint) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {1.0, "1.0"}, {-4.0, "-4.0"}, {0.9, "0.9"}, {128.0 / 255.0, "0.5019607843137255"},
    };
    for (const auto& [v, text] : cases) {
        std::string s;
        gltf::append_json_number(s, v);
        EXPECT_EQ(s, text);
    }
}

}  // namespace
