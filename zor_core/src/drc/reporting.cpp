/*
 * Turns design-rule violations into renderable diagnostics. build_diagnostic assembles a
 * DrcDiagnostic from a violation: a title, a one-line pseudo source for the layout place with a
 * label spanning all of it, a rule-specific code and help text, and related entries for where the
 * shape was created and where the check was invoked. The to_report methods convert these into
 * errors::Report values, and the render functions pass them to the report renderer, with the
 * detected theme or as plain ASCII. A summary diagnostic lists one line per violation with counts
 * of errors and warnings.
 */
#include "zor_core/drc/reporting.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::reporting {

using rules::RuleKind;
using text::fmt_fixed;
using text::format;

namespace {

// "{:.0}": the value rounded to a whole number, no decimal point.
std::string whole(double v) { return fmt_fixed(v, 0); }

// Only a Warning rule stays a warning; every other rule severity is reported as an error.
errors::Severity severity_of(const Violation& v) {
    return v.rule.severity == rules::Severity::Warning ? errors::Severity::Warning
                                                        : errors::Severity::Error;
}

// The pseudo source text of the layout place: layer number alone, then the marker.
std::string location_text(const Violation& v) {
    const uint16_t layer = v.location.layer_id.layer;
    // Example: a Point at (10, 20) on layer 3 gives "layer 3 | vertex (10, 20)"; an area is shown
    // by its bounding box with the corners rounded to whole numbers.
    return std::visit(
        [&](const auto& g) -> std::string {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, violation::ViolationGeometry::Point>) {
                return format("layer {} | vertex ({}, {})", layer, g.x, g.y);
            } else if constexpr (std::is_same_v<G, violation::ViolationGeometry::Line>) {
                return format("layer {} | edge ({},{}) -> ({},{})", layer, g.x1, g.y1, g.x2, g.y2);
            } else {
                const geo::EdgeBox b = geo::bounds(g.polygon.vertices());
                return format("layer {} | region ({},{}) .. ({},{})", layer, whole(b.min_x),
                              whole(b.min_y), whole(b.max_x), whole(b.max_y));
            }
        },
        v.location.geometry.v);
}

// Shorter location form for summary lines, without the layer, which violation_summary_line prints
// on its own.
std::string summary_location(const Violation& v) {
    return std::visit(
        [&](const auto& g) -> std::string {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, violation::ViolationGeometry::Point>) {
                return format("at ({},{})", g.x, g.y);
            } else if constexpr (std::is_same_v<G, violation::ViolationGeometry::Line>) {
                return format("edge ({},{})→({},{})", g.x1, g.y1, g.x2, g.y2);
            } else {
                const geo::EdgeBox b = geo::bounds(g.polygon.vertices());
                return format("region ({},{})..({},{})", whole(b.min_x), whole(b.min_y),
                              whole(b.max_x), whole(b.max_y));
            }
        },
        v.location.geometry.v);
}

// Picks the diagnostic code and help text from the rule kind, filling in the kind's threshold and
// the measured actual and deficit values. MinArea leaves the switch and shares the fallback
// return, which quotes the kind's area() rather than threshold().
std::pair<std::string, std::string> code_and_help(const Violation& v) {
    const RuleKind& k = v.rule.kind;
    const uint32_t t = k.threshold();
    switch (k.tag) {
        case RuleKind::Tag::MinWidth:
            return {"drc::min_width",
                    format("Widen the shape to at least {} DBU (currently {} DBU, deficit {} DBU)", t,
                           whole(v.actual), whole(v.deficit))};
        case RuleKind::Tag::MinSpacing:
            return {"drc::min_spacing",
                    format("Use place_relative in the future for correct-by-construction spacing, "
                           "or move shapes to be at least {} DBU",
                           v.deficit)};
        case RuleKind::Tag::MinEnclosure:
            return {"drc::min_enclosure",
                    format("Extend enclosure to at least {} DBU (currently {} DBU)", t, whole(v.actual))};
        case RuleKind::Tag::GridAlignment:
            return {"drc::grid_alignment",
                    format("Change shape to lie on a {} DBU grid, or use use the legalisation "
                           "function to legalize the shape automatically",
                           t)};
        case RuleKind::Tag::Angle:
            return {"drc::angle",
                    format("Adjust edges to be multiples of {}°, or use use the legalisation "
                           "function to legalize the shape automatically",
                           t)};
        case RuleKind::Tag::MinNotch:
            return {"drc::min_notch",
                    format("Increase notch to at least {} DBU (currently {} DBU)", t, whole(v.actual))};
        case RuleKind::Tag::MinArea:
            break;
    }
    return {"drc::min_area", format("Increase shape area to at least {} DBU² (currently {} DBU²)",
                                    k.area(), whole(v.actual))};
}

