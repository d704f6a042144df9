#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "drc/checks/box_index.hpp"

using zor_core::drc::checks::BoxIndex;
using zor_core::geo::EdgeBox;

// Whether any box meets a query is what the full query answers, for small boxes, boxes too large
// for the grid, boxes without extent and queries covering more cells than the index holds.
TEST(BoxIndexAny, AgreesWithTheFullQuery) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(-5000.0, 5000.0), small(0.0, 40.0), large(0.0, 8000.0);
    std::vector<EdgeBox> boxes;
    for (int i = 0; i < 2000; ++i) {
        const double x = at(rng), y = at(rng);
        const double w = i % 97 == 0 ? large(rng) : i % 13 == 0 ? 0.0 : small(rng);
        boxes.push_back({x, y, x + w, y + small(rng)});
    }
    const BoxIndex index(boxes, 1.0);
    std::vector<uint32_t> found;
    for (int q = 0; q < 5000; ++q) {
        const double x = at(rng), y = at(rng);
        const double w = q % 50 == 0 ? large(rng) : small(rng);
        const EdgeBox box{x, y, x + w, y + w};
        index.query(box, found);
        EXPECT_EQ(index.any(box), !found.empty()) << q;
    }
    EXPECT_FALSE(BoxIndex({}, 1.0).any({0, 0, 1, 1}));
    EXPECT_FALSE(index.any({1, 1, 0, 0}));  // a query without extent meets nothing
}
