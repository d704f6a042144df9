// Labels measured as drawn: the estimate of a label's box (a fixed advance per character) is far
// off for wide or narrow letters, and a page sized from it cuts the first and wastes room on the
// second. Each label is drawn alone by the SVG renderer, as the PNG and the PDF overlay draw it,
// and its ink is where that drawing has coverage: the renderer's own geometry of a text under an
// unequal scale is far larger than its glyphs.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "export/tree_impl.hpp"
#include "zor_viz/export.hpp"

namespace zor_viz::export_ {

namespace {

// A label is drawn on at most this many pixels, at most one per SVG unit: its ink is found to
// within a unit, and coarser only for a label of thousands of units.
constexpr double kMaxPixels = 4.0e6;
constexpr double kMaxPerUnit = 1.0;
constexpr int kMaxSide = 32767;

std::optional<svg::Box> ink_of(const Tree& t, const svg::LabelSheet& sheet, size_t i) {
    const svg::Box& r = sheet.regions[i];
    const double w = r.maxx - r.minx, h = r.maxy - r.miny;
    if (!(w > 0.0) || !(h > 0.0)) return std::nullopt;
    const double per_unit = std::min(kMaxPerUnit, std::sqrt(kMaxPixels / (w * h)));
    const double pw = std::ceil(w * per_unit), ph = std::ceil(h * per_unit);
    if (!(per_unit > 0.0) || !(pw >= 1.0 && pw <= kMaxSide) || !(ph >= 1.0 && ph <= kMaxSide)) return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(pw), int(ph));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, per_unit, per_unit);
    cairo_translate(cr, -r.minx, -r.miny);
    // The view box laid on a viewport of the same place and size: user units are the layer's.
    const RsvgRectangle viewport{sheet.view.minx, sheet.view.miny, sheet.view.maxx - sheet.view.minx,
                                 sheet.view.maxy - sheet.view.miny};
    const std::string id = "#l" + std::to_string(i);
    GError* err = nullptr;
    const bool drawn = rsvg_handle_render_layer(t.impl().handle, cr, id.c_str(), &viewport, &err);
    if (err) g_error_free(err);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::optional<svg::Box> out;
    if (drawn) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int x0 = int(pw), y0 = int(ph), x1 = -1, y1 = -1;
        for (int y = 0; y < int(ph); ++y) {
            const unsigned char* row = data + size_t(y) * size_t(stride);
            const unsigned char* end = row + int(pw);
            const unsigned char* first = std::find_if(row, end, [](unsigned char a) { return a != 0; });
            if (first == end) continue;
            const auto last = std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first),
                                           [](unsigned char a) { return a != 0; });
            x0 = std::min(x0, int(first - row));
            x1 = std::max(x1, int(last.base() - row) - 1);
            y0 = std::min(y0, y);
            y1 = y;
        }
        // Pixels with any coverage count whole: the box holds all of the ink.
        if (x1 >= 0) {
            out = svg::Box{r.minx + x0 / per_unit, r.miny + y0 / per_unit, r.minx + (x1 + 1) / per_unit,
                           r.miny + (y1 + 1) / per_unit};
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace

std::vector<std::optional<svg::Box>> label_ink(const svg::LabelSheet& sheet) {
    std::vector<std::optional<svg::Box>> out(sheet.measured.size());
    if (sheet.svg.empty()) return out;
    auto t = tree(sheet.svg);
    if (!t) return out;
    for (size_t i = 0; i < sheet.measured.size(); ++i) {
        if (sheet.measured[i]) out[i] = ink_of(*t, sheet, i);
    }
    return out;
}

}  // namespace zor_viz::export_
