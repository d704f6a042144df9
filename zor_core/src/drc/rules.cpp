/*
 * Text forms and a construction check for design rules: severity and kind names, a readable kind
 * display with the rule value and its unit, debug strings, and the one scope check applied when a
 * rule is created.
 */
#include "zor_core/drc/rules.hpp"

#include <string>

#include "zor_core/drc/error.hpp"

namespace zor_core::drc::rules {

// Anything other than Warning reads as "error".
std::string_view severity_text(Severity s) { return s == Severity::Warning ? "warning" : "error"; }

std::string_view RuleKind::name() const {
    switch (tag) {
        case Tag::MinWidth: return "MinWidth";
        case Tag::MinSpacing: return "MinSpacing";
        case Tag::MinEnclosure: return "MinEnclosure";
        case Tag::GridAlignment: return "GridAlignment";
        case Tag::Angle: return "Angle";
        case Tag::MinNotch: return "MinNotch";
        case Tag::MinArea: return "MinArea";
    }
    // Reached only for a tag value outside the enumeration, which is then named MinWidth.
    return "MinWidth";
}

std::string RuleKind::display() const {
    const std::string v = std::to_string(value);
    switch (tag) {
        case Tag::MinWidth: return "minimum width (" + v + " DBU)";
        case Tag::MinSpacing: return "minimum spacing (" + v + " DBU)";
        case Tag::MinEnclosure: return "minimum enclosure (" + v + " DBU)";
        case Tag::GridAlignment: return "grid alignment (" + v + " DBU)";
        case Tag::Angle: return "angle (" + v + "° multiples)";
        case Tag::MinNotch: return "minimum notch (" + v + " DBU)";
        case Tag::MinArea: return "minimum area (" + v + " DBU²)";
    }
    // Outside the enumeration only the bare value is returned.
    return v;
}

// Grid and angle kinds name their value field; the others print as Name(value), e.g.
// "MinWidth(50)".
std::string RuleKind::debug() const {
    const std::string v = std::to_string(value);
    switch (tag) {
        case Tag::GridAlignment: return "GridAlignment { grid_dbu: " + v + " }";
        case Tag::Angle: return "Angle { multiple: " + v + " }";
        default: return std::string(name()) + "(" + v + ")";
    }
}

std::string RuleScope::debug() const {
    if (is_inter()) {
        return "InterLayer { layer: " + layer.debug() + ", other: " + other.debug() + " }";
    }
    return "IntraLayer(" + layer.debug() + ")";
}

// A MinEnclosure rule measures one layer against another, so unless its scope is inter-layer it is
// rejected with ScopeMismatch; every other kind is accepted with any scope.
expected<DRCRule, error::DrcError> DRCRule::create(std::string name, RuleKind kind,
                                                   RuleScope scope, Severity severity) {
    if (kind.tag == RuleKind::Tag::MinEnclosure && !scope.is_inter()) {
        return unexpected(error::DrcError(error::ScopeMismatch{kind, scope}));
    }
    return DRCRule{std::move(name), kind, scope, severity};
}

}  // namespace zor_core::drc::rules
