#include "export/overlay.hpp"

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "export/cairo_sink.hpp"
#include "export/room.hpp"
#include "export/tree_impl.hpp"
#include "zor_core/address_space.hpp"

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

// The offset by which the SVG renderer moves a measured label from where its start-anchored
// layout puts it: the centre of the anchored text's ink less that of the text from its start,
// turned back into the layer. Zero when either has no ink.
std::string anchor_shift(const Placed& p, std::array<double, 2>& shift) {
    shift = {0.0, 0.0};
    if (!p.measure) return {};
    const svg::Box& b = p.measure_box;
    const RsvgRectangle viewport{b.minx, b.miny, b.maxx - b.minx, b.maxy - b.miny};
    RsvgRectangle ink[2];
    const char* ids[2] = {"#anchored", "#start"};
    for (int i = 0; i < 2; ++i) {
        GError* err = nullptr;
        if (!rsvg_handle_get_geometry_for_layer(p.measure->impl().handle, ids[i], &viewport, &ink[i], nullptr, &err)) {
            std::string error = err && err->message ? err->message : "a label could not be measured";
            if (err) g_error_free(err);
            return error;
        }
    }
    const auto empty = [](const RsvgRectangle& r) { return !(r.width > 0.0) && !(r.height > 0.0); };
    if (empty(ink[0]) || empty(ink[1])) return {};
    const double dx = (ink[0].x + ink[0].width / 2.0) - (ink[1].x + ink[1].width / 2.0);
    const double dy = (ink[0].y + ink[0].height / 2.0) - (ink[1].y + ink[1].height / 2.0);
    const auto& f = p.measure_frame;
    const std::array<double, 2> s{f[0] * dx + f[2] * dy, f[1] * dx + f[3] * dy};
    if (std::isfinite(s[0]) && std::isfinite(s[1])) shift = s;
    return {};
}

// The fonts of a form whose glyphs the reader outlines itself: all but those whose glyphs are
// programs that paint on their own.
std::set<std::string> strokable_fonts(QPDFObjectHandle dict) {
    std::set<std::string> out;
    QPDFObjectHandle fonts = dict.getKey("/Resources").getKey("/Font");
    if (!fonts.isDictionary()) return out;
    for (auto& [name, font] : fonts.ditems()) {
        if (font.isDictionary() && !font.getKey("/Subtype").isNameAndEquals("/Type3")) out.insert(name);
    }
    return out;
}

}  // namespace

