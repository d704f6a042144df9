/*
 * Answers DRC threshold queries. Each public query chooses a rule kind and a scope test, and
 * largest scans the enabled rules for the biggest matching threshold. The result is nullopt when
 * no rule matches.
 */
#include "zor_core/tech/technology.hpp"

#include <algorithm>

namespace zor_core::project::technology {

namespace {

using drc::rules::RuleKind;
using drc::rules::RuleScope;

template <class Accept>
std::optional<uint32_t> largest(const std::vector<RuleEntry>& rules, RuleKind::Tag kind,
                                Accept accept) {
    std::optional<uint32_t> best;
    for (const RuleEntry& entry : rules) {
        if (!entry.enabled || entry.rule.kind.tag != kind || !accept(entry.rule.scope)) continue;
        // value_or(0) seeds the first match, so a single matching rule with threshold 0 still
        // yields 0 rather than nullopt.
        best = std::max(best.value_or(0), entry.rule.kind.threshold());
    }
    return best;
}

}  // namespace

std::optional<uint32_t> Technology::largest_threshold(RuleKind::Tag kind, LayerId layer) const {
    return largest(rules_, kind, [layer](const RuleScope& s) { return s.mentions(layer); });
}

std::optional<uint32_t> Technology::min_width(LayerId layer) const {
    return largest_threshold(RuleKind::Tag::MinWidth, layer);
}

std::optional<uint32_t> Technology::min_spacing(LayerId a, LayerId b) const {
    return largest(rules_, RuleKind::Tag::MinSpacing, [a, b](const RuleScope& s) {
        // An intra-layer spacing rule answers the query only when both layers are that rule's
        // layer.
        if (!s.is_inter()) return s.layer == a && a == b;
        return (s.layer == a && s.other == b) || (s.layer == b && s.other == a);
    });
}

std::optional<uint32_t> Technology::min_enclosure(LayerId outer, LayerId inner) const {
    return largest(rules_, RuleKind::Tag::MinEnclosure, [outer, inner](const RuleScope& s) {
        // Order matters: the rule's own layer must be the outer one.
        return s.is_inter() && s.layer == outer && s.other == inner;
    });
}

}  // namespace zor_core::project::technology
