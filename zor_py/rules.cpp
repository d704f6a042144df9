// The Python classes DrcRule and RuleList, and the RuleList iterator type, which is not
// registered in the module and is built the first time a RuleList is iterated.

#include <optional>
#include <string>
#include <tuple>

#include "frame.hpp"
#include "ids.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "zor_core/tech/report.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

using zor_core::drc::rules::DRCRule;
using zor_core::drc::rules::RuleKind;
using zor_core::drc::rules::RuleScope;
using zor_core::drc::rules::Severity;

namespace {

// Every rule built by the static factories gets Severity::Error. Only the name and kind differ per
// factory, along with its scope.
PyDrcRule make_rule(std::string name, RuleKind kind, RuleScope scope) {
    return PyDrcRule(DRCRule{std::move(name), kind, scope, Severity::Error});
}

// Docstring for RuleList. The table that str() prints comes from format_rules_table.
constexpr const char* kRuleListDoc =
    "A sequence of DRC rules with pretty-printed table output.\n\n"
    "Returned by `technology.active_rules`. Supports `len()`, indexing, and iteration.\n"
    "`print(rule_list)` renders a table with each rule's name, kind, layer, value and severity.";

// Built on first use, outside the module: a throwaway module receives it, so the class exists
// but is reachable only through the iterators it makes.
void ensure_iterator_type() {
    // Only the first call builds the class. Once type_object is set, later calls return
    // immediately.
    if (type_object<PyRuleListIter> != nullptr) return;
    // A fresh module object from types.ModuleType. It is never added to this package, so the class
    // is not importable by name.
    nb::module_ holder = nb::borrow<nb::module_>(
        nb::module_::import_("types").attr("ModuleType")("_rule_list_iter"));
    // The iterator returns itself from iter and yields rules through next.
    nb::handle cls = ClassDef<PyRuleListIter>()
                         .iter_self()
                         .next<[](PyRuleListIter& it) -> std::optional<PyDrcRule> {
                             // When pos reaches the end, next returns nullopt, and pos is not
                             // advanced. Every later call ends the same way.
                             if (it.pos >= it.rules.size()) return std::nullopt;
                             // The rule at pos is wrapped first, then pos moves on. A list of two
                             // rules yields indexes 0 and 1, then stops.
                             return PyDrcRule(it.rules[it.pos++]);
                         }>()
                         .finish(holder);
    // The throwaway module goes away with this call; the type must stay for the process.
    cls.inc_ref();
}

// Each factory builds a rule for one kind. A single-layer rule uses an intra scope; a two-layer
// rule uses an inter scope with the first layer as primary.
const Registrar drc_rule_registrar("DrcRule", [](nb::module_& m) {
    ClassDef<PyDrcRule>(nullptr, "A DRC rule from the technology file.")
        .static_method<[](std::string name, PyLayerId layer, uint32_t threshold_dbu) {
            return make_rule(std::move(name), RuleKind::min_width(threshold_dbu), RuleScope::intra(layer.value));
        }>("min_width(name, layer, threshold_dbu)", "Build a MinWidth rule for a single layer.")
        .static_method<[](std::string name, PyLayerId layer, uint32_t threshold_dbu) {
            return make_rule(std::move(name), RuleKind::min_spacing(threshold_dbu), RuleScope::intra(layer.value));
        }>("min_spacing_intra(name, layer, threshold_dbu)",
           "Build a same-layer MinSpacing rule (shapes on the same layer must be at\n"
           "least `threshold_dbu` apart).")
        .static_method<[](std::string name, PyLayerId layer, PyLayerId other, uint32_t threshold_dbu) {
            return make_rule(std::move(name), RuleKind::min_spacing(threshold_dbu),
                             RuleScope::inter(layer.value, other.value));
        }>("min_spacing_inter(name, layer, other, threshold_dbu)",
           "Build a cross-layer MinSpacing rule between two different layers.")
        .static_method<[](std::string name, PyLayerId layer, uint32_t threshold_dbu) {
            return make_rule(std::move(name), RuleKind::min_notch(threshold_dbu), RuleScope::intra(layer.value));
        }>("min_notch(name, layer, threshold_dbu)",
           "Build a same-layer MinNotch rule: two edges of one polygon (a re-entrant\n"
           "slot, or a hole near the outer edge) must be at least `threshold_dbu`\n"
           "apart. `legalize` fills narrower notches when `min_notch` is set.")
        .static_method<[](std::string name, PyLayerId outer, PyLayerId inner, uint32_t amount_dbu) {
            // The outer layer becomes the primary layer and the inner layer becomes the other
            // layer. other_layer_id reads back the inner layer.
            return make_rule(std::move(name), RuleKind::min_enclosure(amount_dbu),
                             RuleScope::inter(outer.value, inner.value));
        }>("min_enclosure(name, outer, inner, amount_dbu)",
           "Build a MinEnclosure rule: `outer` must enclose `inner` by at least\n"
           "`amount_dbu` on every side.")
        .property<[](const PyDrcRule& s) { return s.rule.name; }>("name")
        .property<[](const PyDrcRule& s) { return std::string(s.rule.kind.name()); }>(
            "kind_name", "String tag of the rule kind, e.g. \"MinWidth\", \"MinSpacing\", \"MinEnclosure\".")
        .property<[](const PyDrcRule& s) -> std::optional<uint32_t> {
            // threshold_dbu and area_threshold_dbu2 split on is_area, so exactly one of them is
            // None for any rule.
            if (s.rule.kind.is_area()) return std::nullopt;
            return s.rule.kind.threshold();
        }>("threshold_dbu", "Threshold in DBU for length-based rules; None for area/grid/angle rules.")
        .property<[](const PyDrcRule& s) -> std::optional<uint64_t> {
            if (!s.rule.kind.is_area()) return std::nullopt;
            return s.rule.kind.area();
        }>("area_threshold_dbu2", "Area threshold in DBU² (only set for MinArea rules).")
        .property<[](const PyDrcRule& s) {
            // The primary layer is returned as a (layer, datatype) tuple, the same shape as
            // other_layer_id.
            return std::tuple(s.rule.scope.layer.layer, s.rule.scope.layer.datatype);
        }>("primary_layer_id", "Primary layer ID that this rule applies to.")
        .property<[](const PyDrcRule& s) -> std::optional<std::tuple<uint16_t, uint16_t>> {
            // An intra-layer rule has no second layer, so this returns None.
            if (!s.rule.scope.is_inter()) return std::nullopt;
            return std::tuple(s.rule.scope.other.layer, s.rule.scope.other.datatype);
        }>("other_layer_id",
           "Secondary layer ID (only for inter-layer rules like MinEnclosure, MinSpacing between layers).")
        .property<[](const PyDrcRule& s) {
            // Any severity other than Warning is reported as "Error".
            return std::string(s.rule.severity == Severity::Warning ? "Warning" : "Error");
        }>("severity")
        .repr<[](const PyDrcRule& s) {
            // quoted_debug quotes the name, so names containing quotes or control characters still
            // read unambiguously in the repr.
            return "DrcRule(" + zor_core::text::quoted_debug(s.rule.name) + ", kind=" +
                   std::string(s.rule.kind.name()) + ", layer=" + std::to_string(s.rule.scope.layer.layer) +
                   ":" + std::to_string(s.rule.scope.layer.datatype) + ")";
        }>()
        .finish(m);
});

const Registrar rule_list_registrar("RuleList", [](nb::module_& m) {
    ClassDef<PyRuleList>(nullptr, kRuleListDoc)
        .len<[](const PyRuleList& s) { return s.rules.size(); }>()
        .getitem<[](const PyRuleList& s, Py_ssize_t idx) {
            const auto n = static_cast<Py_ssize_t>(s.rules.size());
            // This gives Python-style negative indexing. With three rules, -1 maps to 2, and -4 or
            // 3 raise IndexError.
            const Py_ssize_t at = idx < 0 ? idx + n : idx;
            if (at < 0 || at >= n) raise_index_error("index out of range");
            return PyDrcRule(s.rules[static_cast<size_t>(at)]);
        }>()
        .iter<[](const PyRuleList& s) {
            // The iterator class has to exist before an instance of it can be returned, so
            // ensure_iterator_type runs first.
            ensure_iterator_type();
            PyRuleListIter it;
            // The iterator takes the rules when iteration starts, and next reads them by pos.
            it.rules = s.rules;
            return it;
        }>()
        .str<[](const PyRuleList& s) {
            // An empty list skips the table and prints the same text as repr.
            if (s.rules.empty()) return std::string("RuleList(0 rules)");
            // The layer names let the table label rules by layer name.
            return zor_core::project::report::format_rules_table(s.rules, s.layer_names, true);
        }>()
        .repr<[](const PyRuleList& s) { return "RuleList(" + std::to_string(s.rules.size()) + " rules)"; }>()
        .finish(m);
});

}  // namespace

}  // namespace zor_py
