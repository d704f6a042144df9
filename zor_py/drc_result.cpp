// The Python DRC result classes: SourceContext, DrcViolation, DrcReport and DrcResult. They copy
// the core's findings, count severities and hand the findings to the report renderer.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "drc_types.hpp"
#include "frame.hpp"
#include "registry.hpp"
#include "zor_core/drc/reporting.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

namespace {

using zor_core::drc::reporting::SourceContext;
using zor_core::drc::rules::Severity;
using zor_core::drc::violation::Violation;
using zor_core::drc::violation::ViolationGeometry;

// Only Severity::Error counts as an error; the callers below count every other severity as a
// warning (warning_count = size − error_count).
bool is_error(const PyDrcViolation& v) { return v.violation.rule.severity == Severity::Error; }

size_t error_count(const std::vector<PyDrcViolation>& vs) {
    size_t n = 0;
    // One pass over the list: severities Error, Warning, Error give 2, and warning_count then
    // gives 3 − 2 = 1.
    for (const auto& v : vs) n += is_error(v) ? 1 : 0;
    return n;
}

// The copies keep the order of the Python list, which the renderers need so they can pair each
// finding with creation_contexts by position.
std::vector<Violation> core_violations(const std::vector<PyDrcViolation>& vs) {
    std::vector<Violation> out;
    out.reserve(vs.size());
    for (const auto& v : vs) out.push_back(v.violation);
    return out;
}

std::vector<std::optional<SourceContext>> creation_contexts(const std::vector<PyDrcViolation>& vs) {
    std::vector<std::optional<SourceContext>> out;
    out.reserve(vs.size());
    // Index i here belongs to violation i in core_violations; nullopt where no creation location
    // was recorded.
    for (const auto& v : vs) out.push_back(v.source);
    return out;
}

// For example, a LayerId with layer 1 and datatype 0 becomes (1, 0).
nb::object layer_tuple(zor_core::library::LayerId id) {
    return nb::make_tuple(nb::int_(id.layer), nb::int_(id.datatype));
}

nb::object geometry_of(const PyDrcViolation& v) {
    // Any alternative other than Point or Line falls into the last branch and is read as a
    // polygon.
    return std::visit(
        [](const auto& g) -> nb::object {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, ViolationGeometry::Point>) {
                return nb::make_tuple(nb::int_(g.x), nb::int_(g.y));
            } else if constexpr (std::is_same_v<G, ViolationGeometry::Line>) {
                return nb::make_tuple(nb::make_tuple(nb::int_(g.x1), nb::int_(g.y1)),
                                      nb::make_tuple(nb::int_(g.x2), nb::int_(g.y2)));
            } else {
                nb::list pts;
                // Vertices come out in the polygon's own order, as floats, unlike the integer
                // point and line markers.
                for (const auto& p : g.polygon.vertices())
                    pts.append(nb::make_tuple(nb::float_(p.x), nb::float_(p.y)));
                return pts;
            }
        },
        v.violation.location.geometry.v);
}

std::string geometry_kind_of(const PyDrcViolation& v) {
    // This dispatch matches geometry_of, so the kind string always agrees with the shape that
    // geometry returns.
    return std::visit(
        [](const auto& g) -> std::string {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, ViolationGeometry::Point>) return "point";
            else if constexpr (std::is_same_v<G, ViolationGeometry::Line>) return "line";
            else return "area";
        },
        v.violation.location.geometry.v);
}

constexpr const char* kOtherLayerDoc =
    "The secondary layer involved, as a `(layer, datatype)` tuple — only\n"
    "set for inter-layer rules (cross-layer spacing, enclosure).";
constexpr const char* kGeometryKindDoc = "Marker kind: \"point\", \"line\" or \"area\".";
constexpr const char* kGeometryDoc =
    "Where the violation is, for plotting or zooming in your own tool.\n\n"
    "* point → `(x, y)` int tuple (e.g. an off-grid vertex)\n"
    "* line  → `((x1, y1), (x2, y2))` int tuples (e.g. a bad-angle edge)\n"
    "* area  → list of `(x, y)` float tuples outlining the violation\n"
    "  region (float to preserve sub-DBU accuracy of the marker — this is\n"
    "  diagnostic geometry, not layout geometry)";

