// What a legalization call charges for its checks: the edges a check's sweep indexes are work even
// where the check tests few pairs and finds nothing (a notch fill runs dozens of checks over an
// outline of a few hundred thousand vertices, each testing about one pair an edge).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legalize/call_work.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/legalize/config.hpp"

using namespace zor_core;
namespace ep = drc::checks::edge_pair;
namespace call_work = legalize::call_work;

namespace {

geo::Polygon circle(int n, double r) {
    std::vector<geo::Vertex> v;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * i / n;
        v.push_back({int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))});
    }
    return geo::Polygon(std::move(v));
}

}  // namespace

TEST(CallWork, ACheckChargesEveryEdgeItsSweepIndexes) {
    constexpr int n = 20000;
    const std::vector<geo::Polygon> ring{circle(n, 1e6)};
    const drc::checks::EdgePairOptions opts{90.0, 1.0, true};
    struct Check {
        const char* name;
        const char* param;
        void (*run)(const std::vector<geo::Polygon>&, const drc::checks::EdgePairOptions&, ep::PairBudget*);
    };
    const Check checks[] = {
        {"notch", "min_notch",
         [](const std::vector<geo::Polygon>& r, const drc::checks::EdgePairOptions& o, ep::PairBudget* b) {
             ep::check_external_spacing_multi(r, o, b);
         }},
        {"width", "min_width",
         [](const std::vector<geo::Polygon>& r, const drc::checks::EdgePairOptions& o, ep::PairBudget* b) {
             ep::check_internal_width(r, o, b);
         }},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        const call_work::CallScope call;
        ep::PairBudget budget = call_work::check_budget();
        c.run(ring, opts, &budget);
        ASSERT_FALSE(budget.spent());
        // Few pairs and nothing found: the pairs alone would charge about one unit an edge.
        EXPECT_LE(budget.pairs, uint64_t(2 * n));
        EXPECT_EQ(budget.ribbons, 0u);
        ASSERT_FALSE(call_work::charge(budget, 0, c.param, 1));
        // At least 8 units an edge are spent: a stage of all but 8·n units of the budget is then
        // past it.
        const auto refused =
            call_work::charge_stage(legalize::config::kMaxCallWork - 8 * uint64_t(n) + 1, "merge", "step_size", 1);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(std::holds_alternative<legalize::error::TooMuchWork>(refused->v));
    }
}
