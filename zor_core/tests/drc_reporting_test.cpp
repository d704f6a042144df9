// The diagnostics of design-rule findings: titles, pseudo sources, labels, codes and help texts
// per rule kind, related script locations, the run summary and the assembled report.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zor_core/drc/reporting.hpp"
#include "zor_core/errors/report.hpp"

namespace {

using namespace zor_core;
using drc::reporting::SourceContext;
using drc::rules::DRCRule;
using drc::rules::RuleKind;
using drc::rules::RuleScope;
using drc::rules::Severity;
using drc::violation::Violation;
using drc::violation::ViolationGeometry;
using library::LayerId;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

Violation make(RuleKind kind, ViolationGeometry g, double actual, double deficit, uint32_t required,
               Severity sev = Severity::Error, std::string name = "M1.W") {
    DRCRule rule{std::move(name), kind, RuleScope::intra(LayerId{3, 1}), sev};
    return Violation{rule, {"top", std::move(g), LayerId{3, 1}, std::nullopt}, "msg", actual, deficit, required};
}

Violation width_line() {
    return make(RuleKind::min_width(100), ViolationGeometry::line(0, 0, 10, 0), 99.6, 0.4, 100);
}

SourceContext ctx(std::string line, uint64_t no = 12, uint64_t col = 5) {
    return SourceContext{"script.py", std::move(line), no, col};
}

TEST(DrcDiagnostic, TitleLocationLabelAndSeverity) {
    const auto d = drc::reporting::build_diagnostic(width_line(), std::nullopt, std::nullopt);
    EXPECT_EQ(d.title, "[error] M1.W — minimum width (100 DBU) in cell 'top'");
    EXPECT_EQ(d.layout_source.name, "Layout [cell 'top']");
    // The layer number alone; the datatype stays out.
    EXPECT_EQ(d.layout_source.text, "layer 3 | edge (0,0) -> (10,0)");
    EXPECT_EQ(d.layout_span.offset, 0u);
    EXPECT_EQ(d.layout_span.length, d.layout_source.text.size());
    EXPECT_EQ(d.layout_label, "actual: 100 DBU, required: 100 DBU");  // 99.6 rounds to 100
    EXPECT_EQ(d.severity, errors::Severity::Error);
    EXPECT_TRUE(d.related.empty());

    const auto w = drc::reporting::build_diagnostic(
        make(RuleKind::min_width(100), ViolationGeometry::point(-5, 7), 0, 0, 0, Severity::Warning),
        std::nullopt, std::nullopt);
    EXPECT_EQ(w.title, "[warning] M1.W — minimum width (100 DBU) in cell 'top'");
    EXPECT_EQ(w.layout_source.text, "layer 3 | vertex (-5, 7)");
    EXPECT_EQ(w.severity, errors::Severity::Warning);
}

TEST(DrcDiagnostic, AreaBoundsWithoutDecimalsAndEmptyArea) {
    geo::PolygonF64 p({{10.4, -2.5}, {30.6, -2.5}, {30.6, 40.2}});
    const Violation a = make(RuleKind::min_width(50), ViolationGeometry::area(p), 20, 30, 50);
    EXPECT_EQ(drc::reporting::build_diagnostic(a, std::nullopt, std::nullopt).layout_source.text,
              "layer 3 | region (10,-2) .. (31,40)");
    EXPECT_EQ(drc::reporting::violation_summary_line(a),
              "✕ M1.W — width 20/50 DBU — layer 3 — region (10,-2)..(31,40)");
    const Violation empty = make(RuleKind::min_width(50), ViolationGeometry::area(geo::PolygonF64(std::vector<geo::Vector2>{})), 0, 0, 50);
    EXPECT_EQ(drc::reporting::build_diagnostic(empty, std::nullopt, std::nullopt).layout_source.text,
              "layer 3 | region (inf,inf) .. (-inf,-inf)");
}

TEST(DrcDiagnostic, CodeHelpAndSummaryMeasurePerRuleKind) {
    const auto line = ViolationGeometry::line(0, 0, 10, 0);
    struct Case {
        RuleKind kind;
        double actual, deficit;
        uint32_t required;
        const char* code;
        const char* help;
        const char* measure;
    } cases[] = {
        {RuleKind::min_width(100), 49.6, 50.4, 100, "drc::min_width",
         "Widen the shape to at least 100 DBU (currently 50 DBU, deficit 50 DBU)", "width 50/100 DBU"},
        {RuleKind::min_spacing(80), 30, 50, 80, "drc::min_spacing",
         "Use place_relative in the future for correct-by-construction spacing, or move shapes to be at "
         "least 50 DBU",
         "spacing 30/80 DBU"},
        {RuleKind::min_spacing(80), 30, 12.5, 80, "drc::min_spacing",
         "Use place_relative in the future for correct-by-construction spacing, or move shapes to be at "
         "least 12.5 DBU",
         "spacing 30/80 DBU"},
        {RuleKind::min_enclosure(20), 5000, 0, 20, "drc::min_enclosure",
         "Extend enclosure to at least 20 DBU (currently 5000 DBU)", "enclosure 5000/20 DBU"},
        {RuleKind::grid_alignment(5), 0, 2, 5, "drc::grid_alignment",
         "Change shape to lie on a 5 DBU grid, or use use the legalisation function to legalize the "
         "shape automatically",
         "off-grid by 2 DBU (grid 5)"},
        {RuleKind::angle(45), 30, 15, 0, "drc::angle",
         "Adjust edges to be multiples of 45°, or use use the legalisation function to legalize the "
         "shape automatically",
         "non-45° multiple angle"},
        {RuleKind::min_notch(60), 40, 20, 60, "drc::min_notch",
         "Increase notch to at least 60 DBU (currently 40 DBU)", "notch 40/60 DBU"},
        {RuleKind::min_area(2500), 1000, 1500, 0, "drc::min_area",
         "Increase shape area to at least 2500 DBU² (currently 1000 DBU²)", "area 1000/0 DBU²"},
    };
    for (const auto& c : cases) {
        const Violation v = make(c.kind, line, c.actual, c.deficit, c.required);
        const auto d = drc::reporting::build_diagnostic(v, std::nullopt, std::nullopt);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.help_text, c.help);
        EXPECT_EQ(drc::reporting::violation_summary_line(v),
                  std::string("✕ M1.W — ") + c.measure + " — layer 3 — edge (0,0)→(10,0)");
    }
}

