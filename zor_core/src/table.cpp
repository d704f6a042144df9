/*
 * Draws a text table framed with box-drawing strings. A BoxStyle holds one string per border part,
 * and render lays a Table's header and rows out as lines joined by newlines. Column widths are
 * counted in UTF-8 scalar values of the widest line in each column, so a multi-line cell makes its
 * whole row taller. Two shared lambdas append to one list of lines, in this order: top rule,
 * header, header separator, one separator between each pair of rows, then the bottom rule.
 */
#include "zor_core/table.hpp"

#include <algorithm>

#include "zor_core/text.hpp"

namespace zor_core::project::table {

namespace {

// Splits on '\n' only and always yields at least one line. For example, "" gives one empty line,
// and "a\n" gives "a" followed by "". A '\r' stays in its line.
std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(s.substr(start));
            return lines;
        }
        lines.emplace_back(s.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string repeat(const std::string& part, size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

}  // namespace

BoxStyle BoxStyle::from_preset(std::string_view preset) {
    BoxStyle style;
    size_t part = 0;
    // Cuts the preset into UTF-8 characters, each a lead byte plus any 10xxxxxx continuation
    // bytes, and hands them to the parts in order. Characters past PartCount are dropped, and
    // parts past the end of the preset keep their default.
    for (size_t i = 0; i < preset.size() && part < PartCount;) {
        size_t len = 1;
        while (i + len < preset.size() && (static_cast<unsigned char>(preset[i + len]) & 0xC0) == 0x80) {
            ++len;
        }
        style.parts[part++] = std::string(preset.substr(i, len));
        i += len;
    }
    return style;
}

BoxStyle BoxStyle::full() { return from_preset("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘"); }

Table make_table(const std::vector<std::string>& header, std::vector<std::vector<Cell>> rows,
                 bool bold_header) {
    Table t;
    for (const std::string& h : header) t.header.push_back(Cell{h, Align::Left});
    t.rows = std::move(rows);
    t.bold_header = bold_header;
    return t;
}

std::string render(const Table& t) {
    const BoxStyle& s = t.style;
    size_t columns = t.header.size();
    for (const auto& row : t.rows) columns = std::max(columns, row.size());
    // With no header and no cells there is nothing to frame, so not even borders are drawn.
    if (columns == 0) return std::string();

    // Natural widths: the widest line of each column.
    std::vector<size_t> widths(columns, 0);
    auto measure = [&](const std::vector<Cell>& row) {
        for (size_t c = 0; c < row.size(); ++c) {
            for (const std::string& line : split_lines(row[c].text)) {
                widths[c] = std::max(widths[c], text::scalar_count(line));
            }
        }
    };
    measure(t.header);
    for (const auto& row : t.rows) measure(row);

    std::vector<std::string> out_lines;
    // Each column gets widths[c] + 2 fill characters, one for the space row_lines puts on each
    // side of the cell. A column 5 wide takes 7.
    auto rule = [&](BoxStyle::Part left, BoxStyle::Part fill, BoxStyle::Part mid,
                    BoxStyle::Part right) {
        std::string line = s[left];
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0) line += s[mid];
            line += repeat(s[fill], widths[c] + 2);
        }
        line += s[right];
        out_lines.push_back(std::move(line));
    };
    auto row_lines = [&](const std::vector<Cell>& row, bool bold) {
        std::vector<std::vector<std::string>> cells(columns);
        // A row is as tall as its tallest cell and at least one line tall. Shorter cells, and
        // columns the row lacks, are filled with blank lines.
        size_t height = 1;
        for (size_t c = 0; c < columns; ++c) {
            cells[c] = split_lines(c < row.size() ? row[c].text : std::string());
            height = std::max(height, cells[c].size());
        }
        for (size_t h = 0; h < height; ++h) {
            std::string line = s[BoxStyle::LeftBorder];
            for (size_t c = 0; c < columns; ++c) {
                if (c > 0) line += s[BoxStyle::VerticalLines];
                const std::string content = h < cells[c].size() ? cells[c][h] : std::string();
                const Align align = c < row.size() ? row[c].align : Align::Left;
                // This cannot wrap, because widths[c] is the maximum over every line of this
                // column, this line included.
                const size_t pad = widths[c] - text::scalar_count(content);
                std::string shown = content;
                // The bold escapes are added after the padding was counted, so they take no width.
                // Empty lines stay bare.
                if (bold && !content.empty()) shown = "\x1b[1m" + content + "\x1b[0m";
                line += ' ';
                if (align == Align::Right) line += std::string(pad, ' ');
                line += shown;
                if (align == Align::Left) line += std::string(pad, ' ');
                line += ' ';
            }
            line += s[BoxStyle::RightBorder];
            out_lines.push_back(std::move(line));
        }
    };

    rule(BoxStyle::TopLeftCorner, BoxStyle::TopBorder, BoxStyle::TopBorderIntersections,
         BoxStyle::TopRightCorner);
    if (!t.header.empty()) {
        row_lines(t.header, t.bold_header);
        // The header separator is drawn only when rows follow. A header-only table goes straight
        // to the bottom rule.
        if (!t.rows.empty()) {
            rule(BoxStyle::LeftHeaderIntersection, BoxStyle::HeaderLines,
                 BoxStyle::MiddleHeaderIntersections, BoxStyle::RightHeaderIntersection);
        }
    }
    for (size_t r = 0; r < t.rows.size(); ++r) {
        if (r > 0) {
            rule(BoxStyle::LeftBorderIntersections, BoxStyle::HorizontalLines,
                 BoxStyle::MiddleIntersections, BoxStyle::RightBorderIntersections);
        }
        row_lines(t.rows[r], false);
    }
    rule(BoxStyle::BottomLeftCorner, BoxStyle::BottomBorder, BoxStyle::BottomBorderIntersections,
         BoxStyle::BottomRightCorner);

    std::string out;
    // Lines are joined without a trailing newline.
    for (size_t i = 0; i < out_lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += out_lines[i];
    }
    return out;
}

}  // namespace zor_core::project::table
