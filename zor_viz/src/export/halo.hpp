#pragma once
// The labels' white rims in the PDF overlay. The converter writes a stroked text as the outline
// of every glyph, printed coordinate by coordinate; a rim drawn that way costs a hundred times the
// text it surrounds. So the overlay writes each label unstroked, filled in a mark that stands for
// its colour (svg::RimMarks), which the converter writes as text; each text object in a mark is
// drawn here twice: first as text whose outlines the reader strokes itself (text rendering mode 1)
// in the rim's colour, then filled in the colour the mark stands for.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor_viz::export_ {

struct Halo {
    // A mark (0 to 255 per channel) and the colour it stands for (0 to 1 per channel).
    struct Mark {
        std::array<int, 3> mark{};
        std::array<float, 3> fill{};
    };
    std::vector<Mark> marks;
    // The mark that stands for the fill colour before it.
    std::array<int, 3> again{};
    // The rim's colour and its width as a fraction of the font size.
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    double width = 0.0;
};

// The content stream with, when `halo` is given, the mark `again` written as the fill colour
// before it, and every text object shown in a mark drawn twice between a saved and a restored
// graphics state: first its outline stroked in the rim's colour with round joins, the line width
// the rim's width of the text's font size in the user space the text matrix maps into, marked as
// replacement text of nothing so that text extraction sees each label once; then filled in the
// colour the mark stands for. With `hidden`, every text object that reaches text extraction is
// marked as replacement text of nothing too (extraction takes glyphs under an unequal scale apart
// into a jumble). Nothing else is changed.
//
// None when the stream does anything the rewrite cannot carry over faithfully: it does not parse,
// `again` follows a fill colour not given as RGB, a text object's fill colour changes to or from a
// mark, a mark fills anything but text or strokes anything, a text shows with no font set outside a marked object, a
// marked text is in a font that `strokable` refuses (a glyph program that paints by itself) or
// under a text matrix that is not a rotation and uniform scale, possibly mirrored (the pen would
// have to be an ellipse), or under a horizontal scaling, or the stream holds an inline image.
std::optional<std::string> rewrite_label_text(std::string_view content, const Halo* halo, bool hidden,
                                              const std::function<bool(std::string_view font)>& strokable);

}  // namespace zor_viz::export_