TEST(DrcDiagnostic, RelatedScriptLocations) {
    const auto both = drc::reporting::build_diagnostic(width_line(), ctx("   cell.add_shape(r)  \t"),
                                                       ctx("run()", 40, 1));
    ASSERT_EQ(both.related.size(), 2u);
    EXPECT_EQ(both.related[0].label, "shape created here");
    EXPECT_EQ(both.related[0].source.name, "script.py:12:5");
    EXPECT_EQ(both.related[0].source.text, "cell.add_shape(r)");
    EXPECT_EQ(both.related[0].span.length, std::string("cell.add_shape(r)").size());
    EXPECT_EQ(both.related[1].label, "check invoked here");
    EXPECT_EQ(both.related[1].source.name, "script.py:40:1");

    const auto check_only = drc::reporting::build_diagnostic(width_line(), std::nullopt, ctx("run()"));
    ASSERT_EQ(check_only.related.size(), 1u);
    EXPECT_EQ(check_only.related[0].label, "check invoked here");

    // What the renderer receives: one label over the layout text, related reports without code
    // or severity.
    const errors::Report r = both.to_report();
    EXPECT_EQ(r.message, both.title);
    EXPECT_EQ(r.code, "drc::min_width");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_EQ(r.labels[0].label, both.layout_label);
    ASSERT_EQ(r.related.size(), 2u);
    EXPECT_FALSE(r.related[0].code || r.related[0].severity || r.related[0].help);
    EXPECT_EQ(r.related[0].labels.at(0).label, "shape created here");
}

