// The rule-threshold queries of the technology: only enabled rules of the asked kind count, the
// largest wins, and each query matches its own scopes (the library's keep-out growth uses the
// same answer as the bindings).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zor_core/drc/rules.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/tech/technology.hpp"

namespace {

using namespace zor_core;
using drc::rules::DRCRule;
using drc::rules::RuleKind;
using drc::rules::RuleScope;
using drc::rules::Severity;
using library::LayerId;
using project::technology::Technology;

constexpr LayerId A{1, 0};
constexpr LayerId B{2, 0};
constexpr LayerId C{3, 0};

void add(Technology& t, std::string name, RuleKind kind, RuleScope scope) {
    ASSERT_TRUE(t.add_rule(*DRCRule::create(std::move(name), kind, scope, Severity::Error)));
}

// The fixture has two width rules on A with the larger one disabled, spacing rules of intra,
// mixed-inter and same-layer-inter scope, and one directed enclosure. Each query below picks out a
// subset of these.
Technology fixture() {
    Technology t;
    add(t, "w.a", RuleKind::min_width(100), RuleScope::intra(A));
    add(t, "w.a.big", RuleKind::min_width(300), RuleScope::intra(A));
    add(t, "s.a", RuleKind::min_spacing(50), RuleScope::intra(A));
    add(t, "s.ab", RuleKind::min_spacing(70), RuleScope::inter(B, A));
    add(t, "s.cc", RuleKind::min_spacing(90), RuleScope::inter(C, C));
    add(t, "e.ab", RuleKind::min_enclosure(20), RuleScope::inter(A, B));
    // A function returning a value cannot use ASSERT, so a failed disable is reported and the
    // fixture is still returned.
    EXPECT_TRUE(t.disable_rule("w.a.big"));
    return t;
}

TEST(RuleQuery, LargestEnabledThresholdPerQuery) {
    const Technology t = fixture();
    // An empty optional means no enabled rule of that kind matched the query.
    const std::optional<uint32_t> none;
    struct Case {
        const char* what;
        std::optional<uint32_t> got, want;
    } cases[] = {
        {"disabled rule ignored", t.min_width(A), 100},
        {"no width rule", t.min_width(B), none},
        {"intra spacing", t.min_spacing(A, A), 50},
        {"inter spacing, either order", t.min_spacing(A, B), 70},
        {"inter spacing, reversed", t.min_spacing(B, A), 70},
        {"inter rule on one layer counts as its own spacing", t.min_spacing(C, C), 90},
        {"inter rule does not count as intra of one side", t.min_spacing(B, B), none},
        {"enclosure is directed", t.min_enclosure(A, B), 20},
        {"enclosure reversed", t.min_enclosure(B, A), none},
        {"any spacing naming A", t.largest_threshold(RuleKind::Tag::MinSpacing, A), 70},
        {"kind without rules", t.largest_threshold(RuleKind::Tag::MinArea, A), none},
    };
    // largest_threshold ignores scope shape, so for A it sees s.a (50) and s.ab (70) and returns
    // 70. min_spacing(B, B) finds only s.ab, whose inter scope does not count as B's own spacing.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RuleQuery, KeepoutDistanceIsTheLargestSpacingNamingTheLayer) {
    const library::Library bare;
    EXPECT_EQ(bare.keepout_distance(A), 0u);
    const library::Library lib = library::Library::with_technology("lib", fixture());
    // A's largest spacing is 70 from s.ab, above its intra 50, and C's only rule gives 90. Layer 9
    // has no rule, so its distance is 0, as for a library without a technology.
    EXPECT_EQ(lib.keepout_distance(A), 70u);
    EXPECT_EQ(lib.keepout_distance(C), 90u);
    EXPECT_EQ(lib.keepout_distance(LayerId{9, 0}), 0u);
}

}  // namespace
