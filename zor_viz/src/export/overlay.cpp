#include "export/overlay.hpp"

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <deque>
#include <map>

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

zor_core::expected<OverlayObjects, std::string> convert_overlay(const Tree& tree, double width, double height,
                                                                int first) {
    // A page of zero extent cannot be made; the form is scaled to the page anyway.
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
                if (is_form) {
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
