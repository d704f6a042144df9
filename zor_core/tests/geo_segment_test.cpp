#include <gtest/gtest.h>

#include <vector>

#include "zor_core/geo/segment.hpp"

using namespace zor_core::geo;
using namespace zor_core::geo::segment;

namespace {
constexpr int32_t MAX = 2147483647;
constexpr int32_t MIN = -2147483647 - 1;
}  // namespace

TEST(SegmentTouchOrCross, Cases) {
    struct Case {
        const char* name;
        Vertex p1, p2, q1, q2;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"proper crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
        {"shared end point", {0, 0}, {10, 0}, {10, 0}, {20, 5}, true},
        {"collinear overlap", {0, 0}, {10, 0}, {5, 0}, {15, 0}, true},
        {"collinear apart", {0, 0}, {10, 0}, {11, 0}, {20, 0}, false},
        {"T short of the line", {0, 0}, {10, 0}, {5, 1}, {5, 5}, false},
        {"T touching the line", {0, 0}, {10, 0}, {5, 0}, {5, 5}, true},
        {"degenerate point on segment", {5, 0}, {5, 0}, {0, 0}, {10, 0}, true},
        {"degenerate point off segment", {5, 1}, {5, 1}, {0, 0}, {10, 0}, false},
        // Products of full 32-bit differences need more than 64 bits.
        {"extremes crossing", {MIN, MIN}, {MAX, MAX}, {MIN, MAX}, {MAX, MIN}, true},
        {"extremes parallel", {MIN, MIN}, {MAX, MAX - 1}, {MIN, MIN + 1}, {MAX, MAX}, false},
        {"extremes end on segment", {MIN, MIN}, {MAX, MAX}, {0, 0}, {MIN, MAX}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segments_touch_or_cross(c.p1, c.p2, c.q1, c.q2), c.expected);
        EXPECT_EQ(segments_touch_or_cross(c.q1, c.q2, c.p1, c.p2), c.expected);
    }
}

TEST(SegmentDistance, PointAgainstSegment) {
    struct Case {
        Vertex p, a, b;
        __int128 t;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{5, 3}, {0, 0}, {10, 0}, 9, false},
        {{5, 3}, {0, 0}, {10, 0}, 10, true},
        {{-3, 4}, {0, 0}, {10, 0}, 25, false},  // nearest point is the end (0, 0)
        {{-3, 4}, {0, 0}, {10, 0}, 26, true},
        {{13, 4}, {0, 0}, {10, 0}, 26, true},
        {{5, 0}, {0, 0}, {10, 0}, 0, false},  // t <= 0 never holds
        {{5, 0}, {0, 0}, {10, 0}, -1, false},
        {{3, 4}, {7, 7}, {7, 7}, 26, true},  // zero-length segment
        {{3, 4}, {7, 7}, {7, 7}, 25, false},
    };
    for (const Case& c : cases) EXPECT_EQ(point_seg_dist_sq_lt(c.p, c.a, c.b, c.t), c.expected);
}

TEST(SegmentDistance, InteriorFootAtThe32BitExtremes) {
    // The foot lies inside a segment spanning the whole range: c² and t·L leave 128 bits.
    Vertex a{MIN, MIN}, b{MAX, MAX};
    Vertex p{MIN, MAX};
    // The true squared distance is (2^32 - 1)² / 2 ≈ 9.2e18.
    __int128 d2 = (__int128(4294967295) * 4294967295) / 2;
    EXPECT_FALSE(point_seg_dist_sq_lt(p, a, b, d2));
    EXPECT_TRUE(point_seg_dist_sq_lt(p, a, b, d2 + 2));
    // A huge threshold makes t·L overflow while c² fits: always closer.
    __int128 huge = __int128(1) << 100;
    EXPECT_TRUE(point_seg_dist_sq_lt({0, 1}, a, b, huge));
    // (0, 2) lies at squared distance exactly 2 from the diagonal.
    EXPECT_FALSE(point_seg_dist_sq_lt({0, 2}, a, b, 2));
    EXPECT_TRUE(point_seg_dist_sq_lt({0, 2}, a, b, 3));
}

TEST(SegmentDistance, SegmentAgainstSegment) {
    EXPECT_FALSE(seg_seg_dist_sq_lt({0, 0}, {10, 0}, {0, 2}, {10, 2}, 4));
    EXPECT_TRUE(seg_seg_dist_sq_lt({0, 0}, {10, 0}, {0, 2}, {10, 2}, 5));
    EXPECT_TRUE(seg_seg_dist_sq_lt({0, 0}, {10, 10}, {0, 10}, {10, 0}, 1));
    EXPECT_FALSE(seg_seg_dist_sq_lt({0, 0}, {10, 10}, {0, 10}, {10, 0}, 0));
    // Nearest points at the ends of both segments.
    EXPECT_FALSE(seg_seg_dist_sq_lt({0, 0}, {10, 0}, {13, 4}, {20, 4}, 25));
    EXPECT_TRUE(seg_seg_dist_sq_lt({0, 0}, {10, 0}, {13, 4}, {20, 4}, 26));
}
