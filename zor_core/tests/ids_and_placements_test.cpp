// Layer and cell keys, the eight orientations and the composition of placements.
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "zor_core/geo/transform.hpp"
#include "zor_core/library/cell_id.hpp"
#include "zor_core/library/instance.hpp"
#include "zor_core/library/layer.hpp"

using namespace zor_core::library;
using zor_core::geo::transform_vertex;
using zor_core::geo::Vertex;

namespace {

// int32 limits for the wrapping checks below.
constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t MIN = std::numeric_limits<int32_t>::min();

// A CellId prints its number or Detached, and a LayerId prints both fields up to 65535.
TEST(Ids, DebugForms) {
    EXPECT_EQ((LayerId{5, 0}.debug()), "LayerId { layer: 5, datatype: 0 }");
    EXPECT_EQ((LayerId{65535, 65535}.debug()), "LayerId { layer: 65535, datatype: 65535 }");
    EXPECT_EQ(CellId::of(7).debug(), "Id(7)");
    EXPECT_EQ(CellId::of(4294967295u).debug(), "Id(4294967295)");
    EXPECT_EQ(CellId::detached().debug(), "Detached");
}

// The detached id is a key of its own, distinct from id 0 under equality and in a hash set. Layer
// keys are ordered pairs, so {1, 0} and {0, 1} differ.
TEST(Ids, DetachedAndIdZeroAreDifferentKeys) {
    EXPECT_NE(CellId::detached(), CellId::of(0));
    std::unordered_set<CellId> cells{CellId::detached(), CellId::of(0), CellId::of(0)};
    EXPECT_EQ(cells.size(), 2u);
    std::unordered_set<LayerId> layers{{1, 0}, {0, 1}, {1, 0}};
    EXPECT_EQ(layers.size(), 2u);
}

// Each row gives an orientation's image of (3, 5). R90 maps (x, y) to (-y, x) and MX maps it to
// (x, -y), and the mirrored rows rotate after mirroring: MX90 turns (3, -5) into (5, 3). Every
// orientation survives the u8 round trip, and 8 yields no orientation.
TEST(Orientation, PointMapsFollowTheTable) {
    const Vertex p{3, 5};
    struct Row {
        Orientation o;
        Vertex image;
        const char* name;
    } rows[] = {
        {Orientation::R0, {3, 5}, "R0"},      {Orientation::R90, {-5, 3}, "R90"},
        {Orientation::R180, {-3, -5}, "R180"}, {Orientation::R270, {5, -3}, "R270"},
        {Orientation::MX, {3, -5}, "MX"},      {Orientation::MX90, {5, 3}, "MX90"},
        {Orientation::MX180, {-3, 5}, "MX180"}, {Orientation::MX270, {-5, -3}, "MX270"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(map_point(r.o, p), r.image) << r.name;
        EXPECT_EQ(orientation_name(r.o), r.name);
        EXPECT_EQ(orientation_from_u8(static_cast<uint8_t>(r.o)), r.o);
    }
    EXPECT_FALSE(orientation_from_u8(8).has_value());
}

// Negating MIN wraps to MIN, so R180 and MX leave a MIN coordinate unchanged, and translating MAX
// by 1 wraps to MIN.
TEST(Orientation, NegationWrapsAtTheMinimum) {
    EXPECT_EQ(map_point(Orientation::R180, {MIN, MAX}), (Vertex{MIN, -MAX}));
    EXPECT_EQ(map_point(Orientation::MX, {0, MIN}), (Vertex{0, MIN}));
    EXPECT_EQ(transform_vertex({MAX, 0}, {{1, 0}, Orientation::R0}), (Vertex{MIN, 0}));
}

// compose(a, b) applies b first and then a. So R90 after MX is MX90, and MX after R90 is MX270.
TEST(Orientation, NamedCompositions) {
    EXPECT_EQ(compose(Orientation::R90, Orientation::R90), Orientation::R180);
    EXPECT_EQ(compose(Orientation::R90, Orientation::MX), Orientation::MX90);
    EXPECT_EQ(compose(Orientation::MX, Orientation::R90), Orientation::MX270);
    for (Orientation o : kAllOrientations) {
        EXPECT_EQ(compose(o, Orientation::R0), o);
        EXPECT_EQ(compose(Orientation::R0, o), o);
    }
}

// All 64 pairs are checked on four probes, including both unit vectors, which fixes the linear map
// completely.
TEST(Orientation, AllSixtyFourCompositionsAgreeWithComposedPointMaps) {
    const Vertex probes[] = {{1, 0}, {0, 1}, {3, -7}, {-11, 13}};
    for (Orientation a : kAllOrientations) {
        for (Orientation b : kAllOrientations) {
            const Orientation ab = compose(a, b);
            for (Vertex p : probes) {
                EXPECT_EQ(map_point(ab, p), map_point(a, map_point(b, p)))
                    << orientation_name(a) << " after " << orientation_name(b);
            }
        }
    }
}

// parent + child applies the child first, then the parent. The child offset (10, 0) is rotated by
// R90 to (0, 10) and added to (100, 0); then (1, 0) maps to (0, 1) + (100, 10) = (100, 11).
TEST(Translate, ComposesParentAfterChild) {
    const Translate parent{{100, 0}, Orientation::R90};
    const Translate child{{10, 0}, Orientation::R0};
    const Translate both = parent + child;
    EXPECT_EQ(both, (Translate{{100, 10}, Orientation::R90}));
    EXPECT_EQ(both.apply({1, 0}), (Vertex{100, 11}));
    EXPECT_EQ(Translate::identity(), (Translate{{0, 0}, Orientation::R0}));
    EXPECT_EQ(both.debug(), "Translate { offset: Vertex { x: 100, y: 10 }, orientation: R90 }");

    const Vertex probes[] = {{0, 0}, {7, -3}, {-250, 41}};
    for (Orientation po : kAllOrientations) {
        for (Orientation co : kAllOrientations) {
            const Translate p{{-17, 29}, po}, c{{5, 8}, co};
            for (Vertex v : probes) {
                EXPECT_EQ(transform_vertex(v, p + c), transform_vertex(transform_vertex(v, c), p));
            }
        }
    }
}

// Offsets add with wraparound: MAX + 1 is MIN and MAX + 2 is MIN + 1, while R180 leaves the MIN
// offset at MIN.
TEST(Translate, OffsetsWrapInsteadOfOverflowing) {
    const Translate parent{{MAX, MAX}, Orientation::R0};
    const Translate child{{1, 2}, Orientation::R0};
    EXPECT_EQ((parent + child).offset, (Vertex{MIN, MIN + 1}));
    EXPECT_EQ((Translate{{0, 0}, Orientation::R180} + Translate{{MIN, 0}, Orientation::R0}).offset,
              (Vertex{MIN, 0}));
}

}  // namespace
