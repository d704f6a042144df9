#include <gtest/gtest.h>

#include "drc_test_util.hpp"
#include "zor_core/legalize/config.hpp"

using namespace drc_test;
using zor_core::legalize::config::check_grid;
using zor_core::legalize::config::LegalizeConfig;
using zor_core::legalize::error::NotPow2Grid;
using zor_core::legalize::error::ZeroGrid;

namespace {
const LayerId L1{1, 0};
const LayerId L2{2, 0};
}  // namespace

TEST(LegalizeConfig, GridRuleTable) {
    struct Case {
        uint32_t value, grid;
        bool ok;
        uint32_t snapped;
    };
    const Case cases[] = {
        {8, 2, true, 0},   {6, 2, false, 4},  {1, 2, false, 2},  {2, 2, true, 0},
        {40, 5, true, 0},  {30, 5, false, 20}, {4, 5, false, 5}, {24, 10, false, 20},
        {0, 0, false, 0},  {0xFFFFFFFFu, 1, false, 0x80000000u},
    };
    for (const Case& c : cases) {
        auto r = LegalizeConfig::create(c.value, c.grid);
        ASSERT_EQ(r.has_value(), c.ok) << c.value << " on " << c.grid;
        if (c.ok) {
            EXPECT_EQ(r->step_size, c.value);
            EXPECT_EQ(r->grid_size, c.grid);
            EXPECT_EQ(r->max_iterations, 200u);
            EXPECT_FALSE(r->min_width || r->min_notch || r->min_explode_size || r->outward);
            continue;
        }
        const auto* e = std::get_if<NotPow2Grid>(&r.error().v);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->snapped, c.snapped) << c.value << " on " << c.grid;
    }
}

TEST(LegalizeConfig, MessageAndHelpOfARejectedStep) {
    auto r = LegalizeConfig::create(6, 2);
    ASSERT_FALSE(r);
    const auto& e = std::get<NotPow2Grid>(r.error().v);
    EXPECT_EQ(e.ex1, 4u);
    EXPECT_EQ(e.ex2, 8u);
    EXPECT_EQ(e.ex3, 16u);
    EXPECT_EQ(r.error().message(), "step_size must be grid_size * 2^n (grid_size=2), got 6 — nearest valid value is 4");
    EXPECT_EQ(*r.error().help(), "Valid sizes for grid_size=2: 2, 4, 8, 16, …");
    EXPECT_EQ(r.error().code(), "legalize::not_pow2_grid");

    auto ex = LegalizeConfig::create(16, 4)->with_min_explode_size(12);
    ASSERT_FALSE(ex);
    EXPECT_EQ(std::get<NotPow2Grid>(ex.error().v).param, "min_explode_size");
    EXPECT_EQ(std::get<NotPow2Grid>(ex.error().v).snapped, 8u);
    EXPECT_EQ(LegalizeConfig::create(16, 4)->with_min_explode_size(8)->explode_size(), 8u);
}

TEST(LegalizeConfig, GridZeroIsRefusedBeforeAnyDivision) {
    auto r = LegalizeConfig::create(16, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<ZeroGrid>(r.error().v));
    EXPECT_EQ(r.error().code(), "legalize::zero_grid");
    EXPECT_FALSE(check_grid("min_explode_size", 8, 0));

    Technology t = tech_with({intra("w", RuleKind::min_width(100), L1)});
    t.drc_grid_dbu = 0;
    auto f = LegalizeConfig::from_technology(t, L1);
    ASSERT_FALSE(f);
    EXPECT_TRUE(std::holds_alternative<ZeroGrid>(f.error().v));
}

