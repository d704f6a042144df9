#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "export/overlay.hpp"
#include "zor_viz/export.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::export_ {

using zor_core::expected;
using zor_core::unexpected;

std::string deflate(std::string_view data) {
    uLongf cap = compressBound(static_cast<uLong>(data.size()));
    std::string out(cap, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6) != Z_OK) {
        throw std::bad_alloc();
    }
    out.resize(cap);
    return out;
}

std::string pdf_num(float v) {
    char buf[64];
    if (std::trunc(v) == v) {
        // Whole values: fixed notation without decimals (also beyond the 64-bit integer range).
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
        std::string s(buf, r.ptr);
        return s == "-0" ? "0" : s;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

namespace {

VizError pdf_error(std::string message) { return VizError::Export{"pdf", std::move(message)}; }

// The vector renderer that draws the overlay keeps coordinates in 24.8 fixed point, so nothing on
// a page may lie 2^23 points or more from its corner; past that its arithmetic wraps, and it
// recurses or allocates without end. A page side is held below that with room to spare.
constexpr float kMaxPageSide = 8000000.0f;

struct Rgb {
    float r, g, b;
};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Rgb read_color(std::string_view c) {
    int ch[3] = {128, 128, 128};
    bool ok = c.size() == 7 && c[0] == '#';
    for (size_t i = 1; ok && i < 7; ++i) ok = hexval(c[i]) >= 0;
    if (ok) {
        for (int i = 0; i < 3; ++i) ch[i] = hexval(c[1 + 2 * i]) * 16 + hexval(c[2 + 2 * i]);
    }
    return Rgb{static_cast<float>(ch[0]) / 255.0f, static_cast<float>(ch[1]) / 255.0f,
               static_cast<float>(ch[2]) / 255.0f};
}

// The page's operations, one per line. A non-finite operand would make the file unreadable, so
// it is remembered and the render fails instead.
class Content {
public:
    Content& n(float v) {
        if (!std::isfinite(v)) finite_ = false;
        out_ += pdf_num(v);
        out_ += ' ';
        return *this;
    }
    Content& n(double v) { return n(static_cast<float>(v)); }
    Content& name(std::string_view v) {
        out_ += '/';
        out_ += v;
        out_ += ' ';
        return *this;
    }
    void op(std::string_view o) {
        out_ += o;
        out_ += '\n';
    }
    void rgb(Rgb c, std::string_view o) {
        n(c.r).n(c.g).n(c.b).op(o);
    }
    void path(const std::vector<std::vector<project::Point2>>& rings) {
        for (const auto& ring : rings) {
            for (size_t i = 0; i < ring.size(); ++i) n(ring[i][0]).n(ring[i][1]).op(i == 0 ? "m" : "l");
            op("h");
        }
    }
    void runs(const std::vector<project::OutlineRun>& runs) {
        for (const auto& run : runs) {
            for (size_t i = 0; i < run.points.size(); ++i) n(run.points[i][0]).n(run.points[i][1]).op(i == 0 ? "m" : "l");
            if (run.closed) op("h");
        }
    }
    bool finite() const { return finite_; }
    std::string take() {
        if (!out_.empty() && out_.back() == '\n') out_.pop_back();
        return std::move(out_);
    }

private:
    std::string out_;
    bool finite_ = true;
};

struct Gs {
    float fill;
    float stroke;
};

// The document: fixed numbers for catalog, pages, page and content, the overlay's objects from 5.
class Writer {
public:
    void object(int number, std::string_view body) {
        if (offsets_.size() <= static_cast<size_t>(number)) offsets_.resize(static_cast<size_t>(number) + 1, 0);
        offsets_[static_cast<size_t>(number)] = out_.size();
        out_ += std::to_string(number);
        out_ += " 0 obj\n";
        out_ += body;
        out_ += "\nendobj\n";
    }
    std::string finish(int root, int info) {
        const size_t xref = out_.size();
        out_ += "xref\n0 " + std::to_string(offsets_.size()) + "\n";
        out_ += "0000000000 65535 f \n";
        char line[32];
        for (size_t i = 1; i < offsets_.size(); ++i) {
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets_[i]);
            out_ += line;
        }
        out_ += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root " + std::to_string(root) +
                " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return std::move(out_);
    }

private:
    std::string out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets_;
};

std::string hex_color(const std::array<int, 3>& c, const char* format = "#%02X%02X%02X") {
    char hex[8];
    std::snprintf(hex, sizeof hex, format, c[0], c[1], c[2]);
    return hex;
}

// Colours for the marks of the labels' rims (svg::RimMarks): ones that no colour or text of the
// overlay's documents mentions, so that nothing but a mark is ever filled in them.
std::vector<std::array<int, 3>> free_colors(const std::string& overlay, const std::vector<svg::DetachedLabel>& detached) {
    std::string all = overlay;
    for (const svg::DetachedLabel& d : detached) {
        all += '\n';
        all += d.svg;
        all += '\n';
        all += d.measure;
    }
    for (char& ch : all) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    std::vector<std::array<int, 3>> out;
    for (int k = 0; k < 64; ++k) {
        const std::array<int, 3> c{254 - k, 1 + k, 253 - k};
        if (all.find(hex_color(c, "#%02x%02x%02x")) == std::string::npos) out.push_back(c);
    }
    return out;
}

// The overlay and its detached labels parsed and drawn into the overlay's objects.
expected<OverlayObjects, VizError> overlay_objects(const std::string& overlay_svg, const svg::ViewBox& vb,
                                                   const std::vector<svg::DetachedLabel>& detached,
                                                   const std::optional<Halo>& halo) {
    auto parsed = tree(overlay_svg);
    if (!parsed) return unexpected(std::move(parsed).error());
    std::vector<Tree> label_trees;
    std::vector<std::optional<Tree>> measure_trees;
    label_trees.reserve(detached.size());
    measure_trees.reserve(detached.size());
    for (const svg::DetachedLabel& d : detached) {
        auto t = tree(d.svg);
        if (!t) return unexpected(std::move(t).error());
        label_trees.push_back(std::move(*t));
        measure_trees.emplace_back();
        if (!d.measure.empty()) {
            auto m = tree(d.measure);
            if (!m) return unexpected(std::move(m).error());
            measure_trees.back().emplace(std::move(*m));
        }
    }
    std::vector<Placed> placed;
    placed.reserve(detached.size());
    for (size_t i = 0; i < detached.size(); ++i) {
        const svg::DetachedLabel& d = detached[i];
        placed.push_back({&label_trees[i], d.matrix, d.box, measure_trees[i] ? &*measure_trees[i] : nullptr,
                          d.measure_box, d.measure_frame});
    }
    auto overlay = convert_overlay(*parsed, vb, placed, 5, halo);
    if (!overlay) return unexpected(pdf_error(std::move(overlay).error()));
    return std::move(*overlay);
}

}  // namespace

expected<std::string, VizError> render_pdf(const std::vector<project::Face2>& faces,
                                           const std::vector<solid::Solid>& solids, const config::Config& config,
                                           uint64_t config_hash, const std::vector<std::string>& warnings) {
    std::vector<svg::DetachedLabel> detached;
    // The page is the SVG's: its labels measured as drawn. The marked overlay below lays out the
    // same labels again, so each sheet is drawn once and its ink kept for the second time.
    std::map<std::string, std::vector<std::optional<svg::Box>>> measured;
    const svg::LabelInk ink = [&measured](const svg::LabelSheet& sheet) {
        auto it = measured.find(sheet.svg);
        if (it == measured.end()) it = measured.emplace(sheet.svg, label_ink(sheet)).first;
        return it->second;
    };
    auto [overlay_svg, vb] = svg::emit_with(faces, solids, config, config_hash, warnings, false, &detached, nullptr, &ink);

    const float w = static_cast<float>(vb.width);
    const float h = static_cast<float>(vb.height);
    if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(static_cast<float>(vb.left)) ||
        !std::isfinite(static_cast<float>(vb.top + vb.height))) {
        return unexpected(pdf_error("the page size is not a finite number of points"));
    }
    if (w > kMaxPageSide || h > kMaxPageSide) {
        return unexpected(pdf_error("the page would be " + pdf_num(w) + " x " + pdf_num(h) +
                                    " points, but a side may measure at most " + pdf_num(kMaxPageSide) + " points"));
    }
    if (config.style.stroke.width < 0.0) {
        return unexpected(pdf_error("style.stroke.width is " + pdf_num(static_cast<float>(config.style.stroke.width)) +
                                    ", but a PDF line width cannot be negative"));
    }
    // The labels go in unstroked, in marks that the converter keeps as text and that are turned
    // into rims and fills afterwards; where the overlay cannot carry them so, the rims are drawn
    // stroked as the SVG says.
    std::optional<OverlayObjects> overlay;
    if (const auto free = free_colors(overlay_svg, detached); free.size() >= 2) {
        svg::RimMarks marks;
        marks.again = hex_color(free[0]);
        for (size_t i = 1; i < free.size(); ++i) marks.free.push_back(hex_color(free[i]));
        std::vector<svg::DetachedLabel> marked_detached;
        const std::string marked =
            svg::emit_with(faces, solids, config, config_hash, warnings, false, &marked_detached, &marks, &ink).first;
        const Rgb white = read_color(svg::kHaloColor);
        Halo halo{{}, free[0], {white.r, white.g, white.b}, svg::kHaloWidth};
        for (size_t i = 0; i < marks.given.size(); ++i) {
            const Rgb c = read_color(marks.given[i].first);
            halo.marks.push_back({free[1 + i], {c.r, c.g, c.b}});
        }
        // Without a label there is nothing to turn back.
        if (!halo.marks.empty()) {
            auto objects = overlay_objects(marked, vb, marked_detached, halo);
            if (!objects) return unexpected(std::move(objects).error());
            if (!objects->rims_unread) overlay = std::move(*objects);
        }
    }
    if (!overlay) {
        auto objects = overlay_objects(overlay_svg, vb, detached, std::nullopt);
        if (!objects) return unexpected(std::move(objects).error());
        overlay = std::move(*objects);
    }

    Content c;
    c.op("q");
    c.n(1.0f).n(0.0f).n(0.0f).n(-1.0f).n(-static_cast<float>(vb.left)).n(static_cast<float>(vb.top + vb.height)).op("cm");
    if (config.view.background != "none") {
        c.rgb(read_color(config.view.background), "rg");
        c.n(vb.left).n(vb.top).n(vb.width).n(vb.height).op("re");
        c.op("f");
    }
    c.n(1.0f).op("j");
    c.n(config.style.stroke.width).op("w");

    std::vector<Gs> table;
    std::optional<size_t> last_gs;
    std::optional<std::string> last_fill;
    std::optional<std::string> last_stroke;
    const double stroke_opacity = config.style.stroke.opacity;
    const bool translucent_stroke = stroke_opacity < 1.0;
    for (const project::Face2& f : faces) {
        const solid::Solid& s = solids[f.solid];
        const bool outlined = s.stroke != "none";
        const Gs pair{static_cast<float>(s.opacity), outlined ? static_cast<float>(stroke_opacity) : 1.0f};
        size_t k = 0;
        while (k < table.size() && !(table[k].fill == pair.fill && table[k].stroke == pair.stroke)) ++k;
        if (k == table.size()) table.push_back(pair);
        if (last_gs != k) {
            c.name("GS" + std::to_string(k)).op("gs");
            last_gs = k;
        }
        std::string fill = svg::shade(s.fill, svg::shade_factor(f.shade, config.style.shading));
        if (last_fill != fill) {
            c.rgb(read_color(fill), "rg");
            last_fill = std::move(fill);
        }
        if (outlined && last_stroke != s.stroke) {
            c.rgb(read_color(s.stroke), "RG");
            last_stroke = s.stroke;
        }
        c.path(f.rings);
        if (!outlined) {
            c.op("f");
        } else if (!f.seams.empty()) {
            // A part of a cut face: outlined only along the face's own edges.
            c.op("f");
            const std::vector<project::OutlineRun> runs = project::outline_runs(f);
            if (!runs.empty()) {
                c.runs(runs);
                c.op("S");
            }
        } else if (!translucent_stroke) {
            c.op("B");
        } else {
            c.op("f");
            c.path(f.rings);
            c.op("S");
        }
    }
    c.op("Q");
    c.op("q");
    c.n(w).n(0.0f).n(0.0f).n(h).n(0.0f).n(0.0f).op("cm");
    c.name("Decor").op("Do");
    c.op("Q");
    if (!c.finite()) return unexpected(pdf_error("a face has a coordinate that is not a finite number of points"));

    const std::string content = deflate(c.take());
    std::string ext = "<<";
    for (size_t k = 0; k < table.size(); ++k) {
        // Alphas that are not finite (a NaN opacity) paint opaque rather than break the file.
        const float fa = std::isfinite(table[k].fill) ? table[k].fill : 1.0f;
        const float sa = std::isfinite(table[k].stroke) ? table[k].stroke : 1.0f;
        ext += " /GS" + std::to_string(k) + " << /Type /ExtGState /ca " + pdf_num(fa) + " /CA " + pdf_num(sa) + " >>";
    }
    ext += table.empty() ? ">>" : " >>";

    const int info = 5 + static_cast<int>(overlay->bodies.size());
    Writer doc;
    doc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    doc.object(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    std::string stream = "<< /Length " + std::to_string(content.size()) + " /Filter /FlateDecode >>\nstream\n";
    stream += content;
    stream += "\nendstream";
    doc.object(4, stream);
    doc.object(3, "<< /Type /Page /MediaBox [0 0 " + pdf_num(w) + " " + pdf_num(h) +
                      "] /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Decor " +
                      std::to_string(overlay->form) + " 0 R >> /ExtGState " + ext + " >> >>");
    for (size_t i = 0; i < overlay->bodies.size(); ++i) doc.object(5 + static_cast<int>(i), overlay->bodies[i]);
    doc.object(info, "<< /Producer (zor_viz) >>");
    return doc.finish(1, info);
}

}  // namespace zor_viz::export_
