#pragma once
// The overlay of the PDF: the parsed SVG drawn onto a PDF page by the vector renderer, that page
// taken apart into a form object and the objects it needs, renumbered into our document. Kept in
// one translation unit of its own because the PDF library's headers build only with GCC here.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "export/halo.hpp"
#include "zor_core/expected.hpp"
#include "zor_viz/export.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::export_ {

struct OverlayObjects {
    // Object `first + k` is bodies[k]: the text between "N 0 obj" and "endobj".
    std::vector<std::string> bodies;
    // The form's number; it covers the unit square.
    int form = 0;
    // A label drawn in a mark could not be turned into its rim and fill (export/halo.hpp);
    // nothing else is set, and the caller draws the overlay again with its rims stroked.
    bool rims_unread = false;
};

// A document drawn over the overlay's own: its user space is mapped into the overlay's by
// `matrix` (a, b, c, d, e, f); `box` is its view box. With `measure`, the label is moved by the
// offset the SVG renderer gives it (svg::DetachedLabel says how it is measured).
struct Placed {
    const Tree* tree = nullptr;
    std::array<double, 6> matrix{};
    svg::Box box;
    const Tree* measure = nullptr;
    svg::Box measure_box;
    std::array<double, 4> measure_frame{1.0, 0.0, 0.0, 1.0};
};

// `tree` is the overlay, an SVG whose view box starts at (left, top) and has the size width ×
// height; each of `placed` is drawn over it in turn, as a form of its own in which its text stays
// text. The form is numbered `first`; every object it reaches gets the next number in the order
// the walk meets it. With `halo`, the labels are drawn in marks (svg::RimMarks), turned into
// their rims and fills here. An error is the converter's text.
zor_core::expected<OverlayObjects, std::string> convert_overlay(const Tree& tree, const svg::ViewBox& box,
                                                                const std::vector<Placed>& placed, int first,
                                                                const std::optional<Halo>& halo);

// zlib at level 6.
std::string deflate(std::string_view data);

}  // namespace zor_viz::export_
