/*
 * Tests the overlap grouping. group_by_overlap must put polygons joined by any chain of overlaps
 * into one group of indices, with groups and indices in the order each case lists.
 * select_largest_per_group must pick one index per group by area, with ties going to the smaller
 * index, and must throw InvariantFailure on an empty group.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zor_core/drc/grouping.hpp"
#include "zor_core/errors/convention.hpp"

using namespace zor_core::geo;
using namespace zor_core::drc::grouping;

namespace {

// Axis-aligned square with its lower-left corner at (x, y) and side s.
PolygonF64 sq(double x, double y, double s) { return PolygonF64({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}); }

}  // namespace

TEST(Grouping, GroupsTable) {
    struct Case {
        const char* name;
        std::vector<PolygonF64> polys;
        std::vector<std::vector<size_t>> groups;
    };
    // In the chain case each square overlaps only the next one, by 2 units, yet all four still
    // form one group.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"first and third overlap", {sq(0, 0, 10), sq(100, 0, 10), sq(5, 5, 10)}, {{0, 2}, {1}}},
        {"chain is one group", {sq(0, 0, 10), sq(8, 0, 10), sq(16, 0, 10), sq(24, 0, 10)}, {{0, 1, 2, 3}}},
        {"apart", {sq(0, 0, 1), sq(10, 0, 1)}, {{0}, {1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group_by_overlap(c.polys), c.groups);
    }
}

TEST(Grouping, LargestPerGroup) {
    const std::vector<PolygonF64> polys = {sq(0, 0, 1), sq(0, 0, 5), sq(0, 0, 2), sq(50, 0, 3), sq(60, 0, 4),
                                           sq(55, 0, 4)};
    // The first group has areas 1, 25 and 4, so index 1 wins. The second has areas 9, 16 and 16,
    // so index 4 beats 5 on the tie.
    EXPECT_EQ(select_largest_per_group({{0, 1, 2}, {3, 4, 5}}, polys), (std::vector<size_t>{1, 4}));
    // Equal areas: the smaller index wins.
    EXPECT_EQ(select_largest_per_group({{5, 3, 4}}, {sq(0, 0, 1), sq(0, 0, 1), sq(0, 0, 1), sq(0, 0, 2), sq(0, 0, 2),
                                                     sq(0, 0, 2)}),
              (std::vector<size_t>{3}));
}

TEST(Grouping, EmptyGroupIsBrokenInvariant) {
    try {
        // One group holding no indices, passed together with no polygons.
        select_largest_per_group({{}}, {});
        FAIL() << "no invariant failure";
    } catch (const zor_core::errors::InvariantFailure& f) {
        EXPECT_NE(f.message.find("group_by_overlap produced an empty group"), std::string::npos) << f.message;
    }
}