TEST(LegalizeConfig, FromTechnologySnapsTheStepWithAWarning) {
    struct Case {
        uint32_t width;
        uint32_t step;
        const char* warning;
    };
    const Case cases[] = {
        {100, 64,
         "[legalize] warning: step_size=100 is not grid_size*2^n (grid_size=1), snapped to 64. Quadtree "
         "subdivision requires sizes of the form grid_size*2^n so that repeated halving stays grid-aligned.\n"},
        {128, 128, ""},
        {0, 1,
         "[legalize] warning: step_size=0 is not grid_size*2^n (grid_size=1), snapped to 1. Quadtree "
         "subdivision requires sizes of the form grid_size*2^n so that repeated halving stays grid-aligned.\n"},
    };
    for (const Case& c : cases) {
        Technology t = tech_with({intra("w", RuleKind::min_width(c.width), L1)});
        t.drc_grid_dbu = 1;
        WarningCapture w;
        auto cfg = LegalizeConfig::from_technology(t, L1);
        ASSERT_TRUE(cfg);
        EXPECT_EQ(cfg->step_size, c.step);
        EXPECT_EQ(cfg->min_width, c.width);
        EXPECT_EQ(w.text(), c.warning);
    }
}

TEST(LegalizeConfig, FromTechnologyPicksTheFirstEnabledRuleNamingTheLayer) {
    Technology t = tech_with({
        intra("off", RuleKind::min_width(32), L1),
        rule("inter", RuleKind::min_width(64), RuleScope::inter(L2, L1)),
        intra("w2", RuleKind::min_width(16), L1),
        rule("inter-space", RuleKind::min_spacing(10), RuleScope::inter(L1, L2)),
        intra("space", RuleKind::min_spacing(60), L1),
    });
    t.drc_grid_dbu = 4;
    ASSERT_TRUE(t.disable_rule("off"));
    auto cfg = LegalizeConfig::from_technology(t, L1);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->min_width, 64u);  // the inter-layer rule names L1 as its second layer
    EXPECT_EQ(cfg->step_size, 64u);
    EXPECT_EQ(cfg->grid_size, 4u);
    EXPECT_EQ(cfg->min_notch, 60u);  // not the inter-layer spacing
    EXPECT_FALSE(cfg->min_explode_size);

    // A notch rule wins over spacing; without width rules the step is the grid.
    Technology n = tech_with({intra("space", RuleKind::min_spacing(60), L2), intra("notch", RuleKind::min_notch(30), L2)});
    n.drc_grid_dbu = 2;
    auto c2 = LegalizeConfig::from_technology(n, L2);
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->min_notch, 30u);
    EXPECT_EQ(c2->step_size, 2u);
    EXPECT_FALSE(c2->min_width);
}

TEST(LegalizeConfig, EveryHelpNamesOnlySettingsACallerCanChange) {
    // A Python configuration sets step_size, grid_size, min_width, min_notch, outward and
    // min_explode_size; the iteration limit is fixed at 200, and a technology's grid comes from its
    // file. No help may send the caller to anything else.
    namespace le = zor_core::legalize::error;
    const std::vector<le::LegalizeError> errors{
        le::LegalizeConfigError(NotPow2Grid{"step_size", 6, 2, 4, 4, 8, 16}),
        le::LegalizeConfigError(NotPow2Grid{"min_explode_size", 12, 4, 8, 8, 16, 32}),
        le::LegalizeConfigError(le::MinWidthZero{}),
        le::LegalizeConfigError(ZeroGrid{"step_size", 16}),
        le::LegalizeConfigError(ZeroGrid{"drc_grid_dbu", 0}),
        le::NonOctilinearEdge{0, 0, 2, 1},
        le::TooManyCells{1u << 30, 1u << 22, "step_size", 1},
        le::TooManyCells{1u << 30, 1u << 22, "min_explode_size", 1},
        le::TooManyEdgePairs{1u << 24, "min_width", 1500000},
        le::TooManyEdgePairs{1u << 24, "min_notch", 1000000},
        le::TooMuchWork{202000000, 201326592, "width repair", "min_width", 200},
        le::TooMuchWork{202000000, 201326592, "notch check", "min_notch", 150},
        le::TooMuchWork{202000000, 201326592, "quadtree walk", "step_size", 16},
    };
    const std::vector<std::string> fixed{"max_iterations", "drc_grid_dbu"};
    for (const auto& e : errors) {
        const auto help = e.help();
        ASSERT_TRUE(help) << e.debug();
        for (const std::string& name : fixed) EXPECT_EQ(help->find(name), std::string::npos) << *help;
    }
}
