#pragma once
// Design-rule findings as diagnostics: one report per violation (title, code, help, a pseudo
// source text naming the place in the layout, and optionally the script lines that made the
// shape and ran the check), a summary of a run, and their rendering as coloured or plain text.
// Everything here is pure: it reads violations and returns owned records and strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor_core/drc/violation.hpp"
#include "zor_core/errors/report.hpp"

namespace zor_core::drc::reporting {

using violation::Violation;

// A place in a user's script.
struct SourceContext {
    std::string filename;
    std::string source_line;
    uint64_t line = 0;
    uint64_t column = 0;
};

// Byte offset and length into a named source's text.
struct Span {
    size_t offset = 0;
    size_t length = 0;
};

// A related diagnostic pointing at one script line.
struct ContextDiagnostic {
    std::string label;
    errors::NamedSource source;
    Span span;

    const std::string& message() const { return label; }
    errors::Report to_report() const;
};

// The diagnostic of one violation.
struct DrcDiagnostic {
    std::string title;
    std::string code;
    errors::Severity severity = errors::Severity::Error;
    std::string help_text;
    errors::NamedSource layout_source;
    Span layout_span;
    std::string layout_label;
    std::vector<ContextDiagnostic> related;

    const std::string& message() const { return title; }
    errors::Report to_report() const;
};

// The diagnostic of a whole run.
struct SummaryDiagnostic {
    std::string title;
    std::string code;
    errors::Severity severity = errors::Severity::Error;
    std::string help_text;  // empty: no help shown

    const std::string& message() const { return title; }
    errors::Report to_report() const;
};

DrcDiagnostic build_diagnostic(const Violation& v, const std::optional<SourceContext>& creation,
                               const std::optional<SourceContext>& check);

ContextDiagnostic source_context_to_diagnostic(const SourceContext& ctx, std::string label);

// Colour: the renderer's default handler (it decides colour and Unicode by the terminal);
// otherwise the plain theme, ASCII only and free of escape codes.
std::string render_diagnostic(const DrcDiagnostic& d, bool color);
std::string render_diagnostic(const SummaryDiagnostic& d, bool color);

std::string render_violation(const Violation& v, const std::optional<SourceContext>& check,
                             bool color);

// "✕ rule — width 50/100 DBU — layer 1 — edge (0,0)→(10,0)".
std::string violation_summary_line(const Violation& v);

// A `note` (the run's word on a cell's unchecked instances) ends the help, after the findings'
// lines; an empty one adds nothing.
SummaryDiagnostic summary_diagnostic(const std::vector<Violation>& violations, std::string_view note = {});
std::string render_summary(const std::vector<Violation>& violations, bool color, std::string_view note = {});

// Every violation's diagnostic (with creation context i when `creations` has a present entry i),
// then the summary. No violations: the pass summary alone.
std::string render_report_with_sources(const std::vector<Violation>& violations,
                                       const std::vector<std::optional<SourceContext>>& creations,
                                       const std::optional<SourceContext>& check, bool color,
                                       std::string_view note = {});

}  // namespace zor_core::drc::reporting
