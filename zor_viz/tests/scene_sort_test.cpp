// Face ordering on hand-made projected faces: culling, the depth key, draw orders, coplanar
// faces of different solids, touching outlines and a cycle of constraints.

#include <gtest/gtest.h>

#include <random>

#include "zor_viz/sort.hpp"

namespace {

using namespace zor_viz;
using project::Face2;
using project::Point3;

std::vector<solid::Solid> solids(size_t n) {
    std::vector<solid::Solid> out(n);
    for (size_t i = 0; i < n; ++i) out[i].name = "s" + std::to_string(i);
    return out;
}

// A flat face: the page square [x0, x1] x [y0, y1] whose 3-D points lie in the plane with the given
// normal through the origin shifted by `offset` along it.
Face2 face(size_t solid, double x0, double y0, double x1, double y1, Point3 normal = {0, 0, 1}, double offset = 0,
           double depth = 0) {
    Face2 f;
    f.solid = solid;
    f.rings = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    f.normal = normal;
    for (const auto& p : f.rings[0]) f.points.push_back({p[0], p[1], offset});
    f.facing = 1.0;
    f.depth = depth;
    return f;
}

std::vector<size_t> solids_of(const std::vector<Face2>& faces) {
    std::vector<size_t> out;
    for (const auto& f : faces) out.push_back(f.solid);
    return out;
}

TEST(Sort, CullThresholdAndDepthKey) {
    auto s = solids(3);
    Face2 a = face(0, 0, 0, 1, 1), b = face(1, 0, 0, 1, 1), c = face(2, 0, 0, 1, 1);
    a.facing = 1e-9;  // culled: only strictly above the threshold stays
    b.facing = 2e-9;
    c.facing = -1;
    for (auto mode : {config::SortMode::Depth, config::SortMode::Pairwise}) {
        EXPECT_EQ(solids_of(sort::cull_and_sort_with({a, b, c}, s, mode)), (std::vector<size_t>{1}));
    }
    a.facing = 1;
    a.depth = 0.0;
    b.depth = -0.0;
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({a, b}, s, config::SortMode::Depth)), (std::vector<size_t>{1, 0}));
    // Equal keys: the lower solid first; equal solids keep their order.
    b.depth = 0.0;
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({b, a}, s, config::SortMode::Depth)), (std::vector<size_t>{0, 1}));
    Face2 a2 = a;
    a2.height = 0;
    a2.rings[0][0] = {-5, -5};
    auto same = sort::cull_and_sort_with({a2, a}, s, config::SortMode::Depth);
    EXPECT_EQ(same[0].rings[0][0], (project::Point2{-5, -5}));
    // A lower draw order goes first whatever the depth.
    s[1].draw_order = -1;
    b.depth = 100;
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({a, b}, s, config::SortMode::Pairwise)),
              (std::vector<size_t>{1, 0}));
}

TEST(Sort, CoplanarFacesPaintTheLowerSolidFirst) {
    auto s = solids(6);
    Face2 two = face(2, 0, 0, 2, 2, {0, 0, 1}, 0, 5.0);
    Face2 five = face(5, 1, 1, 3, 3, {0, 0, 1}, 0, 1.0);
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({two, five}, s, config::SortMode::Depth)),
              (std::vector<size_t>{5, 2}));
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({two, five}, s, config::SortMode::Pairwise)),
              (std::vector<size_t>{2, 5}));
}

TEST(Sort, TouchingOutlinesMakeNoConstraint) {
    auto s = solids(6);
    // Share the edge x = 2 only; the depth sort's order stays.
    Face2 five = face(5, 0, 0, 2, 2, {0, 0, 1}, 0, 0.0);
    Face2 two = face(2, 2, 0, 4, 2, {0, 0, 1}, 0, 1.0);
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({two, five}, s, config::SortMode::Pairwise)),
              (std::vector<size_t>{5, 2}));
    EXPECT_EQ(sort::last_pair_stats().candidates, 1u);  // boxes touching at x = 2 are compared
    EXPECT_EQ(sort::last_pair_stats().overlapping, 0u);
    // Section faces (no 3-D points) take part in no constraint.
    Face2 a = five, b = face(2, 1, 1, 3, 3, {0, 0, 1}, 0, 1.0);
    a.points.clear();
    b.points.clear();
    EXPECT_EQ(solids_of(sort::cull_and_sort_with({b, a}, s, config::SortMode::Pairwise)),
              (std::vector<size_t>{5, 2}));
}

TEST(Sort, ACycleBreaksAtTheEarliestFace) {
    auto s = solids(3);
    auto wall = [](size_t solid, Point3 n, std::vector<Point3> pts, double depth) {
        Face2 f;
        f.solid = solid;
        f.rings = {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
        f.normal = n;
        f.points = std::move(pts);
        f.facing = 1;
        f.depth = depth;
        return f;
    };
    // Planes x = 0, y = 0, z = 0: each face lies wholly behind the next one's plane and not the
    // other way round, so 0 before 1, 1 before 2 and 2 before 0.
    Face2 f0 = wall(0, {1, 0, 0}, {{0, -1, 1}, {0, -2, 1}, {0, -2, 2}}, 0);
    Face2 f1 = wall(1, {0, 1, 0}, {{1, 0, -1}, {2, 0, -1}, {2, 0, -2}}, 1);
    Face2 f2 = wall(2, {0, 0, 1}, {{-1, 1, 0}, {-2, 1, 0}, {-2, 2, 0}}, 2);
    auto out = sort::cull_and_sort_with({f0, f1, f2}, s, config::SortMode::Pairwise);
    EXPECT_EQ(sort::last_pair_stats().constraints, 3u);
    EXPECT_EQ(sort::last_pair_stats().cycle_breaks, 1u);
    EXPECT_EQ(solids_of(out), (std::vector<size_t>{0, 1, 2}));
}

TEST(Sort, EveryPairOfMeetingBoxesIsComparedOnce) {
    // Small faces on a jittered grid (many touching exactly), a few spanning everything, and
    // two draw orders: the pairs compared must be exactly those whose closed boxes meet.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(0, 39), jitter(0, 3), kind(0, 19);
    auto s = solids(2);
    s[1].draw_order = 1;
    std::vector<Face2> faces;
    for (int i = 0; i < 1500; ++i) {
        const double x = cell(rng), y = cell(rng);
        const double w = 1 + jitter(rng), h = 1 + jitter(rng);
        Face2 f = kind(rng) == 0 ? face(0, -5, -5, 50, 45) : face(i % 2, x, y, x + w, y + h);
        f.depth = i;
        faces.push_back(std::move(f));
    }
    size_t expected = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        for (size_t j = i + 1; j < faces.size(); ++j) {
            const auto& a = faces[i].rings[0];
            const auto& b = faces[j].rings[0];
            const bool meet = !(b[0][0] > a[1][0] || a[0][0] > b[1][0] || b[0][1] > a[2][1] || a[0][1] > b[2][1]);
            if (meet && s[faces[i].solid].draw_order == s[faces[j].solid].draw_order) ++expected;
        }
    }
    sort::cull_and_sort_with(faces, s, config::SortMode::Pairwise);
    EXPECT_EQ(sort::last_pair_stats().candidates, expected);
}

}  // namespace
