// The invariant exits and the diagnostic-report renderer.
#include <gtest/gtest.h>

#include <string>

#include "zor_core/errors/convention.hpp"
#include "zor_core/errors/report.hpp"
#include "zor_core/geo/error.hpp"

using namespace zor_core;
using errors::Report;
using errors::Theme;

namespace {

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Runs fn and returns the message of the InvariantFailure it throws. Any other exception passes
// straight through, and if fn returns normally the test is marked failed and the result is empty.
std::string panic_text_of(auto&& fn) {
    try {
        fn();
    } catch (const errors::InvariantFailure& f) {
        return f.message;
    }
    ADD_FAILURE() << "the operation returned instead of stopping";
    return {};
}

expected<int, geo::BooleanError> ok_result() { return 7; }
expected<int, geo::BooleanError> failed_result() {
    // Shape index 2 with 1 vertex; the message and help text expected in the next test are built
    // from these two numbers.
    return unexpected(geo::BooleanError::degenerate_polygon(2, 1));
}

TEST(OrPanic, ReturnsTheValueOfASuccessfulResult) {
    // or_panic is called on a temporary, on a const lvalue and on a void result; the void case
    // just has to return.
    EXPECT_EQ(errors::or_panic(ok_result()), 7);
    const auto kept = ok_result();
    EXPECT_EQ(errors::or_panic(kept), 7);
    expected<void, geo::BooleanError> nothing;
    errors::or_panic(std::move(nothing));
}

TEST(OrPanic, StopsWithCodeMessageAndHelpOfTheError) {
    const std::string text = panic_text_of([] { (void)errors::or_panic(failed_result()); });
    EXPECT_TRUE(contains(text, "geo::boolean::degenerate_polygon")) << text;
    EXPECT_TRUE(contains(text,
                         "integer boolean operation received a degenerate polygon: shape 2 has 1 "
                         "vertices (minimum 3)"))
        << text;
    EXPECT_TRUE(contains(text, "Polygon at index 2 has only 1 vertices.")) << text;
    EXPECT_TRUE(contains(text, "Inspect the geometry that produced shape 2.")) << text;
}

TEST(PanicWith, NeverReturnsAndCarriesTheRenderedDiagnostic) {
    bool returned = false;
    const std::string text = panic_text_of([&] {
        // The assignment after this call must never run, since panic_with leaves only by throwing.
        errors::panic_with(geo::PathError{});
        returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, "geo::path::round_endstyle_unsupported"));
    EXPECT_TRUE(contains(text, "round path end style (GDSII pathtype 1) is not supported yet"));
    EXPECT_TRUE(contains(text, "Paths with `EndStyle::Round` cannot be decomposed"));
    // The invariant failure is not a std::exception: generic handlers cannot swallow it.
    static_assert(!std::is_base_of_v<std::exception, errors::InvariantFailure>);
}

TEST(ToReport, TakesMessageCodeAndHelpAndNothingElse) {
    // Only message, code and help are copied. The severity stays unset yet counts as Error, and
    // the url, sources, labels and related reports stay empty.
    const Report r = errors::to_report(geo::GjkError::empty_simplex());
    EXPECT_EQ(r.message, "GJK simplex is empty — algorithm invariant violated");
    EXPECT_EQ(r.code, "geo::gjk::empty_simplex");
    ASSERT_TRUE(r.help.has_value());
    EXPECT_FALSE(r.severity.has_value());
    EXPECT_EQ(r.effective_severity(), errors::Severity::Error);
    EXPECT_FALSE(r.url || r.source_code || r.diagnostic_source);
    EXPECT_TRUE(r.labels.empty() && r.related.empty());
}

// A plain struct with no base class and only these three members, which to_report accepts; its
// empty code() is the case under test.
struct CodelessError {
    std::string message() const { return "m"; }
    std::string_view code() const { return {}; }
    std::optional<std::string> help() const { return std::nullopt; }
};

TEST(ToReport, AnEmptyCodeIsNoCode) {
    const Report r = errors::to_report(CodelessError{});
    EXPECT_FALSE(r.code.has_value());
    // With no code, source or help, the plain rendering is the single marker line.
    EXPECT_EQ(errors::render(r, Theme::Plain), "  x m\n");
}

Report sample_report() {
    // Labels are (text, offset, length) into the named source text. The related report carries its
    // own source and must be rendered after the main one.
    Report r{"spacing violated"};
    r.code = "drc::min_spacing";
    r.severity = errors::Severity::Warning;
    r.help = "move the shapes apart\nor merge them";
    r.source_code = errors::NamedSource{"Layout [cell 'top']", "layer 3 | edge (0,0) -> (10,0)"};
    r.labels.push_back({std::string("actual: 40 DBU, required: 50 DBU"), 0, 31});
    Report rel{"shape created here"};
    rel.source_code = errors::NamedSource{"script.py:12:5", "cell.add_shape(r)"};
    rel.labels.push_back({std::string("shape created here"), 0, 17});
    r.related.push_back(rel);
    return r;
}

TEST(Render, PlainThemeIsAsciiWithoutEscapeCodes) {
    const std::string text = errors::render(sample_report(), Theme::Plain);
    EXPECT_FALSE(contains(text, "\x1b")) << text;
    // Only the report's own non-ASCII text may appear; the drawing is ASCII.
    EXPECT_FALSE(contains(text, "│") || contains(text, "╭") || contains(text, "─")) << text;
    EXPECT_TRUE(text.starts_with("drc::min_spacing\n")) << text;
    EXPECT_TRUE(contains(text, "spacing violated"));
    // The location reads name:line:column, here 1:1 because the label starts at offset 0.
    EXPECT_TRUE(contains(text, "[Layout [cell 'top']:1:1]"));
    EXPECT_TRUE(contains(text, "layer 3 | edge (0,0) -> (10,0)"));
    EXPECT_TRUE(contains(text, "actual: 40 DBU, required: 50 DBU"));
    // A multi-line help keeps its later lines indented eight spaces, under the first.
    EXPECT_TRUE(contains(text, "help: move the shapes apart\n        or merge them")) << text;
    EXPECT_TRUE(contains(text, "[script.py:12:5:1:1]"));
    EXPECT_TRUE(contains(text, "cell.add_shape(r)"));
    // The related diagnostic comes after the main one.
    EXPECT_LT(text.find("spacing violated"), text.find("shape created here"));
}

TEST(Render, FancyThemeColoursAndUnicodeThemeDoesNot) {
    const std::string fancy = errors::render(sample_report(), Theme::Fancy);
    const std::string unicode = errors::render(sample_report(), Theme::Unicode);
    EXPECT_TRUE(contains(fancy, "\x1b["));
    EXPECT_FALSE(contains(unicode, "\x1b"));
    EXPECT_TRUE(contains(unicode, "⚠ spacing violated")) << unicode;
    EXPECT_TRUE(contains(unicode, "╭─[Layout [cell 'top']:1:1]")) << unicode;
}

TEST(Render, SeverityMarkersAndMissingItems) {
    struct Case {
        std::optional<errors::Severity> sev;
        const char* unicode_marker;
        const char* ascii_marker;
    } cases[] = {
        {std::nullopt, "× ", "x "},
        {errors::Severity::Error, "× ", "x "},
        {errors::Severity::Warning, "⚠ ", "! "},
        {errors::Severity::Advice, "☞ ", "> "},
    };
    // A missing severity must render exactly like Error, with the same marker in both themes.
    for (const auto& c : cases) {
        Report r{"DRC passed: no violations found"};
        r.severity = c.sev;
        const std::string u = errors::render(r, Theme::Unicode);
        const std::string a = errors::render(r, Theme::Plain);
        EXPECT_EQ(u, std::string("  ") + c.unicode_marker + "DRC passed: no violations found\n");
        EXPECT_EQ(a, std::string("  ") + c.ascii_marker + "DRC passed: no violations found\n");
        EXPECT_FALSE(contains(u, "help:"));
    }
}

TEST(Render, LabelsPointAtTheirLineAndColumn) {
    Report r{"bad token"};
    r.source_code = errors::NamedSource{"tech.tf", "layerDefinitions(\n  techLayers(\n   ( M1 x )\n"};
    const std::string src = r.source_code->text;
    r.labels.push_back({std::string("here"), src.find("x )"), 1});
    r.labels.push_back({std::string("layer"), src.find("M1"), 2});
    const std::string text = errors::render(r, Theme::Plain);
    EXPECT_TRUE(contains(text, "[tech.tf:3:6]")) << text;
    EXPECT_TRUE(contains(text, " 3 |    ( M1 x )")) << text;
    EXPECT_FALSE(contains(text, "techLayers")) << text;
    // Both labels are drawn, the rightmost one first.
    EXPECT_LT(text.find("`-- here"), text.find("`-- layer")) << text;
}

TEST(Render, OutOfRangeSpansAreClampedNotTrusted) {
    Report r{"m"};
    r.source_code = errors::NamedSource{"s", "abc"};
    // One label has an offset and length far past the three-byte text, and another has no text and
    // zero length; rendering must still finish and keep the label text.
    r.labels.push_back({std::string("far"), 1000, 1000});
    r.labels.push_back({std::nullopt, 1, 0});
    const std::string text = errors::render(r, Theme::Plain);
    EXPECT_TRUE(contains(text, "far"));
    Report empty_src{"m"};
    empty_src.source_code = errors::NamedSource{"empty", ""};
    empty_src.labels.push_back({std::string("x"), 5, 5});
    // Even an empty source text gives a 1:1 location.
    EXPECT_TRUE(contains(errors::render(empty_src, Theme::Unicode), "[empty:1:1]"));
}

TEST(Render, UnderlyingDiagnosticsFormAChain) {
    Report r{"outer"};
    r.diagnostic_source = std::make_unique<Report>("middle");
    r.diagnostic_source->diagnostic_source = std::make_unique<Report>("inner");
    // Copying a Report copies the chain of reports it owns, so the later change through r does not
    // reach copy.
    const Report copy = r;  // deep copy
    r.diagnostic_source->message = "changed";
    const std::string text = errors::render(copy, Theme::Plain);
    // Every link but the last is drawn with "|->" and the last with "`->".
    EXPECT_TRUE(contains(text, "|-> middle\n")) << text;
    EXPECT_TRUE(contains(text, "`-> inner\n")) << text;
}

TEST(Render, CodeLineShowsTheLinkWhenThereIsOne) {
    Report r{"m"};
    r.code = "a::b";
    r.url = "https://example.invalid/a-b";
    // With a url, the first line is the code followed by the url in parentheses, then a blank
    // line.
    EXPECT_TRUE(errors::render(r, Theme::Plain).starts_with("a::b (https://example.invalid/a-b)\n\n"));
}

}  // namespace
