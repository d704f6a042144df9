// The cut the width repair takes for one ribbon of the width check: what goes for edges facing
// each other head-on, for an axis edge against a diagonal one, and when there is no cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "legalize/cut.hpp"

using zor_core::geo::PolygonF64;
using zor_core::geo::Vector2;
using zor_core::legalize::cut::cut_of_ribbon;

namespace {

// The cut's corners, rounded and sorted, so that the start and the direction of its ring do not
// matter.
std::vector<std::pair<long, long>> corners(const PolygonF64& p) {
    std::vector<std::pair<long, long>> out;
    for (const Vector2& v : p.vertices()) out.emplace_back(std::lround(v.x), std::lround(v.y));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(LegalizeCut, EachRibbonGivesItsCutOrNone) {
    struct Case {
        const char* name;
        std::vector<Vector2> ribbon;  // near part of one edge, then of the other
        std::optional<std::vector<std::pair<long, long>>> cut;
    };
    const std::vector<Case> cases{
        // A bottom edge running east and a top edge running west 50 above: the material between
        // them goes across the stretch where both face each other (x 0 to 60), not beyond.
        {"opposite edges", {{0, 0}, {100, 0}, {60, 50}, {-20, 50}}, {{{0, 0}, {0, 50}, {60, 0}, {60, 50}}}},
        // Opposite edges with no common stretch (only the end of one comes near the other).
        {"opposite, no common stretch", {{0, 0}, {10, 0}, {60, 50}, {30, 50}}, std::nullopt},
        // A square end running south beside a diagonal step of the wire's side: the step is
        // flattened along the east, through its highest point.
        {"axis end against a diagonal step", {{0, 150}, {0, 0}, {50, 0}, {70, 20}},
         {{{0, 0}, {0, 20}, {70, 0}, {70, 20}}}},
        // A long diagonal edge against a short square step: the step is turned to the direction
        // square to the diagonal, through its point farthest into the material (y = x), across
        // the ribbon.
        {"diagonal edge against an axis step", {{100, 0}, {0, 100}, {10, 10}, {20, 10}},
         {{{10, 10}, {50, 50}, {60, -40}, {100, 0}}}},
        // Edges 90° apart never face each other; a slope the merge never makes has no cut.
        {"not octilinear", {{0, 0}, {100, 30}, {60, 50}, {-20, 50}}, std::nullopt},
        {"a degenerate near part", {{0, 0}, {100, 0}, {60, 50}, {60, 50}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto cut = cut_of_ribbon(PolygonF64(c.ribbon));
        ASSERT_EQ(cut.has_value(), c.cut.has_value()) << c.name;
        if (!cut) continue;
        EXPECT_EQ(corners(*cut), *c.cut) << c.name;
        EXPECT_GT(cut->signed_area(), 0.0) << c.name << ": the cut runs counter-clockwise";
    }
}