// Compact actual/required measure for summary lines, e.g. a width of 47.6 against 50 required
// reads "width 48/50 DBU". MinArea, like any value outside the listed tags, falls through to the
// area form.
std::string measure(const Violation& v) {
    const RuleKind& k = v.rule.kind;
    switch (k.tag) {
        case RuleKind::Tag::MinWidth: return format("width {}/{} DBU", whole(v.actual), v.required);
        case RuleKind::Tag::MinSpacing: return format("spacing {}/{} DBU", whole(v.actual), v.required);
        case RuleKind::Tag::MinEnclosure:
            return format("enclosure {}/{} DBU", whole(v.actual), v.required);
        case RuleKind::Tag::GridAlignment:
            return format("off-grid by {} DBU (grid {})", whole(v.deficit), k.threshold());
        case RuleKind::Tag::Angle: return format("non-{}° multiple angle", k.threshold());
        case RuleKind::Tag::MinNotch: return format("notch {}/{} DBU", whole(v.actual), v.required);
        case RuleKind::Tag::MinArea: break;
    }
    return format("area {}/{} DBU²", whole(v.actual), v.required);
}

// The label covers bytes s.offset up to s.offset + s.length of the report's source text.
errors::LabeledSpan label_over(const std::string& label, Span s) {
    return errors::LabeledSpan{label, s.offset, s.length};
}

// With color the theme is detected from the environment; without it the report is forced to the
// plain ASCII theme.
std::string render_report(const errors::Report& r, bool color) {
    return color ? errors::render_default(r) : errors::render(r, errors::Theme::Plain);
}

}  // namespace

// A related snippet: the label serves both as the report's message and as the text under its
// single span.
errors::Report ContextDiagnostic::to_report() const {
    errors::Report r{label};
    r.source_code = source;
    r.labels.push_back(label_over(label, span));
    return r;
}

// Related contexts become nested reports, rendered after this one in the order they were added.
errors::Report DrcDiagnostic::to_report() const {
    errors::Report r{title};
    r.code = code;
    r.severity = severity;
    r.help = help_text;
    r.source_code = layout_source;
    r.labels.push_back(label_over(layout_label, layout_span));
    for (const auto& c : related) r.related.push_back(c.to_report());
    return r;
}

// No source or labels; an empty help text is left unset so no help line is rendered.
errors::Report SummaryDiagnostic::to_report() const {
    errors::Report r{title};
    r.code = code;
    r.severity = severity;
    if (!help_text.empty()) r.help = help_text;
    return r;
}

ContextDiagnostic source_context_to_diagnostic(const SourceContext& ctx, std::string label) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    std::string_view line = ctx.source_line;
    const size_t first = line.find_first_not_of(ws);
    line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
    const size_t last = line.find_last_not_of(ws);
    line = last == std::string_view::npos ? std::string_view{} : line.substr(0, last + 1);
    ContextDiagnostic d;
    d.label = std::move(label);
    d.source.name = format("{}:{}:{}", ctx.filename, ctx.line, ctx.column);
    d.source.text = std::string(line);
    d.span = Span{0, d.source.text.size()};
    return d;
}

