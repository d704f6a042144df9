#include <gtest/gtest.h>

#include <vector>

#include "zor_core/library/shape_store.hpp"

namespace geo = zor_core::geo;
using geo::Shape;
using zor_core::library::ShapeStore;

namespace {

Shape rect(int i) { return Shape(geo::Rectangle({i, i}, {i + 2, i + 1})); }
Shape poly(int i) { return Shape(geo::Polygon(std::vector<geo::Vertex>{{i, 0}, {i + 4, 0}, {i, 3}})); }
Shape path(int i) { return Shape(geo::Path(std::vector<geo::Vertex>{{0, i}, {9, i}}, 2, geo::EndStyle::Square)); }

std::vector<Shape> listed(const ShapeStore& s) { return {s.begin(), s.end()}; }

}  // namespace

// Kinds live in separate arrays; every way of reading must still give the order of adding.
TEST(ShapeStore, KeepsTheOrderOfAddingAcrossKinds) {
    const std::vector<std::vector<Shape>> cases = {
        {},
        {rect(1), rect(2), rect(3)},
        {poly(1), path(2)},
        {rect(1), poly(2), rect(3), rect(4), path(5), poly(6), rect(7)},
        {poly(1), rect(2), poly(3)},
        // A reversed rectangle keeps its corners as given.
        {Shape(geo::Rectangle({5, 5}, {0, 0})), poly(0)},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& want = cases[k];
        ShapeStore s;
        for (const auto& shape : want) s.push_back(shape);
        EXPECT_EQ(s.size(), want.size()) << k;
        EXPECT_EQ(listed(s), want) << k;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(s[i], want[i]) << k << " " << i;
            EXPECT_EQ(s[i].aabb(), want[i].aabb()) << k << " " << i;
        }
        // Split anywhere and joined back together: the same store.
        for (size_t cut = 0; cut <= want.size(); ++cut) {
            ShapeStore head, tail, joined;
            for (size_t i = 0; i < want.size(); ++i) (i < cut ? head : tail).push_back(want[i]);
            if (cut % 2) joined.reserve(want.size(), want.size());  // with room reserved, and without
            ShapeStore* parts[2] = {&head, &tail};
            joined.append_parts(parts, [](size_t count, auto&& fn) {
                for (size_t i = 0; i < count; ++i) fn(i);
            });
            EXPECT_EQ(listed(joined), want) << k << " cut " << cut;
            EXPECT_TRUE(joined == s) << k << " cut " << cut;
            EXPECT_TRUE(head.empty() && tail.empty());
        }
        // In three parts at once, onto a store that already holds a shape.
        for (size_t cut = 0; cut <= want.size(); ++cut) {
            ShapeStore parts[3], joined;
            joined.push_back(poly(99));
            for (size_t i = 0; i < want.size(); ++i) parts[i < cut ? 0 : i % 2 + 1].push_back(want[i]);
            // The parts cover the list in order only when the tail is split evenly: rebuild the
            // expectation from the parts themselves.
            std::vector<Shape> expect{poly(99)};
            for (const auto& p : parts) {
                for (const auto& shape : p) expect.push_back(shape);
            }
            ShapeStore* ptrs[3] = {&parts[0], &parts[1], &parts[2]};
            joined.append_parts(ptrs, [](size_t count, auto&& fn) {
                for (size_t i = count; i-- > 0;) fn(i);  // in any order
            });
            EXPECT_EQ(listed(joined), expect) << k << " cut " << cut;
            for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(joined[i], expect[i]) << k << " " << i;
            EXPECT_TRUE(parts[0].empty() && parts[1].empty() && parts[2].empty());
        }
    }
    // The same shapes interleaved differently are different stores.
    ShapeStore a, b;
    for (const auto& shape : {rect(1), poly(2)}) a.push_back(shape);
    for (const auto& shape : {poly(2), rect(1)}) b.push_back(shape);
    EXPECT_FALSE(a == b);
}
