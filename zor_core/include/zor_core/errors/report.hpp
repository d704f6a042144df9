#pragma once
// The diagnostic-report renderer: turns a Report (message, code, severity, help, link, a named
// source with labelled spans, related diagnostics and an underlying diagnostic) into text.
//
// Three themes: Fancy (Unicode drawing and ANSI colour), Unicode (drawing, no colour) and Plain
// (ASCII drawing, no escape codes at all). The layout callers may rely on: the first line is the
// code (when there is one), the message follows after the severity marker, and the help text
// comes after "help: " with its later lines indented under the first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zor_core::errors {

enum class Severity : uint8_t { Advice = 0, Warning = 1, Error = 2 };

// A text that labels point into, with the name shown in the snippet header.
struct NamedSource {
    std::string name;
    std::string text;
};

// A labelled span: byte offset and byte length into the report's source text.
struct LabeledSpan {
    std::optional<std::string> label;
    size_t offset = 0;
    size_t length = 0;
};

struct Report {
    std::string message;
    std::optional<std::string> code;
    std::optional<Severity> severity;  // absent: rendered as an error
    std::optional<std::string> help;
    std::optional<std::string> url;
    std::optional<NamedSource> source_code;
    std::vector<LabeledSpan> labels;
    std::vector<Report> related;
    std::unique_ptr<Report> diagnostic_source;  // the underlying diagnostic, if any

    Report() = default;
    explicit Report(std::string msg) : message(std::move(msg)) {}
    Report(const Report& o);
    Report& operator=(const Report& o);
    Report(Report&&) noexcept = default;
    Report& operator=(Report&&) noexcept = default;
    ~Report() = default;

    Severity effective_severity() const { return severity.value_or(Severity::Error); }
};

enum class Theme : uint8_t {
    Fancy,    // Unicode drawing characters and ANSI colour
    Unicode,  // Unicode drawing characters, no colour
    Plain,    // ASCII drawing characters, no colour or style codes
};

// The theme the default handler picks by itself: Fancy when standard error is a terminal and
// NO_COLOR is not set, otherwise Unicode.
Theme detect_theme();

// The complete rendering of a report, ending with a line break.
std::string render(const Report& report, Theme theme);

// The default report form: render(report, detect_theme()).
std::string render_default(const Report& report);

}  // namespace zor_core::errors
