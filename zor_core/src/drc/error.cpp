/*
 * Turns each alternative of the DrcError variant into four kinds of text: a sentence for users, a
 * struct-like debug string, a stable code, and optional help. message, debug and code each
 * dispatch with std::visit over an overloaded set of lambdas, one per alternative, so a new
 * alternative fails to compile until each of the three handles it. help is a chain of type tests
 * instead, so an alternative it does not test yields no help without any compile error. The fixed
 * help texts and the two formatting helpers sit in an anonymous namespace used only by these
 * methods.
 */
#include "zor_core/drc/error.hpp"

#include "zor_core/overloaded.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::error {

namespace {

// Returned by help() for ShapeRejected; it is the only help text that shows a call with its
// arguments.
constexpr std::string_view kShapeRejectedHelp =
    "Place the shape beside an existing one with `Cell.place_relative`, which keeps the gap the "
    "spacing rules ask for (gap=None) and refuses a position the interaction cache forbids:\n"
    "  cell.place_relative(anchor=existing_shape, anchor_layer=existing_layer, new_layer=layer, "
    "size=(w, h), side=\"right\", align=\"center\", gap=None)";

// Returned by help() for TooManyPairs.
constexpr std::string_view kTooManyPairsHelp =
    "A threshold wider than the shapes it measures makes nearly every edge of a many-vertex shape "
    "face every other. Give the rule a threshold the process needs, or split the layer's large "
    "many-vertex shapes into smaller ones.";

// Returned by help() for TooManyCrossings; unlike the others it offers the edge-pair mode as a way
// out, since this bound is reached checking polygon by polygon.
constexpr std::string_view kTooManyCrossingsHelp =
    "A threshold far wider than a many-vertex shape makes its outline at that distance fold back "
    "across itself at every corner. Check a width, spacing or notch rule edge pair by edge pair "
    "(run_drc(..., use_edge_pair=True)), give the rule a threshold the process needs, or split the "
    "layer's large many-vertex shapes.";

// Returned by help() for TooMuchOverlap.
constexpr std::string_view kTooMuchOverlapHelp =
    "A threshold far wider than the shapes it measures makes hundreds of thousands of the regions "
    "between facing edges overlap one another. Give the rule a threshold the process needs, or split "
    "the layer's large many-vertex shapes into smaller ones.";

// Returned by help() for TooManyDistances.
constexpr std::string_view kTooManyDistancesHelp =
    "A threshold far wider than the gap between two many-vertex shapes that run beside one another "
    "leaves nearly every edge of one a candidate for the closest point of the other. Give the rule a "
    "threshold the process needs, or split the layer's large many-vertex shapes into smaller ones.";

// Returned by help() for TooLargeForCache.
constexpr std::string_view kTooLargeForCacheHelp =
    "A spacing or enclosure threshold far wider than a many-vertex shape makes its outline grown or "
    "shrunk by the threshold fold back across itself at every corner. Give the rule a threshold the "
    "process needs, or split the layer's large many-vertex shapes into smaller ones.";

// A layer as the messages of the bounds write it: number and datatype, "1/0".
std::string layer_text(LayerId l) { return std::to_string(l.layer) + "/" + std::to_string(l.datatype); }

// " beyond N for each edge the rule checks", where a bound grows with the edges.
std::string beyond(uint64_t per_edge) {
    // A per_edge of 0 gives the empty string, so the message simply ends after the count; per_edge
    // 4 appends " beyond 4 for each edge the rule checks".
    return per_edge == 0 ? std::string() : " beyond " + std::to_string(per_edge) + " for each edge the rule checks";
}

}  // namespace

