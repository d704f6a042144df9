#pragma once
// A small text-table renderer with box-drawing styles: a header row, body rows of aligned cells,
// and a border style given as its nineteen drawing characters. Widths count Unicode scalar
// values; a cell may hold several lines. Columns take their natural widths: the reports are
// built as text without a terminal, so there is no output width to fit them into.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::project::table {

enum class Align { Left, Right };

struct Cell {
    std::string text;
    Align align = Align::Left;
};

// The drawing characters, in the order of a preset text.
struct BoxStyle {
    enum Part : size_t {
        LeftBorder,
        RightBorder,
        TopBorder,
        BottomBorder,
        LeftHeaderIntersection,
        HeaderLines,
        MiddleHeaderIntersections,
        RightHeaderIntersection,
        VerticalLines,
        HorizontalLines,
        MiddleIntersections,
        LeftBorderIntersections,
        RightBorderIntersections,
        TopBorderIntersections,
        BottomBorderIntersections,
        TopLeftCorner,
        TopRightCorner,
        BottomLeftCorner,
        BottomRightCorner,
        PartCount,
    };
    std::array<std::string, PartCount> parts;

    // One character per part, e.g. "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘".
    static BoxStyle from_preset(std::string_view preset);
    // The full style: dashed lines between body rows, a double rule under the header.
    static BoxStyle full();

    const std::string& operator[](Part p) const { return parts[p]; }
};

struct Table {
    BoxStyle style = BoxStyle::full();
    std::vector<Cell> header;
    std::vector<std::vector<Cell>> rows;
    // ANSI bold around each header cell's text.
    bool bold_header = false;
};

// Header names and rows of (text, alignment) cells, in the full style.
Table make_table(const std::vector<std::string>& header,
                 std::vector<std::vector<Cell>> rows, bool bold_header);

// The rendered table, lines joined by '\n', without a final line break.
std::string render(const Table& table);

}  // namespace zor_core::project::table
