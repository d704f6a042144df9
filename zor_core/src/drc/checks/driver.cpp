/*
 * Runs the design-rule checks of a technology over one cell and gathers violations, skipped rules
 * and notes into one result. Layer ids are sorted first so that output order is stable.
 * Synthesized grid and 45-degree angle rules then run per layer, and each enabled technology rule
 * is dispatched by kind to its check. All checks share one LayerSelection built from the cell. A
 * bounded run meters each rule's work and returns an error as soon as a check fails or a meter is
 * used up; an unbounded run passes SIZE_MAX and sets no meters.
 */
#include "zor_core/drc/checks/driver.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "geo/boolean_snap.hpp"
#include "zor_core/drc/checks/angle.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/drc/checks/enclosure.hpp"
#include "zor_core/drc/checks/grid.hpp"
#include "zor_core/drc/checks/min_width.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/checks/spacing.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks {

using library::LayerId;
using rules::DRCRule;
using rules::RuleKind;
using rules::RuleScope;
using Kind = RuleKind::Tag;

namespace {

// When out is empty, the whole vector is moved in at once instead of element by element.
void append(std::vector<Violation>& out, std::vector<Violation> more) {
    if (out.empty()) {
        out = std::move(more);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Whether an enabled notch rule names `l` (exactly, datatype included) on either side of its
// scope; an inter-layer one counts although it is never run.
bool notch_rule_covers(const Technology& tech, LayerId l) {
    // Any threshold found for MinNotch on l counts as covering it.
    return tech.largest_threshold(Kind::MinNotch, l).has_value();
}

}  // namespace

// When DRCRule::create refuses the rule, its rendered error is issued as a warning and nullopt is
// returned; callers then skip that layer's synthesized check.
std::optional<DRCRule> synthesized_rule(std::string name, RuleKind kind, uint16_t layer, uint16_t datatype) {
    auto rule = DRCRule::create(name, kind, RuleScope::intra(LayerId{layer, datatype}), rules::Severity::Error);
    if (!rule) {
        const std::string rendered = errors::render_default(errors::to_report(rule.error()));
        shared::warn("skipping synthesized rule '" + name + "': " + rendered);
        return std::nullopt;
    }
    return std::move(*rule);
}

// Allows kMostUnionTests plus kUnionTestsPerEdge per edge; zero edges give kMostUnionTests. room
// is the largest edge count for which that sum stays within range, and at or beyond it the bound
// saturates at UINT64_MAX - 1.
uint64_t union_test_bound(uint64_t edges) {
    constexpr uint64_t room = (UINT64_MAX - kMostUnionTests) / kUnionTestsPerEdge;
    return edges >= room ? UINT64_MAX - 1 : kMostUnionTests + kUnionTestsPerEdge * edges;
}

DrcResult run_drc(const Cell& cell, const Technology& technology) {
    return run_drc_with_opts(cell, technology, true);
}

// SIZE_MAX as the bound turns off the ribbon, distance-step, crossing and union limits.
DrcResult run_drc_with_opts(const Cell& cell, const Technology& tech, bool use_edge_pair) {
    return *run_drc_bounded(cell, tech, use_edge_pair, SIZE_MAX);
}

// Bounded by edge_pair::kMostRibbons, which also switches on the other work limits below.
expected<DrcResult, error::DrcError> try_run_drc(const Cell& cell, const Technology& tech, bool use_edge_pair) {
    return run_drc_bounded(cell, tech, use_edge_pair, edge_pair::kMostRibbons);
}

expected<DrcResult, error::DrcError> run_drc_bounded(const Cell& cell, const Technology& tech, bool use_edge_pair,
                                                     size_t most) {
    DrcResult result;
    // Built once from the cell and handed to every check below.
    shared::LayerSelection sel(cell);

    // Layer ids in id order, so that two runs over equal cells give equal results.
    std::vector<LayerId> ids;
    ids.reserve(cell.layers.size());
    for (const auto& [id, layer] : cell.layers) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [](LayerId a, LayerId b) {
        return a.layer != b.layer ? a.layer < b.layer : a.datatype < b.datatype;
    });

    // A grid of 0 turns the synthesized grid checks off.
    if (tech.drc_grid_dbu != 0) {
        for (LayerId id : ids) {
            // Named after the layer number alone, but scoped to the layer's exact datatype.
            auto rule = synthesized_rule(text::format("grid.{}", id.layer), RuleKind::grid_alignment(tech.drc_grid_dbu),
                                         id.layer, id.datatype);
            // Every coordinate lies on a grid of 1 (the default): no need to list the vertices.
            if (!rule || tech.drc_grid_dbu == 1) continue;
            append(result.violations,
                   grid::check_grid_alignment(sel.vertex_lists(id.layer), tech.drc_grid_dbu, cell, id, *rule));
        }
    }

    // Keyed by layer number alone, so an explicit intra-layer angle rule on any datatype
    // suppresses the synthesized 45-degree rule for every datatype of that number; inter-layer
    // angle rules do not count.
    std::set<uint16_t> explicit_angle;
    for (const auto& e : tech.rules())
        if (e.enabled && e.rule.kind.tag == Kind::Angle && !e.rule.scope.is_inter())
            explicit_angle.insert(e.rule.scope.layer.layer);
    for (LayerId id : ids) {
        if (explicit_angle.count(id.layer)) continue;
        auto rule = synthesized_rule(text::format("angle.{}", id.layer), RuleKind::angle(45), id.layer, id.datatype);
        if (!rule) continue;
        append(result.violations, angle::check_angles(sel.vertex_lists(id.layer), 45.0, cell, id, *rule));
    }

    // The polygon-mode distance checks of a bounded run (inter-layer spacing runs them in either mode).
    const uint64_t distance_steps = most == SIZE_MAX ? UINT64_MAX : kMostDistanceSteps;
    for (const auto& entry : tech.rules()) {
        if (!entry.enabled) continue;
        const DRCRule& rule = entry.rule;
        const RuleScope& scope = rule.scope;
        const uint32_t t = rule.kind.threshold();
        const bool inter = scope.is_inter();
        // The polygon checks' outlines (openings and closings) of a bounded run.
        // The enclosure check grows and shrinks outlines in either mode.
        std::optional<geo::offset::CrossingBound> crossings;
        // The crossing bound is set only in a bounded run, and only when the polygon checks run or
        // the rule is an enclosure rule.
        if (most != SIZE_MAX && (!use_edge_pair || rule.kind.tag == Kind::MinEnclosure)) crossings.emplace(kMostCrossings);
        // The unions of the edge-pair checks' ribbons, in the same run: their work grows with the
        // edges of the layers the rule checks.
        std::optional<geo::boolean_snap::WorkMeter> unions;
        // Declared after unions, so it is destroyed first and never outlives the meter it points
        // to; while it is in place, the meter counts the union tests of the rule's check.
        std::optional<geo::boolean_snap::MeterScope> metered;
        if (use_edge_pair && most != SIZE_MAX) {
            // For an inter-layer rule the bound grows with the edges of both layers.
            unions.emplace(union_test_bound(sel.edge_count(scope.layer.layer) +
                                            (inter ? sel.edge_count(scope.other.layer) : 0)));
            metered.emplace(&*unions);
        }
        switch (rule.kind.tag) {
            case Kind::MinWidth:
                // Inter-layer width rules are passed over without a skipped entry.
                if (inter) break;
                if (use_edge_pair) {
                    auto found = min_width::check_min_width_edge_pair_bounded(sel, scope.layer, rule, t, most);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                } else {
                    append(result.violations, min_width::check_min_width(sel, scope.layer, rule, t));
                }
                break;
            case Kind::MinSpacing:
                // Cross-layer spacing uses the distance check in both modes, bounded by
                // distance_steps.
                if (inter) {
                    auto found = spacing::check_min_spacing_cross_bounded(sel, tech, scope.layer, scope.other, rule, t,
                                                                          distance_steps);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                } else if (use_edge_pair) {
                    auto found = spacing::check_spacing_edge_pair_bounded(
                        sel, tech, scope.layer, rule, t, !notch_rule_covers(tech, scope.layer), most);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                } else {
                    auto found = spacing::check_min_spacing_bounded(sel, tech, scope.layer, rule, t, distance_steps);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                    // The same rule as in edge-pair mode: notches are checked under the spacing
                    // threshold only when no notch rule covers the layer.
                    if (!notch_rule_covers(tech, scope.layer))
                        append(result.violations, spacing::check_notch(sel, tech, scope.layer, rule, t));
                }
                break;
            case Kind::MinEnclosure:
                // Only inter-layer enclosure is checked; an intra-layer rule is recorded as
                // skipped, with a reason.
                if (!inter) {
                    result.skipped.push_back({rule, kSkipMinEnclosureScope});
                    break;
                }
                {
                    auto found = enclosure::check_min_enclosure_bounded(sel, tech, scope.layer, scope.other, rule, t,
                                                                        distance_steps);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                }
                break;
            case Kind::GridAlignment:
                if (inter) break;
                append(result.violations,
                       grid::check_grid_alignment(sel.vertex_lists(scope.layer.layer), t, cell, scope.layer, rule));
                break;
            case Kind::Angle:
                if (inter) break;
                append(result.violations, angle::check_angles(sel.vertex_lists(scope.layer.layer),
                                                              static_cast<double>(t), cell, scope.layer, rule));
                break;
            case Kind::MinNotch:
                if (inter) {
                    result.skipped.push_back({rule, kSkipMinNotchScope});
                    break;
                }
                if (use_edge_pair) {
                    auto found = spacing::check_notch_edge_pair_bounded(sel, tech, scope.layer, rule, t, most);
                    if (!found) return unexpected(found.error());
                    append(result.violations, std::move(*found));
                } else {
                    append(result.violations, spacing::check_notch(sel, tech, scope.layer, rule, t));
                }
                break;
            case Kind::MinArea:
                // Area rules are always recorded as skipped.
                result.skipped.push_back({rule, kSkipMinArea});
                break;
        }
        // The meters are read after every rule. The error names the rule and its threshold, and
        // violations gathered so far are not returned with it.
        if (unions && unions->spent())
            return unexpected(
                error::TooMuchOverlap{cell.name, scope.layer, rule.name, t, kMostUnionTests, kUnionTestsPerEdge});
        if (crossings && crossings->exceeded())
            return unexpected(error::TooManyCrossings{cell.name, scope.layer, rule.name, t, kMostCrossings});
    }
    // Only the instances note is also issued as a warning; the left-out note lists the round-ended
    // paths the selection passed over.
    result.instances_note = shared::unchecked_instances_note(cell);
    if (!result.instances_note.empty()) shared::warn(result.instances_note);
    result.left_out_note = shared::left_out_paths_note(sel.left_out_round_paths());
    return result;
}

}  // namespace zor_core::drc::checks
