// The shared ring facts: the doubled signed area is exact at the ends of the 32-bit range, a
// ring is a rectangle only as four axis-parallel corners of positive area, and point keys are
// distinct for distinct points (negative coordinates included).

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zor_core/geo/ring.hpp"
#include "zor_core/numeric.hpp"

using namespace zor_core::geo;
using zor_core::numeric::I32_MAX;
using zor_core::numeric::I32_MIN;
using Ring = std::vector<Vertex>;

TEST(RingArea, ExactSignedAndOrientationAware) {
    const Ring ccw{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    EXPECT_EQ(doubled_signed_area(ccw), 24);
    EXPECT_EQ(doubled_signed_area(Ring(ccw.rbegin(), ccw.rend())), -24);
    EXPECT_EQ(doubled_signed_area(Ring{}), 0);
    EXPECT_EQ(doubled_signed_area(Ring{{0, 0}, {5, 5}, {0, 0}, {5, 5}}), 0);
    // The full range: 2 * (2^32 - 1)^2 needs more than 64 bits.
    const Ring huge{{I32_MIN, I32_MIN}, {I32_MAX, I32_MIN}, {I32_MAX, I32_MAX}, {I32_MIN, I32_MAX}};
    const __int128 side = __int128(I32_MAX) - I32_MIN;
    EXPECT_TRUE(doubled_signed_area(huge) == 2 * side * side);
}

TEST(RingRectangle, FourAxisParallelCornersOfPositiveArea) {
    const AABB box{{0, 0}, {4, 3}};
    struct Case {
        const char* what;
        Ring ring;
        std::optional<AABB> want;
    } cases[] = {
        {"counter-clockwise, horizontal first", {{0, 0}, {4, 0}, {4, 3}, {0, 3}}, box},
        {"clockwise, vertical first", {{0, 0}, {0, 3}, {4, 3}, {4, 0}}, box},
        {"starting at another corner", {{4, 3}, {0, 3}, {0, 0}, {4, 0}}, box},
        {"zero width", {{0, 0}, {0, 0}, {0, 3}, {0, 3}}, std::nullopt},
        {"not axis-parallel", {{0, 0}, {4, 1}, {4, 3}, {0, 3}}, std::nullopt},
        {"bow tie", {{0, 0}, {4, 3}, {4, 0}, {0, 3}}, std::nullopt},
        {"three corners", {{0, 0}, {4, 0}, {4, 3}}, std::nullopt},
        {"five corners", {{0, 0}, {2, 0}, {4, 0}, {4, 3}, {0, 3}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AABB> got = rectangle_of_ring(c.ring);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) {
            EXPECT_TRUE(got->min == c.want->min && got->max == c.want->max) << c.what;
        }
    }
}

TEST(PointKey, DistinctPointsDistinctKeys) {
    const Vertex points[] = {{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}, {I32_MIN, I32_MAX}, {I32_MAX, I32_MIN}};
    for (const Vertex& a : points) {
        for (const Vertex& b : points) EXPECT_EQ(point_key(a) == point_key(b), a == b);
    }
}