const Registrar source_context_registrar("SourceContext", [](nb::module_& m) {
    ClassDef<PySourceContext>("(filename, line, column, source_line)",
                              "Python-exposed source location for DRC diagnostic messages.")
        .constructor<[](std::string filename, uint64_t line, uint64_t column, std::string source_line) {
            PySourceContext c;
            // SourceContext takes source_line second, before line and column, unlike the Python
            // signature's order.
            c.ctx = SourceContext{std::move(filename), std::move(source_line), line, column};
            return c;
        }>()
        .repr<[](const PySourceContext& s) {
            // Shows filename:line and the quoted source line; the column is left out.
            return zor_core::text::format("SourceContext({}:{}, {})", s.ctx.filename, s.ctx.line,
                                          zor_core::text::quoted_debug(s.ctx.source_line));
        }>()
        .finish(m);
});

const Registrar violation_registrar("DrcViolation", [](nb::module_& m) {
    // There is no constructor, so calling DrcViolation from Python raises "No constructor defined
    // for DrcViolation"; instances come only from the report and result getters.
    ClassDef<PyDrcViolation>(nullptr, "A single DRC violation.")
        .property<[](const PyDrcViolation& s) { return s.violation.rule.name; }>("rule_name")
        .property<[](const PyDrcViolation& s) { return s.violation.location.cell_name; }>("cell_name")
        .property<[](const PyDrcViolation& s) { return layer_tuple(s.violation.location.layer_id); }>(
            "layer_id")
        .property<[](const PyDrcViolation& s) { return s.violation.actual; }>("actual_dbu")
        .property<[](const PyDrcViolation& s) { return s.violation.required; }>("required_dbu")
        .property<[](const PyDrcViolation& s) { return s.violation.deficit; }>("deficit_dbu")
        .property<[](const PyDrcViolation& s) { return is_error(s); }>("is_error")
        .property<[](const PyDrcViolation& s) { return s.violation.message; }>("message")
        .property<[](const PyDrcViolation& s) -> nb::object {
            const auto& other = s.violation.location.other_layer_id;
            // None for single-layer rules, where no second layer is set.
            return other ? layer_tuple(*other) : nb::none();
        }>("other_layer_id", kOtherLayerDoc)
        .property<[](const PyDrcViolation& s) { return geometry_kind_of(s); }>("geometry_kind",
                                                                              kGeometryKindDoc)
        .property<[](const PyDrcViolation& s) { return geometry_of(s); }>("geometry", kGeometryDoc)
        .method<[](const PyDrcViolation& s, bool color) {
            // Passes no source context, unlike the report renderers, which pair each finding with
            // where its shape was made.
            return zor_core::drc::reporting::render_violation(s.violation, std::nullopt, color);
        }>("render($self, color=True)", "Render this violation as a diagnostic string.")
        .str<[](const PyDrcViolation& s) {
            // str() always renders in colour, the same as render(color=True).
            return zor_core::drc::reporting::render_violation(s.violation, std::nullopt, true);
        }>()
        .repr<[](const PyDrcViolation& s) { return "DrcViolation(" + s.violation.display() + ")"; }>()
        .finish(m);
});

// The lines the summary ends with: unchecked instances, then paths left out.
template <class R>
std::string summary_note(const R& s) {
    // When either line is empty the result is just the other one, with no stray newline: "A" and
    // "" give "A", and "A" and "B" give "A\nB".
    if (s.instances_note.empty() || s.left_out_note.empty()) return s.instances_note + s.left_out_note;
    return s.instances_note + "\n" + s.left_out_note;
}

std::string render_report(const PyDrcReport& s, bool color) {
    // A report passes its check_ctx, whereas render_result passes nullopt.
    return zor_core::drc::reporting::render_report_with_sources(
        core_violations(s.violations), creation_contexts(s.violations), s.check_ctx, color, summary_note(s));
}

