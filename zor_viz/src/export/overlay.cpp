#include "export/overlay.hpp"

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <deque>
#include <map>
#include <optional>

#include "export/cairo_sink.hpp"
#include "export/tree_impl.hpp"

namespace zor_viz::export_ {

namespace {

// Walks the objects reachable from the form, numbering each the first time it is met.
class Renumber {
public:
    explicit Renumber(int first) : next_(first) {}

    int number(QPDFObjectHandle oh) {
        const QPDFObjGen og = oh.getObjGen();
        auto it = numbers_.find(og);
        if (it != numbers_.end()) return it->second;
        const int n = next_++;
        numbers_.emplace(og, n);
        pending_.push_back(oh);
        return n;
    }

    bool has_pending() const { return !pending_.empty(); }
    QPDFObjectHandle take() {
        QPDFObjectHandle oh = pending_.front();
        pending_.pop_front();
        return oh;
    }

    // A direct value with every indirect reference written as our own number.
    void write(std::string& out, QPDFObjectHandle oh) {
        if (oh.isIndirect()) {
            out += std::to_string(number(oh)) + " 0 R";
        } else if (oh.isDictionary()) {
            out += "<<";
            for (auto& [key, value] : oh.ditems()) {
                out += ' ';
                out += QPDFObjectHandle::newName(key).unparse();
                out += ' ';
                write(out, value);
            }
            out += " >>";
        } else if (oh.isArray()) {
            out += '[';
            bool first = true;
            for (auto& item : oh.aitems()) {
                if (!first) out += ' ';
                first = false;
                write(out, item);
            }
            out += ']';
        } else {
            out += oh.unparse();
        }
    }

private:
    int next_;
    std::map<QPDFObjGen, int> numbers_;
    std::deque<QPDFObjectHandle> pending_;
};

}  // namespace

namespace {

// Draws a placed document into a recording, then paints the recording under its matrix: the SVG
// renderer draws the text into a recording as outlines, and the converter writes the recording as
// a form placed by that matrix, so no glyph goes through the converter's text placement. `page`
// maps the overlay's user space to the page.
std::string draw_placed(cairo_t* cr, const Placed& p, const cairo_matrix_t& page) {
    const svg::Box& b = p.box;
    const double w = b.maxx - b.minx, h = b.maxy - b.miny;
    for (double v : p.matrix) {
        if (!std::isfinite(v)) return {};
    }
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) return {};
    cairo_matrix_t m;
    cairo_matrix_init(&m, p.matrix[0], p.matrix[1], p.matrix[2], p.matrix[3], p.matrix[4], p.matrix[5]);
    cairo_matrix_multiply(&m, &m, &page);
    // A text squashed onto a line covers nothing, as in the SVG renderer.
    cairo_matrix_t inverse = m;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return {};
    const cairo_rectangle_t extents{b.minx, b.miny, w, h};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* rc = cairo_create(recording);
    const RsvgRectangle viewport{b.minx, b.miny, w, h};
    GError* err = nullptr;
    std::string error;
    if (!rsvg_handle_render_document(p.tree->impl().handle, rc, &viewport, &err)) {
        error = err && err->message ? err->message : "a label could not be drawn";
        if (err) g_error_free(err);
    }
    cairo_destroy(rc);
    if (error.empty() && cairo_surface_status(recording) != CAIRO_STATUS_SUCCESS) {
        error = std::string("a label could not be drawn: ") + cairo_status_to_string(cairo_surface_status(recording));
    }
    if (error.empty()) {
        cairo_save(cr);
        cairo_transform(cr, &m);
        cairo_set_source_surface(cr, recording, 0.0, 0.0);
        cairo_paint(cr);
        cairo_restore(cr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            error = std::string("a label could not be drawn: ") + cairo_status_to_string(cairo_status(cr));
        }
    }
    cairo_surface_destroy(recording);
    return error;
}

}  // namespace