TEST(DrcSummary, PassAndCountedForms) {
    const auto pass = drc::reporting::summary_diagnostic({});
    EXPECT_EQ(pass.title, "DRC passed: no violations found");
    EXPECT_EQ(pass.code, "drc::summary");
    EXPECT_EQ(pass.severity, errors::Severity::Advice);
    EXPECT_FALSE(pass.to_report().help.has_value());
    EXPECT_EQ(drc::reporting::render_summary({}, false), "drc::summary\n\n  > DRC passed: no violations found\n");

    const Violation warn = make(RuleKind::min_spacing(80), ViolationGeometry::point(1, 2), 30, 50, 80,
                                Severity::Warning, "M1.S");
    const auto mixed = drc::reporting::summary_diagnostic({width_line(), warn});
    EXPECT_EQ(mixed.title, "DRC complete: 2 violation(s) (1 error(s), 1 warning(s))");
    EXPECT_EQ(mixed.severity, errors::Severity::Error);
    EXPECT_EQ(mixed.help_text,
              "✕ M1.W — width 100/100 DBU — layer 3 — edge (0,0)→(10,0)\n"
              "⚠ M1.S — spacing 30/80 DBU — layer 3 — at (1,2)");
    // Warnings alone still make an error-severity summary.
    EXPECT_EQ(drc::reporting::summary_diagnostic({warn, warn}).severity, errors::Severity::Error);
}

TEST(DrcReport, AssemblesDiagnosticsThenSummaryInBothThemes) {
    const std::vector<Violation> vs{width_line(), width_line()};
    const std::vector<std::optional<SourceContext>> creations{ctx("cell.add_shape(a)")};
    for (bool color : {false, true}) {
        const std::string text = drc::reporting::render_report_with_sources(vs, creations, ctx("check()"), color);
        const std::string first = drc::reporting::render_diagnostic(
            drc::reporting::build_diagnostic(vs[0], creations[0], ctx("check()")), color);
        const std::string second = drc::reporting::render_diagnostic(
            drc::reporting::build_diagnostic(vs[1], std::nullopt, ctx("check()")), color);
        EXPECT_EQ(text, first + "\n" + second + "\n" + drc::reporting::render_summary(vs, color));
        // The shorter creation list leaves the second finding without a creation site.
        EXPECT_TRUE(contains(first, "shape created here"));
        EXPECT_FALSE(contains(second, "shape created here"));
        EXPECT_TRUE(contains(second, "check invoked here"));
        if (!color) {
            EXPECT_FALSE(contains(text, "\x1b")) << text;
            EXPECT_TRUE(contains(text, "layer 3 | edge (0,0) -> (10,0)"));
            EXPECT_TRUE(contains(text, "help: Widen the shape to at least 100 DBU"));
        } else {
            EXPECT_EQ(first, errors::render_default(
                                 drc::reporting::build_diagnostic(vs[0], creations[0], ctx("check()")).to_report()));
        }
    }
    EXPECT_EQ(drc::reporting::render_report_with_sources({}, creations, ctx("check()"), false),
              drc::reporting::render_summary({}, false));
    EXPECT_EQ(drc::reporting::render_violation(width_line(), std::nullopt, false),
              drc::reporting::render_diagnostic(
                  drc::reporting::build_diagnostic(width_line(), std::nullopt, std::nullopt), false));
}

TEST(DrcReport, FancyThemeOfADiagnosticIsColouredAndPlainIsNot) {
    const errors::Report r = drc::reporting::build_diagnostic(width_line(), ctx("x"), std::nullopt).to_report();
    EXPECT_TRUE(contains(errors::render(r, errors::Theme::Fancy), "\x1b["));
    EXPECT_FALSE(contains(drc::reporting::render_violation(width_line(), ctx("x"), false), "\x1b"));
}

}  // namespace
