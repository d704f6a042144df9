#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "export/room.hpp"
#include "export/screen.hpp"
#include "export/tree_impl.hpp"
#include "zor_core/address_space.hpp"
#include "zor_viz/export.hpp"

namespace zor_viz::export_ {

using zor_core::expected;
using zor_core::unexpected;

Tree::Tree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;
double Tree::width() const { return impl_->width; }
double Tree::height() const { return impl_->height; }

namespace {

VizError svg_error(std::string message) { return VizError::Export{"svg", std::move(message)}; }

// One side of the document in SVG units. A percentage takes its share of the view box (of 100
// units without one); absolute lengths go through the renderer at 96 dots per inch.
double side(const RsvgLength& len, bool has_length, bool has_vbox, double vbox_side, double pixels) {
    if (!has_length) return has_vbox ? vbox_side : 100.0;
    if (len.unit == RSVG_UNIT_PERCENT) return (has_vbox ? vbox_side : 100.0) * len.length;
    return pixels;
}

}  // namespace

expected<Tree, VizError> tree(std::string_view svg) {
    SvgTally tally;
    if (auto refused = screen_svg(svg, &tally)) return unexpected(svg_error(std::move(*refused)));
    return screened_tree(svg, tally);
}

expected<Tree, VizError> screened_tree(std::string_view svg, const SvgTally& tally) {
    (void)fonts();
    if (tally.texts > 0) prepare_text_threads();
    const DrawingNeed need = drawing_need(tally);
    zor_core::require_room(need.tree + need.drawing + kRoomMargin,
                           tally.largest_picture.empty()
                               ? std::string("reading and drawing the SVG")
                               : "reading and drawing the SVG, whose pictures decode to " +
                                     std::to_string(tally.picture_bytes >> 20) + " MB (the largest, " +
                                     tally.largest_picture + ", held again while it decodes),");
    GError* err = nullptr;
    // No base location: the renderer then resolves nothing but data URLs, so an image naming a
    // local or remote file is left out rather than read. The XML parser's own limits are lifted:
    // they stop a path of more than 10,000,000 bytes, which our own writer gives a face of a
    // million points, with "Premature end of data". What they guard against (nesting, entity
    // expansion, sizes beyond memory) the screen and the memory estimate bound.
    GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
    RsvgHandle* h = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &err);
    g_object_unref(stream);
    if (h == nullptr) {
        std::string msg = err && err->message ? err->message : "cannot parse the SVG document";
        if (err) g_error_free(err);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        return unexpected(svg_error(std::move(msg)));
    }
    auto impl = std::make_unique<Tree::Impl>();
    impl->handle = h;
    impl->held = need.tree;
    impl->drawing = need.drawing;
    rsvg_handle_set_dpi(h, 96.0);
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength w{}, hh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &w, &has_h, &hh, &has_vb, &vb);
    double pw = 0.0, ph = 0.0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &pw, &ph)) pw = ph = 0.0;
    impl->width = side(w, has_w, has_vb, vb.width, pw);
    impl->height = side(hh, has_h, has_vb, vb.height, ph);
    // The root's viewBox stretches its units onto the document's size (the larger way, when it
    // keeps its aspect ratio by slicing).
    if (has_vb && vb.width > 0.0 && vb.height > 0.0) {
        impl->pixels_per_unit = std::max(impl->width / vb.width, impl->height / vb.height);
        if (!std::isfinite(impl->pixels_per_unit)) impl->pixels_per_unit = std::numeric_limits<double>::infinity();
    }
    return Tree(std::move(impl));
}

}  // namespace zor_viz::export_