zor_core::expected<OverlayObjects, std::string> convert_overlay(const Tree& tree, const svg::ViewBox& box,
                                                                const std::vector<Placed>& placed, int first) {
    // A page of zero extent cannot be made; the form is scaled to the page anyway.
    const double width = box.width, height = box.height;
    const double pw = width >= 1.0 ? width : 1.0;
    const double ph = height >= 1.0 ? height : 1.0;
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, pw, ph);
    cairo_pdf_surface_restrict_to_version(surface, CAIRO_PDF_VERSION_1_5);
    // Effects that must be rasterised get half again their nominal resolution.
    cairo_surface_set_fallback_resolution(surface, 72.0 * 1.5, 72.0 * 1.5);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0.0, 0.0, pw, ph};
    GError* err = nullptr;
    std::string render_error;
    if (!rsvg_handle_render_document(tree.impl().handle, cr, &viewport, &err)) {
        render_error = err && err->message ? err->message : "the overlay could not be drawn";
        if (err) g_error_free(err);
    }
    // The renderer fits the view box into the viewport, centred, keeping its proportions.
    const double k = std::fmin(pw / width, ph / height);
    if (render_error.empty() && !placed.empty() && k > 0.0 && std::isfinite(k)) {
        cairo_matrix_t page;
        cairo_matrix_init(&page, k, 0.0, 0.0, k, (pw - k * width) / 2.0 - k * box.left,
                          (ph - k * height) / 2.0 - k * box.top);
        for (const Placed& p : placed) {
            render_error = draw_placed(cr, p, page);
            if (!render_error.empty()) break;
        }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t st = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (!render_error.empty()) return zor_core::unexpected(render_error);
    if (st != CAIRO_STATUS_SUCCESS) return zor_core::unexpected(std::string(cairo_status_to_string(st)));

    try {
        // The bytes must outlive the reader: it reads lazily from them.
        QPDF q;
        q.setSuppressWarnings(true);
        q.processMemoryFile("overlay", pdf.data(), pdf.size());
        auto pages = QPDFPageDocumentHelper(q).getAllPages();
        if (pages.empty()) return zor_core::unexpected(std::string("the overlay has no page"));
        QPDFObjectHandle form = pages[0].getFormXObjectForPage();
        // Form space is the page's box; the matrix maps that box onto the unit square.
        QPDFObjectHandle bbox = form.getDict().getKey("/BBox");
        double b[4] = {0.0, 0.0, pw, ph};
        if (bbox.isArray() && bbox.getArrayNItems() == 4) {
            for (int i = 0; i < 4; ++i) {
                double v = 0.0;
                if (bbox.getArrayItem(i).getValueAsNumber(v)) b[i] = v;
            }
        }
        const double bw = b[2] - b[0], bh = b[3] - b[1];
        if (!(bw > 0.0) || !(bh > 0.0) || !std::isfinite(bw) || !std::isfinite(bh)) {
            return zor_core::unexpected(std::string("the overlay page has an empty box"));
        }
        QPDFObjectHandle matrix = QPDFObjectHandle::newArray();
        for (double v : {1.0 / bw, 0.0, 0.0, 1.0 / bh, -b[0] / bw, -b[1] / bh}) {
            matrix.appendItem(QPDFObjectHandle::newReal(v, 16, true));
        }
        form.getDict().replaceKey("/Matrix", matrix);

        // The page's one content stream, already compressed by the renderer, becomes the form's
        // content as it is: decoding it and compressing it again would double the cost of a long
        // text's outlines for the same bytes.
        QPDFObjectHandle contents = pages[0].getObjectHandle().getKey("/Contents");
        if (contents.isArray() && contents.getArrayNItems() == 1) contents = contents.getArrayItem(0);
        std::optional<std::string> form_raw;
        if (contents.isStream()) {
            QPDFObjectHandle cdict = contents.getDict();
            QPDFObjectHandle filter = cdict.getKey("/Filter");
            if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
            if (filter.isName() && filter.getName() == "/FlateDecode" && !cdict.hasKey("/DecodeParms")) {
                auto buf = contents.getRawStreamData();
                form_raw.emplace(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
            }
        }

        OverlayObjects out;
        Renumber renumber(first);
        out.form = renumber.number(form);
        bool is_form = true;
        while (renumber.has_pending()) {
            QPDFObjectHandle oh = renumber.take();
            std::string body;
            if (oh.isStream()) {
                QPDFObjectHandle dict = oh.getDict();
                std::string data;
                if (is_form && form_raw) {
                    data = std::move(*form_raw);
                    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                    dict.removeKey("/DecodeParms");
                } else if (is_form) {
                    // The form's content is assembled by the reader; store it compressed ourselves.
                    auto buf = oh.getStreamData(qpdf_dl_generalized);
                    data = deflate(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()));
                    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                    dict.removeKey("/DecodeParms");
                } else {
                    auto buf = oh.getRawStreamData();
                    data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
                }
                dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
                renumber.write(body, dict);
                body += "\nstream\n";
                body += data;
                body += "\nendstream";
            } else {
                // The top object itself is written as its value, not as a reference to itself.
                if (oh.isDictionary() || oh.isArray()) {
                    QPDFObjectHandle copy = oh.shallowCopy();
                    renumber.write(body, copy);
                } else {
                    body += oh.unparseResolved();
                }
            }
            out.bodies.push_back(std::move(body));
            is_form = false;
        }
        return out;
    } catch (const std::exception& e) {
        return zor_core::unexpected(std::string(e.what()));
    }
}

}  // namespace zor_viz::export_
