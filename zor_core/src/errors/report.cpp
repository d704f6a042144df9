/*
 * Renders an errors::Report as terminal text. render picks ASCII or Unicode glyphs and whether to
 * color from the theme. render_into then writes the code and url header, the severity glyph with
 * the message, and the chain of underlying causes. After that come a source snippet with
 * underlined, labelled spans, the help text, and each related report, rendered recursively after a
 * blank line. detect_theme chooses the theme from the NO_COLOR variable and whether stderr is a
 * terminal.
 */
#include "zor_core/errors/report.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "zor_core/text.hpp"

namespace zor_core::errors {

// A deep copy: the nested cause report is cloned, so the copy owns its own chain.
Report::Report(const Report& o)
    : message(o.message),
      code(o.code),
      severity(o.severity),
      help(o.help),
      url(o.url),
      source_code(o.source_code),
      labels(o.labels),
      related(o.related),
      diagnostic_source(o.diagnostic_source ? std::make_unique<Report>(*o.diagnostic_source)
                                            : nullptr) {}

// Copies into a temporary, then move-assigns, so self-assignment is skipped and the nested cause
// is cloned as in the copy constructor.
Report& Report::operator=(const Report& o) {
    if (this != &o) {
        Report copy(o);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

// One glyph set per theme; kUnicode and kAscii list their glyphs in the field order below.
struct Glyphs {
    const char* error;
    const char* warning;
    const char* advice;
    const char* vbar;        // gutter bar
    const char* vbar_break;  // gutter bar on annotation rows
    const char* top;         // snippet header opening, before "["
    const char* bottom;      // snippet closing
    const char* hbar;        // underline
    const char* mid;         // underline connector under a label's middle
    const char* turn;        // label arrow start
    const char* chain_mid;   // underlying-cause chain, not last
    const char* chain_last;  // underlying-cause chain, last
    const char* down;        // vertical connector on annotation rows
};

constexpr Glyphs kUnicode{"×", "⚠", "☞", "│", "·", "╭─", "╰────", "─", "┬", "╰──", "├─▶",
                          "╰─▶", "│"};
constexpr Glyphs kAscii{"x", "!", ">", "|", ":", ",-", "`----", "-", "|", "`--", "|->", "`->",
                        "|"};

struct Style {
    bool color;
    // Wraps s in an SGR escape and a reset, e.g. paint("x", "35") gives ESC[35m, x, ESC[0m with no
    // spaces between them; without color the text is returned unchanged.
    std::string paint(std::string_view s, const char* sgr) const {
        if (!color) return std::string(s);
        std::string out = "\x1b[";
        out += sgr;
        out += 'm';
        out += s;
        out += "\x1b[0m";
        return out;
    }
};

// ANSI foreground colors: cyan for advice, yellow for warning, red for error and for any other
// value.
const char* severity_sgr(Severity s) {
    switch (s) {
        case Severity::Advice: return "36";
        case Severity::Warning: return "33";
        case Severity::Error: break;
    }
    return "31";
}

const char* severity_glyph(const Glyphs& g, Severity s) {
    switch (s) {
        case Severity::Advice: return g.advice;
        case Severity::Warning: return g.warning;
        case Severity::Error: break;
    }
    return g.error;
}

// Lines of `text` as [begin, end) byte ranges (without the line break).
std::vector<std::pair<size_t, size_t>> split_lines(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> lines;
    size_t start = 0;
    // The loop runs one step past the end, so the last line is closed even without a trailing
    // newline; a CR before the LF is dropped. E.g. "a\r\nb\n" gives (0,1), (3,4) and an empty
    // (5,5).
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            size_t end = i;
            if (end > start && text[end - 1] == '\r') --end;
            lines.emplace_back(start, end);
            start = i + 1;
        }
    }
    return lines;
}

// Writes `text` with every non-empty line after the first prefixed by `indent` (empty lines stay
// empty: no trailing blanks).
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    // line_start is set after each newline, so the indent goes before the next character unless
    // that character is another newline.
    bool line_start = false;
    for (char c : text) {
        if (line_start && c != '\n') out += indent;
        out += c;
        line_start = c == '\n';
    }
}

