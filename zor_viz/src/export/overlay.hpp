#pragma once
// The overlay of the PDF: the parsed SVG drawn onto a PDF page by the vector renderer, that page
// taken apart into a form object and the objects it needs, renumbered into our document. Kept in
// one translation unit of its own because the PDF library's headers build only with GCC here.

#include <array>
#include <string>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_viz/export.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::export_ {

struct OverlayObjects {
    // Object `first + k` is bodies[k]: the text between "N 0 obj" and "endobj".
    std::vector<std::string> bodies;
    // The form's number; it covers the unit square.
    int form = 0;
};

// A document drawn over the overlay's own: its user space is mapped into the overlay's by
// `matrix` (a, b, c, d, e, f); `box` is its view box.
struct Placed {
    const Tree* tree = nullptr;
    std::array<double, 6> matrix{};
    svg::Box box;
};

// `tree` is the overlay, an SVG whose view box starts at (left, top) and has the size width ×
// height; each of `placed` is drawn over it in turn. The form is numbered `first`; every object
// it reaches gets the next number in the order the walk meets it. An error is the converter's
// text.
zor_core::expected<OverlayObjects, std::string> convert_overlay(const Tree& tree, const svg::ViewBox& box,
                                                                const std::vector<Placed>& placed, int first);

// zlib at level 6.
std::string deflate(std::string_view data);

}  // namespace zor_viz::export_