zor_core::expected<OverlayObjects, std::string> convert_overlay(const Tree& tree, const svg::ViewBox& box,
                                                                const std::vector<Placed>& placed, int first,
                                                                const std::optional<Halo>& halo) {
    // The vector renderer keeps what is drawn until the page is finished: as much again as the
    // documents hold, on top of drawing the largest of them.
    uint64_t held = tree.impl().held, drawing = tree.impl().drawing;
    for (const Placed& p : placed) {
        held += p.tree->impl().held;
        drawing = std::max(drawing, p.tree->impl().drawing);
    }
    zor_core::require_room(held + drawing + kRoomMargin, "drawing the PDF's legend and annotations");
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
    // Each placed label gets a page of its own, of its view box's size, on which it stands
    // upright as the renderer draws it (its text stays text); the overlay then shows that page as
    // a form under the label's matrix. The renderer fits the view box into the viewport, centred,
    // keeping its proportions.
    // Where each label's page goes on the overlay's page: (a, b, c, d, e, f) from the label page's
    // space to the overlay page's, both with y upwards.
    std::vector<std::array<double, 6>> labels;
    const double k = std::fmin(pw / width, ph / height);
    if (render_error.empty() && !placed.empty() && k > 0.0 && std::isfinite(k)) {
        const double ox = (pw - k * width) / 2.0 - k * box.left, oy = (ph - k * height) / 2.0 - k * box.top;
        for (const Placed& p : placed) {
            const svg::Box& b = p.box;
            const double w = b.maxx - b.minx, h = b.maxy - b.miny;
            bool drawable = w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h);
            for (double v : p.matrix) drawable = drawable && std::isfinite(v);
            // A text squashed onto a line covers nothing, as in the SVG renderer.
            const auto& m = p.matrix;
            if (!drawable || !std::isfinite(m[0] * m[3] - m[1] * m[2]) || m[0] * m[3] - m[1] * m[2] == 0.0) continue;
            std::array<double, 2> shift;
            render_error = anchor_shift(p, shift);
            if (!render_error.empty()) break;
            // The page's (u, v) is the document's (minx + u, miny + h - v).
            const double e = m[4] + shift[0], f = m[5] + shift[1];
            const double x0 = b.minx, y0 = b.miny + h;
            const std::array<double, 6> page{k * m[0], -k * m[1], -k * m[2], k * m[3],
                                             k * (m[0] * x0 + m[2] * y0 + e) + ox,
                                             ph - (k * (m[1] * x0 + m[3] * y0 + f) + oy)};
            bool finite = true;
            for (double v : page) finite = finite && std::isfinite(v);
            if (!finite) continue;
            cairo_show_page(cr);
            cairo_pdf_surface_set_size(surface, w, h);
            const RsvgRectangle label_viewport{0.0, 0.0, w, h};
            if (!rsvg_handle_render_document(p.tree->impl().handle, cr, &label_viewport, &err)) {
                render_error = err && err->message ? err->message : "a label could not be drawn";
                if (err) g_error_free(err);
                break;
            }
            labels.push_back(page);
        }
        // The last page is written only when something was drawn on it, unless shown; a label
        // of blanks draws nothing and still needs its page.
        if (!labels.empty()) cairo_show_page(cr);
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
        if (pages.size() != 1 + labels.size()) return zor_core::unexpected(std::string("a label page is missing"));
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

        // The label pages become forms that the overlay's content shows last, each under its
        // matrix, after the overlay's own drawing with its state restored. Their text reads as
        // nothing (see rewrite_label_text): text extraction takes glyphs under an unequal scale
        // apart and would mix their pieces into the upright labels around them.
        std::string label_draws;
        std::set<QPDFObjGen> label_forms;
        if (!labels.empty()) {
            QPDFObjectHandle resources = form.getDict().getKey("/Resources");
            resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            int suffix = 0;
            for (size_t i = 0; i < labels.size(); ++i) {
                const std::string name = resources.getUniqueResourceName("/Label", suffix);
                QPDFObjectHandle label = pages[1 + i].getFormXObjectForPage();
                label_forms.insert(label.getObjGen());
                xobjects.replaceKey(name, label);
                label_draws += "\nq";
                for (double v : labels[i]) {
                    label_draws += ' ';
                    label_draws += QPDFObjectHandle::newReal(v, 9, true).unparse();
                }
                label_draws += " cm " + name + " Do Q";
            }
            form.getDict().replaceKey("/Resources", resources);
        }

        // Without rims to rewrite or labels to add, the page's one content stream, already
        // compressed by the renderer, becomes the form's content as it is: decoding it and
        // compressing it again would cost as much as the renderer's own writing.
        QPDFObjectHandle contents = pages[0].getObjectHandle().getKey("/Contents");
        if (contents.isArray() && contents.getArrayNItems() == 1) contents = contents.getArrayItem(0);
        std::optional<std::string> form_raw;
        if (contents.isStream() && !halo && labels.empty()) {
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
                // Forms are the overlay's page, the label pages and the renderer's own groups:
                // any of them may show a marked text.
                const bool a_form = dict.getKey("/Subtype").isNameAndEquals("/Form");
                // A page's form has its content assembled by the reader, uncompressed.
                const bool assembled = is_form || (a_form && !dict.hasKey("/Filter"));
                if (is_form && form_raw) {
                    data = std::move(*form_raw);
                    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                    dict.removeKey("/DecodeParms");
                } else if (assembled || (a_form && halo)) {
                    // Decoded to be rewritten, or assembled by the reader; stored compressed.
                    auto buf = oh.getStreamData(qpdf_dl_generalized);
                    data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
                    const bool label = label_forms.count(oh.getObjGen()) > 0;
                    if (halo || label) {
                        const std::set<std::string> fonts = strokable_fonts(dict);
                        auto text = rewrite_label_text(data, halo ? &*halo : nullptr, label, [&](std::string_view font) {
                            return fonts.count(std::string(font)) > 0;
                        });
                        if (text) {
                            data = std::move(*text);
                        } else if (halo) {
                            OverlayObjects unread;
                            unread.rims_unread = true;
                            return unread;
                        }
                    }
                    if (is_form && !label_draws.empty()) data = "q\n" + data + "\nQ" + label_draws;
                    data = deflate(data);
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
    } catch (const std::bad_alloc&) {
        throw;  // out of memory, not a fault of the overlay
    } catch (const std::exception& e) {
        return zor_core::unexpected(std::string(e.what()));
    }
}

}  // namespace zor_viz::export_