// A label's position after conversion from byte offsets to line and column.
struct PlacedLabel {
    size_t line = 0;   // 0-based line index
    size_t col = 0;    // 0-based column in scalar values
    size_t width = 1;  // underline width in scalar values (>= 1)
    std::optional<std::string> text;
};

void render_snippet(std::string& out, const Report& r, const Glyphs& g, const Style& st) {
    const NamedSource& src = *r.source_code;
    const std::string_view text = src.text;
    const auto lines = split_lines(text);

    std::vector<PlacedLabel> placed;
    for (const LabeledSpan& l : r.labels) {
        const size_t off = std::min(l.offset, text.size());
        size_t li = 0;
        while (li + 1 < lines.size() && lines[li + 1].first <= off) ++li;
        const size_t line_begin = lines[li].first;
        const size_t line_end = lines[li].second;
        const size_t col_byte = std::min(off, line_end);
        const size_t col = text::scalar_count(text.substr(line_begin, col_byte - line_begin));
        const size_t span_end = std::min(line_end, std::min(text.size(), off + l.length));
        const size_t w = span_end > col_byte
                             ? text::scalar_count(text.substr(col_byte, span_end - col_byte))
                             : 0;
        placed.push_back({li, col, std::max<size_t>(w, 1), l.label});
    }

    // The header position is the earliest label by line, then by column, or 1:1 when there are no
    // labels.
    size_t first_line = 0, first_col = 0;
    if (!placed.empty()) {
        auto first = std::min_element(placed.begin(), placed.end(), [](auto& a, auto& b) {
            return a.line != b.line ? a.line < b.line : a.col < b.col;
        });
        first_line = first->line;
        first_col = first->col;
    }

    // Lines to show: every line carrying a label; the whole text when there are no labels.
    std::vector<size_t> shown;
    if (placed.empty()) {
        for (size_t i = 0; i < lines.size(); ++i) shown.push_back(i);
    } else {
        for (const auto& p : placed) shown.push_back(p.line);
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    }
    const size_t gutter = std::to_string(shown.empty() ? 1 : shown.back() + 1).size();
    const std::string pad(gutter + 2, ' ');

    out += pad;
    out += st.paint(g.top, "2");
    out += '[';
    out += text::format("{}:{}:{}", src.name, first_line + 1, first_col + 1);
    out += "]\n";

    for (size_t li : shown) {
        out += ' ';
        out += st.paint(text::pad_left(std::to_string(li + 1), gutter), "2");
        out += ' ';
        out += st.paint(g.vbar, "2");
        out += ' ';
        out += text.substr(lines[li].first, lines[li].second - lines[li].first);
        out += '\n';

        std::vector<PlacedLabel> here;
        for (const auto& p : placed)
            if (p.line == li) here.push_back(p);
        if (here.empty()) continue;
        // A label's connector sits at the middle column of its span, rounding left: a 4-wide span
        // at column 2 has it at column 3.
        auto mid_of = [](const PlacedLabel& p) { return p.col + (p.width - 1) / 2; };
        // The sort is stable, so labels sharing a midpoint keep their order from the report.
        std::stable_sort(here.begin(), here.end(),
                         [&](auto& a, auto& b) { return mid_of(a) < mid_of(b); });
        const std::string row_head = pad + st.paint(g.vbar_break, "2") + ' ';

        // Underline row: each span drawn with its connector in the middle when labelled.
        {
            std::vector<std::string> cells;
            for (const auto& p : here) {
                size_t end = p.col + p.width;
                // Cells are kept per column so that multi-byte glyphs still take one column each;
                // overlapping spans simply redraw the same cells.
                if (cells.size() < end) cells.resize(end, " ");
                for (size_t c = p.col; c < end; ++c) cells[c] = g.hbar;
            }
            for (const auto& p : here)
                if (p.text) cells[mid_of(p)] = g.mid;
            std::string row;
            for (const auto& c : cells) row += c;
            out += row_head;
            out += st.paint(row, "35");
            out += '\n';
        }
        // One row per labelled span, the rightmost first, with bars for those still to come.
        std::vector<const PlacedLabel*> texts;
        for (const auto& p : here)
            if (p.text) texts.push_back(&p);
        // k counts down, so the rightmost label's row comes first. Each row draws a vertical bar
        // at the midpoint of every label still waiting to its left, skips a midpoint it has
        // already passed, and then puts the turn glyph at its own midpoint.
        for (size_t k = texts.size(); k-- > 0;) {
            std::string row;
            size_t col = 0;
            for (size_t j = 0; j < k; ++j) {
                const size_t m = mid_of(*texts[j]);
                if (m < col) continue;
                row.append(m - col, ' ');
                row += g.down;
                col = m + 1;
            }
            const size_t m = mid_of(*texts[k]);
            if (m >= col) row.append(m - col, ' ');
            row += g.turn;
            out += row_head;
            out += st.paint(row, "35");
            out += ' ';
            out += st.paint(*texts[k]->text, "35");
            out += '\n';
        }
    }
    out += pad;
    out += st.paint(g.bottom, "2");
    out += '\n';
}