// Builds the sentence shown to users. The bound alternatives write their layer through layer_text
// as "1/0", while the other alternatives use layer.debug().
std::string DrcError::message() const {
    return std::visit(
        zor_core::overloaded{
            [](const ScopeMismatch& e) {
                // Both the rule kind and the scope are shown in their debug form, not as user
                // text.
                return "The rule type '" + e.kind.debug() + "' cannot be applied to the scope '" +
                       e.scope.debug() + "'";
            },
            [](const MissingField& e) {
                return "Cannot create rule '" + e.name + "': the field '" + std::string(e.field) +
                       "' is required";
            },
            [](const LayerNotFound& e) {
                // The cell name is quoted in the sentence but the layer is not.
                return "Cell '" + e.cell + "' cannot be checked: layer " + e.layer.debug() +
                       " contains no geometry";
            },
            [](const DuplicateRuleName& e) { return "duplicate DRC rule name: '" + e.name + "'"; },
            [](const UnknownRule& e) { return "unknown DRC rule: '" + e.name + "'"; },
            [](const InternalInvariant& e) {
                // The context is appended verbatim after a fixed prefix.
                return "DRC internal invariant violated: " + std::string(e.context);
            },
            [](const ShapeRejected& e) {
                // Names only the layer and the cell, not which rule refused the shape; help()
                // supplies the way out.
                return "shape rejected on layer " + e.layer.debug() + " in cell '" + e.cell +
                       "': violates DRC constraints";
            },
            [](const TooManyPairs& e) {
                // Example: rule "m1.w", layer 1/0, cell "top", threshold 200, most 1000, per_edge
                // 0 gives "rule 'm1.w' on layer 1/0 in cell 'top' is too large to check edge pair
                // by edge pair: its threshold of 200 DBU reaches across so much of the layer that
                // more than 1000 facing edge pairs lie within it".
                return "rule '" + e.rule + "' on layer " + layer_text(e.layer) + " in cell '" + e.cell +
                       "' is too large to check edge pair by edge pair: its threshold of " +
                       std::to_string(e.threshold) + " DBU reaches across so much of the layer that more than " +
                       std::to_string(e.most) + " facing edge pairs lie within it" + beyond(e.per_edge);
            },
            [](const TooManyCrossings& e) {
                // Has no per_edge part, so the message ends at the step count.
                return "rule '" + e.rule + "' on layer " + layer_text(e.layer) + " in cell '" + e.cell +
                       "' is too large to check polygon by polygon: at its threshold of " +
                       std::to_string(e.threshold) + " DBU the outlines of the layer's regions fold back across "
                       "themselves so far that untangling them would take more than " +
                       std::to_string(e.most) + " steps";
            },
            [](const TooMuchOverlap& e) {
                // Like TooManyPairs, ends with beyond(), which adds text only when per_edge is
                // nonzero.
                return "rule '" + e.rule + "' on layer " + layer_text(e.layer) + " in cell '" + e.cell +
                       "' is too large to check edge pair by edge pair: at its threshold of " +
                       std::to_string(e.threshold) + " DBU the regions between facing edges overlap one another so "
                       "much that uniting them would take more than " +
                       std::to_string(e.most) + " steps" + beyond(e.per_edge);
            },
            [](const TooManyDistances& e) {
                // Reports a polygon-by-polygon bound, so no per-edge figure is added.
                return "rule '" + e.rule + "' on layer " + layer_text(e.layer) + " in cell '" + e.cell +
                       "' is too large to check polygon by polygon: at its threshold of " +
                       std::to_string(e.threshold) + " DBU the outlines of the shapes run beside one another so "
                       "closely and for so long that measuring the distances between them would take more than " +
                       std::to_string(e.most) + " steps";
            },
            [](const TooLargeForCache& e) {
                // Same shape as TooManyCrossings but names the interaction cache as the part that
                // gave up.
                return "rule '" + e.rule + "' on layer " + layer_text(e.layer) + " in cell '" + e.cell +
                       "' is too large for the interaction cache: at its threshold of " + std::to_string(e.threshold) +
                       " DBU the outlines it grows or shrinks fold back across themselves so far that drawing them "
                       "would take more than " + std::to_string(e.most) + " steps";
            },
        },
        v);
}