const Registrar report_registrar("DrcReport", [](nb::module_& m) {
    ClassDef<PyDrcReport>(nullptr, "A DRC report containing all violations from a check.")
        .property<[](const PyDrcReport& s) { return s.violations.empty(); }>("passed")
        .property<[](const PyDrcReport& s) { return error_count(s.violations); }>("error_count")
        .property<[](const PyDrcReport& s) {
            return s.violations.size() - error_count(s.violations);
        }>("warning_count")
        .method<[](const PyDrcReport& s, bool color) { return render_report(s, color); }>(
            "render($self, color=True)",
            "Render the full report: every violation's diagnostic, then the summary.\n\n"
            "Pass `color=False` for output written to a file or to a terminal without ANSI colour.")
        .method<[](const PyDrcReport& s, bool color) {
            // The summary needs no creation contexts, only the core findings and the trailing
            // note.
            return zor_core::drc::reporting::render_summary(core_violations(s.violations), color,
                                                            summary_note(s));
        }>("summary($self, color=True)",
           "Render just the summary diagnostic (one line per violation, or a pass message).\n\n"
           "Useful when you want the compact summary without the full per-violation detail.")
        .len<[](const PyDrcReport& s) { return s.violations.size(); }>()
        // The index is unsigned: a negative one fails its conversion like any out-of-range integer.
        .getitem<[](const PyDrcReport& s, uint64_t idx) {
            // Iteration through the sequence slot ends here, at the first idx equal to the size.
            if (idx >= s.violations.size()) raise_index_error("index out of range");
            return s.violations[static_cast<size_t>(idx)];
        }>()
        .str<[](const PyDrcReport& s) { return render_report(s, true); }>()
        .repr<[](const PyDrcReport& s) {
            // An empty report shows only passed=True; otherwise errors and warnings are split with
            // one count.
            if (s.violations.empty()) return std::string("DrcReport(passed=True)");
            const size_t errors = error_count(s.violations);
            return zor_core::text::format("DrcReport(errors={}, warnings={})", errors,
                                          s.violations.size() - errors);
        }>()
        .finish(m);
});

std::string render_result(const PyDrcResult& s, bool color) {
    std::string out = zor_core::drc::reporting::render_report_with_sources(
        core_violations(s.violations), creation_contexts(s.violations), std::nullopt, color, summary_note(s));
    // A line is appended only when rules were skipped; two skipped names add "(2 rules skipped —
    // ...)" after the report.
    if (!s.skipped_names.empty())
        out += zor_core::text::format("\n  ({} rules skipped — check not yet implemented)\n",
                                      s.skipped_names.size());
    return out;
}

const Registrar result_registrar("DrcResult", [](nb::module_& m) {
    ClassDef<PyDrcResult>(nullptr, "Result of running all DRC rules from a Technology against a Cell.")
        .property<[](const PyDrcResult& s) {
            // Stops at the first error; warnings alone still pass.
            for (const auto& v : s.violations)
                if (is_error(v)) return false;
            return true;
        }>("passed", "`True` if no error-severity violations were found.")
        .property<[](const PyDrcResult& s) { return error_count(s.violations); }>("error_count")
        .property<[](const PyDrcResult& s) {
            return s.violations.size() - error_count(s.violations);
        }>("warning_count")
        .property<[](const PyDrcResult& s) { return s.violations; }>("violations", "All violations found.")
        .property<[](const PyDrcResult& s) {
            std::vector<std::pair<std::string, std::string>> out;
            out.reserve(s.skipped_names.size());
            // skipped_reasons is read at each index of skipped_names, so it must be at least as
            // long.
            for (size_t i = 0; i < s.skipped_names.size(); ++i)
                out.emplace_back(s.skipped_names[i], s.skipped_reasons[i]);
            return out;
        }>("skipped", "Rules that were skipped (check not yet implemented).")
        .method<[](const PyDrcResult& s, bool color) { return render_result(s, color); }>(
            "render($self, color=True)", "Render all violations as a diagnostic report.")
        .len<[](const PyDrcResult& s) { return s.violations.size(); }>()
        .getitem<[](const PyDrcResult& s, Py_ssize_t idx) {
            const auto n = static_cast<Py_ssize_t>(s.violations.size());
            // Negative indexes count from the end, as for a Python list: with n = 3, idx −1 gives
            // 2, and idx −4 gives −1, which raises IndexError. DrcReport accepts only non-negative
            // indexes.
            const Py_ssize_t at = idx < 0 ? idx + n : idx;
            if (at < 0 || at >= n) raise_index_error("index out of range");
            return s.violations[static_cast<size_t>(at)];
        }>()
        .str<[](const PyDrcResult& s) { return render_result(s, true); }>()
        .repr<[](const PyDrcResult& s) {
            // A result with skipped rules but no violations is not shown as passed, so the skipped
            // count stays visible.
            if (s.violations.empty() && s.skipped_names.empty()) return std::string("DrcResult(passed=True)");
            const size_t errors = error_count(s.violations);
            return zor_core::text::format("DrcResult(errors={}, warnings={}, skipped={})", errors,
                                          s.violations.size() - errors, s.skipped_names.size());
        }>()
        .finish(m);
});

}  // namespace
}  // namespace zor_py