void render_into(std::string& out, const Report& r, const Glyphs& g, const Style& st) {
    const Severity sev = r.effective_severity();
    const char* sgr = severity_sgr(sev);

    if (r.code || r.url) {
        std::string head;
        if (r.code) head = *r.code;
        if (r.url) {
            if (!head.empty()) head += ' ';
            head += '(' + *r.url + ')';
        }
        // With color, an Error header is painted bold red; other severities use their plain color.
        out += st.color ? st.paint(head, sev == Severity::Error ? "1;31" : sgr) : head;
        out += "\n\n";
    }

    out += "  ";
    out += st.paint(severity_glyph(g, sev), sgr);
    out += ' ';
    append_indented(out, r.message, "    ");
    out += '\n';

    // Each cause in the diagnostic_source chain gets its own line, and the last one uses the
    // closing chain glyph.
    for (const Report* cause = r.diagnostic_source.get(); cause;
         cause = cause->diagnostic_source.get()) {
        const bool last = cause->diagnostic_source == nullptr;
        out += "  ";
        out += st.paint(last ? g.chain_last : g.chain_mid, sgr);
        out += ' ';
        append_indented(out, cause->message, "      ");
        out += '\n';
    }

    if (r.source_code) render_snippet(out, r, g, st);

    if (r.help) {
        out += "  ";
        out += st.paint("help:", "36");
        out += ' ';
        append_indented(out, *r.help, "        ");
        out += '\n';
    }

    // Related reports are rendered recursively with the same glyphs and style, each after a blank
    // line.
    for (const Report& rel : r.related) {
        out += '\n';
        render_into(out, rel, g, st);
    }
}

}  // namespace

Theme detect_theme() {
    // NO_COLOR turns color off but keeps the Unicode glyphs; only a terminal on stderr gets the
    // colored theme.
    if (std::getenv("NO_COLOR") != nullptr) return Theme::Unicode;
    return isatty(STDERR_FILENO) ? Theme::Fancy : Theme::Unicode;
}

// Only Plain uses ASCII glyphs, and only Fancy paints colors.
std::string render(const Report& report, Theme theme) {
    std::string out;
    const Glyphs& g = theme == Theme::Plain ? kAscii : kUnicode;
    const Style st{theme == Theme::Fancy};
    render_into(out, report, g, st);
    return out;
}

std::string render_default(const Report& report) { return render(report, detect_theme()); }

}  // namespace zor_core::errors