// The creation context, when present, is listed before the check context. The layout label always
// quotes actual and required values in DBU, whatever the rule kind.
DrcDiagnostic build_diagnostic(const Violation& v, const std::optional<SourceContext>& creation,
                               const std::optional<SourceContext>& check) {
    DrcDiagnostic d;
    d.title = format("[{}] {} — {} in cell '{}'", rules::severity_text(v.rule.severity), v.rule.name,
                     v.rule.kind.display(), v.location.cell_name);
    d.layout_source.name = format("Layout [cell '{}']", v.location.cell_name);
    d.layout_source.text = location_text(v);
    d.layout_span = Span{0, d.layout_source.text.size()};
    d.layout_label = format("actual: {} DBU, required: {} DBU", whole(v.actual), v.required);
    if (creation) d.related.push_back(source_context_to_diagnostic(*creation, "shape created here"));
    if (check) d.related.push_back(source_context_to_diagnostic(*check, "check invoked here"));
    auto [code, help] = code_and_help(v);
    d.code = std::move(code);
    d.help_text = std::move(help);
    d.severity = severity_of(v);
    return d;
}

std::string render_diagnostic(const DrcDiagnostic& d, bool color) {
    return render_report(d.to_report(), color);
}

std::string render_diagnostic(const SummaryDiagnostic& d, bool color) {
    return render_report(d.to_report(), color);
}

// Renders one violation with only the check context attached, no creation context.
std::string render_violation(const Violation& v, const std::optional<SourceContext>& check,
                             bool color) {
    return render_diagnostic(build_diagnostic(v, std::nullopt, check), color);
}

// E.g. "✕ M1.W — width 48/50 DBU — layer 3 — at (10,20)"; any severity other than Error gets the
// warning marker.
std::string violation_summary_line(const Violation& v) {
    const char* marker = v.rule.severity == rules::Severity::Error ? "✕" : "⚠";
    return format("{} {} — {} — layer {} — {}", marker, v.rule.name, measure(v),
                  v.location.layer_id.layer, summary_location(v));
}

// An empty list yields an Advice-level pass message whose help is the note alone. Otherwise the
// title counts errors and treats every non-Error violation as a warning, e.g. 3 violations with 1
// error give "(1 error(s), 2 warning(s))", and the summary is Error-level even when all are
// warnings. The help text holds one summary line per violation, then the note if it is non-empty.
SummaryDiagnostic summary_diagnostic(const std::vector<Violation>& violations, std::string_view note) {
    SummaryDiagnostic s;
    s.code = "drc::summary";
    if (violations.empty()) {
        s.title = "DRC passed: no violations found";
        s.severity = errors::Severity::Advice;
        s.help_text = std::string(note);
        return s;
    }
    size_t errors = 0;
    for (const auto& v : violations) errors += v.rule.severity == rules::Severity::Error ? 1 : 0;
    s.title = format("DRC complete: {} violation(s) ({} error(s), {} warning(s))", violations.size(),
                     errors, violations.size() - errors);
    s.severity = errors::Severity::Error;
    for (size_t i = 0; i < violations.size(); ++i) {
        if (i > 0) s.help_text += '\n';
        s.help_text += violation_summary_line(violations[i]);
    }
    if (!note.empty()) {
        s.help_text += '\n';
        s.help_text += note;
    }
    return s;
}

std::string render_summary(const std::vector<Violation>& violations, bool color, std::string_view note) {
    return render_diagnostic(summary_diagnostic(violations, note), color);
}

// creations is matched to violations by index and may be shorter; violations past its end get no
// creation context. Diagnostics are separated by newlines and the summary comes last; with no
// violations only the summary is rendered.
std::string render_report_with_sources(const std::vector<Violation>& violations,
                                       const std::vector<std::optional<SourceContext>>& creations,
                                       const std::optional<SourceContext>& check, bool color,
                                       std::string_view note) {
    if (violations.empty()) return render_summary(violations, color, note);
    std::string out;
    for (size_t i = 0; i < violations.size(); ++i) {
        if (i > 0) out += '\n';
        const std::optional<SourceContext> none;
        const std::optional<SourceContext>& creation = i < creations.size() ? creations[i] : none;
        out += render_diagnostic(build_diagnostic(violations[i], creation, check), color);
    }
    out += '\n';
    out += render_summary(violations, color, note);
    return out;
}

}  // namespace zor_core::drc::reporting