// Renders each alternative as "Name { field: value, ... }": strings go through quoted_debug,
// layers through their own debug(), and numbers through std::to_string.
std::string DrcError::debug() const {
    using text::quoted_debug;
    return std::visit(
        zor_core::overloaded{
            [](const ScopeMismatch& e) {
                // Neither value is quoted; each comes from its own debug().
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
            [](const TooManyPairs& e) {
                // per_edge is printed even when it is 0, unlike message(), which then leaves it
                // out.
                return "TooManyPairs { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       ", rule: " + quoted_debug(e.rule) + ", threshold: " + std::to_string(e.threshold) +
                       ", most: " + std::to_string(e.most) + ", per_edge: " + std::to_string(e.per_edge) + " }";
            },
            [](const TooManyCrossings& e) {
                // Lists every field that message() uses for this alternative, with no per_edge.
                return "TooManyCrossings { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       ", rule: " + quoted_debug(e.rule) + ", threshold: " + std::to_string(e.threshold) +
                       ", most: " + std::to_string(e.most) + " }";
            },
            [](const TooMuchOverlap& e) {
                // Prints per_edge unconditionally, as for TooManyPairs.
                return "TooMuchOverlap { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       ", rule: " + quoted_debug(e.rule) + ", threshold: " + std::to_string(e.threshold) +
                       ", most: " + std::to_string(e.most) + ", per_edge: " + std::to_string(e.per_edge) + " }";
            },
            [](const TooManyDistances& e) {
                return "TooManyDistances { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       ", rule: " + quoted_debug(e.rule) + ", threshold: " + std::to_string(e.threshold) +
                       ", most: " + std::to_string(e.most) + " }";
            },
            [](const TooLargeForCache& e) {
                // Field order here, cell then layer then rule, differs from the message, which
                // leads with the rule.
                return "TooLargeForCache { cell: " + quoted_debug(e.cell) + ", layer: " + e.layer.debug() +
                       ", rule: " + quoted_debug(e.rule) + ", threshold: " + std::to_string(e.threshold) +
                       ", most: " + std::to_string(e.most) + " }";
            },
        },
        v);
}

// Returns a fixed "drc::" identifier per alternative; the views point at string literals, so they
// stay valid after the error is gone. The explicit return type on each lambda makes std::visit
// yield std::string_view rather than a character pointer.
std::string_view DrcError::code() const {
    return std::visit(
        zor_core::overloaded{
            [](const ScopeMismatch&) -> std::string_view { return "drc::scope_mismatch"; },
            [](const MissingField&) -> std::string_view { return "drc::missing_field"; },
            [](const LayerNotFound&) -> std::string_view { return "drc::layer_not_found"; },
            [](const DuplicateRuleName&) -> std::string_view { return "drc::duplicate_rule_name"; },
            [](const UnknownRule&) -> std::string_view { return "drc::unknown_rule"; },
            [](const InternalInvariant&) -> std::string_view { return "drc::internal_invariant"; },
            [](const ShapeRejected&) -> std::string_view { return "drc::shape_rejected"; },
            [](const TooManyPairs&) -> std::string_view { return "drc::too_many_pairs"; },
            [](const TooManyCrossings&) -> std::string_view { return "drc::too_many_crossings"; },
            [](const TooMuchOverlap&) -> std::string_view { return "drc::too_much_overlap"; },
            [](const TooManyDistances&) -> std::string_view { return "drc::too_many_distances"; },
            [](const TooLargeForCache&) -> std::string_view { return "drc::too_large_for_cache"; },
        },
        v);
}

// Gives guidance for seven of the twelve alternatives; ScopeMismatch, MissingField, LayerNotFound,
// DuplicateRuleName and UnknownRule reach the final nullopt. InternalInvariant is the one case
// whose help is built from the error's own data.
std::optional<std::string> DrcError::help() const {
    if (const auto* e = std::get_if<InternalInvariant>(&v)) {
        // Repeats the context so the help stands on its own without the message.
        return "This is a bug in the DRC engine, not your layout or rules.\nContext: " +
               std::string(e->context);
    }
    if (std::holds_alternative<ShapeRejected>(v)) return std::string(kShapeRejectedHelp);
    if (std::holds_alternative<TooManyPairs>(v)) return std::string(kTooManyPairsHelp);
    if (std::holds_alternative<TooManyCrossings>(v)) return std::string(kTooManyCrossingsHelp);
    if (std::holds_alternative<TooMuchOverlap>(v)) return std::string(kTooMuchOverlapHelp);
    if (std::holds_alternative<TooManyDistances>(v)) return std::string(kTooManyDistancesHelp);
    if (std::holds_alternative<TooLargeForCache>(v)) return std::string(kTooLargeForCacheHelp);
    // Reached by any alternative not tested above, including any added later.
    return std::nullopt;
}

}  // namespace zor_core::drc::error
