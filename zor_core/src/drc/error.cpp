#include "zor_core/drc/error.hpp"

#include "zor_core/text.hpp"

namespace zor_core::drc::error {

namespace {

constexpr std::string_view kShapeRejectedHelp =
    "Use `add_shape_relative` to place the shape so spacing/enclosure rules are satisfied by "
    "construction:\n"
    "  cell.add_shape_relative(layer, anchor=existing_shape, size=(w, h), side=Side.RIGHT, "
    "align=Align.CENTER, gap=min_spacing)";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string DrcError::message() const {
    return std::visit(
        Overloaded{
            [](const ScopeMismatch& e) {
                return "The rule type '" + e.kind.debug() + "' cannot be applied to the scope '" +
                       e.scope.debug() + "'";
            },
            [](const MissingField& e) {
                return "Cannot create rule '" + e.name + "': the field '" + std::string(e.field) +
                       "' is required";
            },
            [](const LayerNotFound& e) {
                return "Cell '" + e.cell + "' cannot be checked: layer " + e.layer.debug() +
                       " contains no geometry";
            },
            [](const DuplicateRuleName& e) { return "duplicate DRC rule name: '" + e.name + "'"; },
            [](const UnknownRule& e) { return "unknown DRC rule: '" + e.name + "'"; },
            [](const InternalInvariant& e) {
                return "DRC internal invariant violated: " + std::string(e.context);
            },
            [](const ShapeRejected& e) {
                return "shape rejected on layer " + e.layer.debug() + " in cell '" + e.cell +
                       "': violates DRC constraints";
            },
        },
        v);
}

std::string DrcError::debug() const {
    using text::quoted_debug;
    return std::visit(
        Overloaded{
            [](const ScopeMismatch& e) {
                return "ScopeMismatch { kind: " + e.kind.debug() + ", scope: " + e.scope.debug() +
                       " }";
            },
            [](const MissingField& e) {
                return "MissingField { name: " + quoted_debug(e.name) +
                       ", field: " + quoted_debug(e.field) + " }";
            },
            [](const LayerNotFound& e) {
                return "LayerNotFound { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       " }";
            },
            [](const DuplicateRuleName& e) {
                return "DuplicateRuleName { name: " + quoted_debug(e.name) + " }";
            },
            [](const UnknownRule& e) { return "UnknownRule { name: " + quoted_debug(e.name) + " }"; },
            [](const InternalInvariant& e) {
                return "InternalInvariant { context: " + quoted_debug(e.context) + " }";
            },
            [](const ShapeRejected& e) {
                return "ShapeRejected { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       " }";
            },
        },
        v);
}

std::string_view DrcError::code() const {
    switch (v.index()) {
        case 0: return "drc::scope_mismatch";
        case 1: return "drc::missing_field";
        case 2: return "drc::layer_not_found";
        case 3: return "drc::duplicate_rule_name";
        case 4: return "drc::unknown_rule";
        case 5: return "drc::internal_invariant";
        default: return "drc::shape_rejected";
    }
}

std::optional<std::string> DrcError::help() const {
    if (const auto* e = std::get_if<InternalInvariant>(&v)) {
        return "This is a bug in the DRC engine, not your layout or rules.\nContext: " +
               std::string(e->context);
    }
    if (std::holds_alternative<ShapeRejected>(v)) return std::string(kShapeRejectedHelp);
    return std::nullopt;
}

}  // namespace zor_core::drc::error
