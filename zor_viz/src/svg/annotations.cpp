#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "svg/escape.hpp"
#include "svg/free_place.hpp"
#include "svg/placed_boxes.hpp"
#include "svg/spans.hpp"
#include "total_order.hpp"
#include "zor_core/text.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::svg {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kInf = std::numeric_limits<double>::infinity();

using P2 = std::array<double, 2>;

// The view's projection of points (scaled, heights exaggerated) and of directions (neither).
struct Projector {
    bool section;
    config::Axis axis;
    double sa, ca, se, ce, scale, k;

    explicit Projector(const config::ViewCfg& v)
        : section(v.mode == config::ViewMode::Section),
          axis(v.section.axis),
          sa(std::sin(v.azimuth * kDeg)),
          ca(std::cos(v.azimuth * kDeg)),
          se(std::sin(v.elevation * kDeg)),
          ce(std::cos(v.elevation * kDeg)),
          scale(v.scale),
          k(v.z_exaggeration) {}

    double along(const Vec3& p) const { return axis == config::Axis::X ? p[1] : p[0]; }

    P2 point(const Vec3& p) const {
        if (section) return {scale * along(p), -scale * p[2] * k};
        return {scale * (p[0] * ca - p[1] * sa), -scale * (p[2] * k * ce + (p[0] * sa + p[1] * ca) * se)};
    }
    P2 screen(const Vec3& p) const {
        if (section) return {along(p), -p[2]};
        return {p[0] * ca - p[1] * sa, -(p[2] * ce + (p[0] * sa + p[1] * ca) * se)};
    }
    std::array<double, 4> matrix(const Vec3& t, const Vec3& v) const {
        const P2 a = screen(t), c = screen(v);
        return {a[0], a[1], -c[0], -c[1]};
    }
};

Box ring_box(const std::vector<project::Point2>& ring) {
    Box b{kInf, kInf, -kInf, -kInf};
    for (const auto& p : ring) {
        b.minx = std::min(b.minx, p[0]);
        b.miny = std::min(b.miny, p[1]);
        b.maxx = std::max(b.maxx, p[0]);
        b.maxy = std::max(b.maxy, p[1]);
    }
    return b;
}

// The rectangle a label's text takes in its own frame (x along the text, y down, the anchor at
// the origin), estimated at 0.6 em per character.
Box text_rect(const Label& l, double default_size) {
    const double f = l.size.value_or(default_size);
    const double L = f * 0.6 * static_cast<double>(zor_core::text::scalar_count(l.text));
    const double sx = l.anchor == "end" ? -L : (l.anchor == "start" ? 0.0 : -L / 2.0);
    const double sy = l.baseline == "auto" ? -f : (l.baseline == "hanging" ? 0.0 : -f / 2.0);
    return {sx, sy, sx + L, sy + f};
}

// A rectangle of the label's own frame grown by `g` text units on every side, as its four page
// corners in order round it.
std::array<P2, 4> frame_quad(const Label& l, const Box& r, double g) {
    const std::array<double, 4> m = l.matrix.value_or(std::array<double, 4>{1.0, 0.0, 0.0, 1.0});
    std::array<P2, 4> q;
    const P2 corners[4] = {{r.minx - g, r.miny - g}, {r.maxx + g, r.miny - g}, {r.maxx + g, r.maxy + g},
                           {r.minx - g, r.maxy + g}};
    for (size_t i = 0; i < 4; ++i) {
        q[i] = {m[0] * corners[i][0] + m[2] * corners[i][1] + l.pos[0], m[1] * corners[i][0] + m[3] * corners[i][1] + l.pos[1]};
    }
    return q;
}

// The label's estimated rectangle grown by `g` text units on every side, as its page corners.
std::array<P2, 4> label_quad(const Label& l, double default_size, double g) {
    return frame_quad(l, text_rect(l, default_size), g);
}

Box quad_box(const std::array<P2, 4>& q) {
    Box b{kInf, kInf, -kInf, -kInf};
    for (const auto& [x, y] : q) {
        b.minx = std::fmin(b.minx, x);
        b.maxx = std::fmax(b.maxx, x);
        b.miny = std::fmin(b.miny, y);
        b.maxy = std::fmax(b.maxy, y);
    }
    return b;
}

Box united(const Box& a, const Box& b) {
    return {std::fmin(a.minx, b.minx), std::fmin(a.miny, b.miny), std::fmax(a.maxx, b.maxx), std::fmax(a.maxy, b.maxy)};
}

// Distance from p to the nearest edge of the face's rings.
double clearance(const P2& p, const std::vector<std::vector<project::Point2>>& rings) {
    double best = kInf;
    for (const auto& ring : rings) {
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const double ex = ring[i][0] - ring[j][0], ey = ring[i][1] - ring[j][1];
            const double len2 = ex * ex + ey * ey;
            double t = len2 > 0.0 ? ((p[0] - ring[j][0]) * ex + (p[1] - ring[j][1]) * ey) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            best = std::fmin(best, std::hypot(p[0] - ring[j][0] - t * ex, p[1] - ring[j][1] - t * ey));
        }
    }
    return best;
}

// Whether an edge of the face's rings passes through the inside of the convex quadrilateral (an
// edge along its side only touches it). None can when the quadrilateral is squashed onto a line.
bool edge_through(const std::array<P2, 4>& q, const std::vector<std::vector<project::Point2>>& rings) {
    double area = 0.0;
    for (size_t i = 0; i < 4; ++i) area += q[i][0] * q[(i + 1) % 4][1] - q[(i + 1) % 4][0] * q[i][1];
    const double span = std::fmax(std::hypot(q[2][0] - q[0][0], q[2][1] - q[0][1]),
                                  std::hypot(q[3][0] - q[1][0], q[3][1] - q[1][1]));
    if (!(std::fabs(area) > 1e-12 * span * span)) return false;
    const double orient = area > 0.0 ? 1.0 : -1.0;
    const double eps = 1e-9 * span;
    // Inward normals of the four sides, scaled to unit length.
    std::array<std::array<double, 3>, 4> planes;
    for (size_t i = 0; i < 4; ++i) {
        const P2& a = q[i];
        const P2& b = q[(i + 1) % 4];
        double nx = -(b[1] - a[1]) * orient, ny = (b[0] - a[0]) * orient;
        const double len = std::hypot(nx, ny);
        nx /= len;
        ny /= len;
        planes[i] = {nx, ny, -(nx * a[0] + ny * a[1])};
    }
    for (const auto& ring : rings) {
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const P2 a{ring[j][0], ring[j][1]}, b{ring[i][0], ring[i][1]};
            double t0 = 0.0, t1 = 1.0;
            for (const auto& pl : planes) {
                const double da = pl[0] * a[0] + pl[1] * a[1] + pl[2] - eps;
                const double db = pl[0] * b[0] + pl[1] * b[1] + pl[2] - eps;
                if (da <= 0.0 && db <= 0.0) {
                    t1 = -1.0;
                    break;
                }
                if (da < 0.0) t0 = std::fmax(t0, da / (da - db));
                if (db < 0.0) t1 = std::fmin(t1, da / (da - db));
                if (t0 >= t1) break;
            }
            if (t0 < t1) return true;
        }
    }
    return false;
}

P2 quad_centre(const std::array<P2, 4>& q) {
    return {(q[0][0] + q[1][0] + q[2][0] + q[3][0]) / 4.0, (q[0][1] + q[1][1] + q[2][1] + q[3][1]) / 4.0};
}

// Whether the convex quadrilateral lies on the face's material, holes excluded: no edge of any
// ring passes through its interior, and its centre is on the material.
bool quad_on_face(const std::array<P2, 4>& q, const std::vector<std::vector<project::Point2>>& rings) {
    return project::in_material(rings, quad_centre(q)) && !edge_through(q, rings);
}

// Whether the convex quadrilateral and the face's material share area: an edge of the face runs
// through it, or it lies wholly on the material. Touching is not sharing.
bool quad_meets_face(const std::array<P2, 4>& q, const std::vector<std::vector<project::Point2>>& rings) {
    return edge_through(q, rings) || project::in_material(rings, quad_centre(q));
}

// n(x) without trailing zeros and point, for ruler lengths.
std::string length_text(double len) {
    std::string t = num(len);
    while (!t.empty() && t.back() == '0') t.pop_back();
    while (!t.empty() && t.back() == '.') t.pop_back();
    return t + " um";
}

struct Leader {
    size_t label;  // index into the placed labels
    P2 anchor;
    std::optional<std::string> color;
};

struct Ruler {
    std::string color;
    std::array<std::array<double, 4>, 3> seg;
};

struct Margin {
    std::string text;
    P2 anchor;
    std::optional<std::string> color;
};

// Rotation and uniform scale, possibly mirrored: glyphs keep their proportions.
bool similarity(const std::array<double, 4>& m) {
    const double tol = 1e-9 * (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2]) + std::fabs(m[3]));
    return (std::fabs(m[0] - m[3]) <= tol && std::fabs(m[1] + m[2]) <= tol) ||
           (std::fabs(m[0] + m[3]) <= tol && std::fabs(m[1] - m[2]) <= tol);
}

// A number as the SVG text carries it, so that the overlay draws exactly what the SVG says.
double as_written(double x) { return std::strtod(num(x).c_str(), nullptr); }

// Shortest text that reads back as the same double.
void append_exact(std::string& o, double x) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    o.append(buf, r.ptr);
}

// One <text> element of a label. `head` places it (its transform, or x and y); `fill` overrides
// the label's own colour; `rim` false writes it unstroked; `again` fills every second run.
// Where a label's text stands: its matrix (with the position as the translation) or its x and y.
void append_placement(std::string& head, const Label& l) {
    if (l.matrix) {
        const auto& mx = *l.matrix;
        head += "transform=\"matrix(";
        const double vals[6] = {mx[0], mx[1], mx[2], mx[3], l.pos[0], l.pos[1]};
        for (int k = 0; k < 6; ++k) {
            if (k) head += ' ';
            append_num(head, vals[k]);
        }
        head += ")\"";
    } else {
        head += "x=\"";
        append_num(head, l.pos[0]);
        head += "\" y=\"";
        append_num(head, l.pos[1]);
        head += '"';
    }
}

void append_label_text(std::string& o, std::string_view head, const Label& l, std::string_view anchor,
                       std::optional<std::string_view> fill, bool rim, bool runs, std::string_view again = {}) {
    o += "<text ";
    o += head;
    if (fill || l.color) {
        o += " fill=\"";
        append_attr(o, fill ? *fill : std::string_view(*l.color));
        o += '"';
    }
    if (!rim) o += " stroke=\"none\"";
    if (l.size) {
        o += " font-size=\"";
        append_num(o, *l.size);
        o += '"';
        if (rim) {
            o += " stroke-width=\"";
            append_num(o, kHaloWidth * *l.size);
            o += '"';
        }
    }
    o += " text-anchor=\"";
    o += anchor;
    o += "\" dominant-baseline=\"" + l.baseline + "\">";
    if (runs) {
        append_text_runs(o, l.text, again);
    } else {
        append_text(o, l.text);
    }
    o += "</text>\n";
}

// A label on its rim: stroked by the enclosing group, or unstroked in the mark of its colour.
void append_label(std::string& o, std::string_view indent, std::string_view head, const Label& l,
                  std::string_view anchor, const std::string& legend_color, RimMarks* marks, bool runs) {
    o += indent;
    const std::string_view mark = marks ? marks->mark(l.color ? *l.color : legend_color) : std::string_view();
    if (mark.empty()) {
        append_label_text(o, head, l, anchor, std::nullopt, true, runs);
    } else {
        append_label_text(o, head, l, anchor, mark, false, runs, marks->again);
    }
}

// The group every label lies in: the legend's font and colour, the rim as its stroke.
void open_label_group(std::string& o, double s, const std::string& legend_color) {
    o += "<g font-family=\"sans-serif\" font-size=\"";
    append_num(o, s);
    o += "\" fill=\"";
    append_attr(o, legend_color);
    o += "\" stroke=\"";
    o += kHaloColor;
    o += "\" stroke-width=\"";
    append_num(o, kHaloWidth * s);
    o += "\" stroke-linejoin=\"round\" paint-order=\"stroke\">\n";
}

// A document of its own's opening tag: its size and view box are `box`.
void open_document(std::string& o, const Box& box) {
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    append_exact(o, box.maxx - box.minx);
    o += "\" height=\"";
    append_exact(o, box.maxy - box.miny);
    o += "\" viewBox=\"";
    const double view[4] = {box.minx, box.miny, box.maxx - box.minx, box.maxy - box.miny};
    for (int i = 0; i < 4; ++i) {
        if (i) o += ' ';
        append_exact(o, view[i]);
    }
    o += "\">\n";
}

// Texts up to this many bytes are measured: laid out under their matrix, as the SVG lays them
// out, in one run, for which the renderer needs a few kilobytes per glyph. Longer ones keep the
// placement the SVG's geometry gives them, while the SVG's own renderer shifts a middle- or
// end-anchored text under an unequal scale by part of its length. No more than the longest run
// the export screen lets through to the renderer (its cost grows with the cube of a run).
constexpr size_t kSingleRunBytes = 4096;

// The label in a document of its own, upright at the origin, its view box wide and tall enough
// for any glyph run of the text; the placement applies the matrix. A measured text is laid out
// under its matrix in a frame turned so that it runs down the page: the renderer's measuring
// sweeps across the page, and a line of glyphs lying across it would keep every glyph in the
// sweep at once (quadratic in the text's length), while a column of them keeps a few. None when
// the text cannot show: too small for the written numbers, or squashed onto a line.
std::optional<DetachedLabel> detach(const Label& l, double s, const std::string& legend_color,
                                    RimMarks* marks) {
    const double f = as_written(l.size.value_or(s));
    const double half = f * (1.2 * static_cast<double>(zor_core::text::scalar_count(l.text)) + 2.0);
    const double a = as_written((*l.matrix)[0]), b = as_written((*l.matrix)[1]);
    const double c = as_written((*l.matrix)[2]), d = as_written((*l.matrix)[3]);
    const double e = as_written(l.pos[0]), g = as_written(l.pos[1]);
    const double run = std::hypot(a, b);
    if (!(f > 0.0) || !std::isfinite(half) || !(run > 0.0) || !std::isfinite(run) || a * d - b * c == 0.0) {
        return std::nullopt;
    }
    // Where the text can reach under its matrix t inside the document. The renderer's
    // coordinates reach about ±8.4 million units and sizes must stay within that too; a box
    // beyond would wrap round and clip the whole label away, while a text that long is cut off on
    // any page anyway.
    const auto frame = [&](const std::array<double, 4>& t) {
        Box box{kInf, kInf, -kInf, -kInf};
        for (const P2& q : {P2{-half, -3.0 * f}, P2{half, -3.0 * f}, P2{-half, 3.0 * f}, P2{half, 3.0 * f}}) {
            const double x = t[0] * q[0] + t[2] * q[1], y = t[1] * q[0] + t[3] * q[1];
            box = {std::fmin(box.minx, x), std::fmin(box.miny, y), std::fmax(box.maxx, x), std::fmax(box.maxy, y)};
        }
        constexpr double reach = 4.0e6;
        return Box{std::fmax(box.minx, -reach), std::fmax(box.miny, -reach), std::fmin(box.maxx, reach),
                   std::fmin(box.maxy, reach)};
    };
    const bool measured = l.text.size() <= kSingleRunBytes && l.anchor != "start";
    DetachedLabel out;
    out.matrix = {a, b, c, d, e, g};
    out.box = frame({1.0, 0.0, 0.0, 1.0});
    std::string& o = out.svg;
    open_document(o, out.box);
    open_label_group(o, s, legend_color);
    append_label(o, "", "x=\"0\" y=\"0\"", l, measured ? "start" : l.anchor, legend_color, marks, true);
    o += "</g>\n</svg>\n";
    if (measured) {
        // R turns the text direction (a, b) onto (0, 1); the measured offset is turned back.
        const double r00 = b / run, r01 = -a / run, r10 = a / run, r11 = b / run;
        const std::array<double, 4> t{r00 * a + r01 * b, r10 * a + r11 * b, r00 * c + r01 * d, r10 * c + r11 * d};
        out.measure_box = frame(t);
        out.measure_frame = {r00, r01, r10, r11};
        std::string head = "transform=\"matrix(";
        for (int i = 0; i < 4; ++i) {
            append_exact(head, t[i]);
            head += ' ';
        }
        head += "0 0)\"";
        std::string& m = out.measure;
        open_document(m, out.measure_box);
        m += "<g font-family=\"sans-serif\" font-size=\"";
        append_num(m, s);
        m += "\">\n";
        append_label_text(m, "id=\"anchored\" " + head, l, l.anchor, std::nullopt, false, false);
        append_label_text(m, "id=\"start\" " + head, l, "start", std::nullopt, false, false);
        m += "</g>\n</svg>\n";
    }
    return out;
}

}  // namespace

LabelSheet label_sheet(const std::vector<Label>& labels, double s, const std::string& legend_color,
                       const std::vector<bool>& rimless) {
    // The renderer's coordinates reach about ±8.4 million units: a label that may reach beyond
    // half of that is not measured.
    constexpr double reach = 4.0e6;
    LabelSheet out;
    out.measured.assign(labels.size(), false);
    out.regions.assign(labels.size(), Box{});
    Box view{kInf, kInf, -kInf, -kInf};
    std::string body;
    for (size_t i = 0; i < labels.size(); ++i) {
        const Label& l = labels[i];
        if (l.text.size() > kSingleRunBytes) continue;
        // Where its ink can lie: in the text's own frame, glyphs up to three times as wide as the
        // estimate's (the renderer may also move a middle- or end-anchored text under an unequal
        // scale by part of its length) and three times the size tall, through the matrix.
        const double f = l.size.value_or(s);
        const double L = f * 0.6 * static_cast<double>(zor_core::text::scalar_count(l.text));
        const std::array<double, 4> m = l.matrix.value_or(std::array<double, 4>{1.0, 0.0, 0.0, 1.0});
        Box g{kInf, kInf, -kInf, -kInf};
        for (const P2& c : {P2{-3.0 * L - f, -3.0 * f}, P2{3.0 * L + f, -3.0 * f}, P2{-3.0 * L - f, 3.0 * f},
                            P2{3.0 * L + f, 3.0 * f}}) {
            const double x = m[0] * c[0] + m[2] * c[1] + l.pos[0], y = m[1] * c[0] + m[3] * c[1] + l.pos[1];
            g = {std::fmin(g.minx, x), std::fmin(g.miny, y), std::fmax(g.maxx, x), std::fmax(g.maxy, y)};
        }
        if (!(std::fabs(g.minx) < reach && std::fabs(g.maxx) < reach && std::fabs(g.miny) < reach &&
              std::fabs(g.maxy) < reach)) {
            continue;
        }
        view = {std::fmin(view.minx, g.minx), std::fmin(view.miny, g.miny), std::fmax(view.maxx, g.maxx),
                std::fmax(view.maxy, g.maxy)};
        std::string head = "id=\"l" + std::to_string(i) + "\" ";
        append_placement(head, l);
        if (i < rimless.size() && rimless[i]) {
            append_label_text(body, head, l, l.anchor, std::nullopt, false, false);
        } else {
            append_label(body, "", head, l, l.anchor, legend_color, nullptr, false);
        }
        out.measured[i] = true;
        out.regions[i] = g;
    }
    if (!(view.minx < view.maxx)) return out;
    out.view = view;
    open_document(out.svg, view);
    open_label_group(out.svg, s, legend_color);
    out.svg += body;
    out.svg += "</g>\n</svg>\n";
    return out;
}

std::vector<std::optional<Box>> measure_labels(const LabelInk& ink, const std::vector<Label>& labels, double s,
                                               const std::string& legend_color, const std::vector<bool>& rimless) {
    std::vector<std::optional<Box>> out;
    out.reserve(labels.size());
    for (size_t from = 0; from < labels.size(); from += kLabelsPerSheet) {
        const size_t to = std::min(labels.size(), from + kLabelsPerSheet);
        const std::vector<Label> part(labels.begin() + static_cast<std::ptrdiff_t>(from),
                                      labels.begin() + static_cast<std::ptrdiff_t>(to));
        std::vector<bool> bare;
        for (size_t i = from; i < to; ++i) bare.push_back(i < rimless.size() && rimless[i]);
        std::vector<std::optional<Box>> got = ink(label_sheet(part, s, legend_color, bare));
        got.resize(part.size());
        for (auto& b : got) out.push_back(std::move(b));
    }
    return out;
}

std::string_view RimMarks::mark(std::string_view color) {
    for (const auto& [c, m] : given) {
        if (c == color) return m;
    }
    bool hex = color.size() == 7 && color[0] == '#';
    for (size_t i = 1; hex && i < 7; ++i) hex = std::isxdigit(static_cast<unsigned char>(color[i])) != 0;
    if (!hex || given.size() >= free.size()) return {};
    given.emplace_back(std::string(color), free[given.size()]);
    return given.back().second;
}

Box Label::bbox(double default_size) const {
    Box b{kInf, kInf, -kInf, -kInf};
    for (const auto& [x, y] : label_quad(*this, default_size, 0.0)) {
        b.minx = std::fmin(b.minx, x);
        b.maxx = std::fmax(b.maxx, x);
        b.miny = std::fmin(b.miny, y);
        b.maxy = std::fmax(b.maxy, y);
    }
    return b;
}

std::pair<Vec3, Vec3> face_plane(config::Axis axis, bool is_section, const config::ViewCfg& view) {
    if (is_section) {
        return {axis == config::Axis::Y ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}};
    }
    const double a = view.azimuth * kDeg, e = view.elevation * kDeg;
    const double sa = std::sin(a), ca = std::cos(a), se = std::sin(e);
    const bool x_first = std::fabs(ca) >= std::fabs(sa);
    Vec3 u = x_first ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    Vec3 w = x_first ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
    if ((u[0] * ca - u[1] * sa) * view.scale < 0.0) u = {-u[0], -u[1], 0.0};
    if ((w[0] * sa + w[1] * ca) * se * view.scale < 0.0) w = {-w[0], -w[1], 0.0};
    return {u, w};
}

AnnotationLayer layout_annotations(const config::Config& config, const std::vector<solid::Solid>& solids,
                                   const std::vector<project::Face2>& faces, double x0, double W,
                                   const Box& fb, bool runs, std::vector<DetachedLabel>* detached,
                                   RimMarks* marks, const LabelInk* ink) {
    const config::ViewCfg& view = config.view;
    const Projector pj(view);
    const double s = config.style.legend.size;
    const double w = config.style.stroke.width;
    const double m = view.margin;
    const std::string& legend_color = config.style.legend.color;
    const auto [fu, fw] = face_plane(view.section.axis, pj.section, view);
    const std::array<double, 4> floor_matrix = pj.matrix(fu, fw);

    std::vector<Label> placed;
    std::vector<Leader> leaders;
    std::vector<Ruler> rulers;
    std::vector<Margin> margins;

    // Step 1: the configuration's annotations.
    for (const config::Annotation& an : config.annotation) {
        const std::vector<config::Point3> pts = an.points(config.constants);
        if (const auto* c = std::get_if<config::Annotation::Callout>(&an.v)) {
            if (pts.empty()) continue;
            std::optional<std::string> color;
            if (c->color) color = resolve_color(c->color, solids, config);
            const P2 anchor = pj.point(pts[0]);
            if (c->label_at && pts.size() > 1) {
                Label l;
                l.text = c->text;
                l.color = color;
                l.pos = pj.point(pts[1]);
                placed.push_back(std::move(l));
                leaders.push_back({placed.size() - 1, anchor, color});
            } else {
                margins.push_back({c->text, anchor, color});
            }
        } else if (const auto* lb = std::get_if<config::Annotation::Label>(&an.v)) {
            if (pts.empty()) continue;
            Label l;
            l.matrix = floor_matrix;
            l.text = lb->text;
            l.color = resolve_color(lb->color, solids, config);
            l.pos = pj.point(pts[0]);
            placed.push_back(std::move(l));
        } else if (const auto* ru = std::get_if<config::Annotation::Ruler>(&an.v)) {
            if (pts.size() < 2) continue;
            const Vec3 p0 = pts[0], p1 = pts[1];
            const Vec3 d{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (!(len > 1e-9)) len = 1e-9;
            const double r = std::fabs(d[2]) / len;
            const std::string color = resolve_color(ru->color, solids, config);
            Vec3 n, t, v;
            std::string anchor, baseline;
            double offset;
            if (r < 0.7 && !pj.section) {
                double hl = std::sqrt(d[0] * d[0] + d[1] * d[1]);
                if (!(hl > 1e-9)) hl = 1e-9;
                t = {d[0] / hl, d[1] / hl, 0.0};
                if (pj.screen(t)[0] * view.scale < 0.0) t = {-t[0], -t[1], 0.0};
                n = {-t[1], t[0], 0.0};
                if ((n[0] * pj.sa + n[1] * pj.ca) * pj.se * view.scale < 0.0) n = {-n[0], -n[1], 0.0};
                v = n;
                anchor = "middle";
                baseline = "auto";
                offset = 0.4;
            } else {
                n = r >= 0.7 ? fu : Vec3{0.0, 0.0, 1.0};
                t = fu;
                v = {0.0, 0.0, 1.0};
                anchor = r >= 0.7 ? "start" : "middle";
                baseline = r >= 0.7 ? "middle" : "auto";
                offset = r >= 0.7 ? 0.5 : 0.4;
            }
            const P2 a = pj.point(p0), b = pj.point(p1);
            const P2 sn = pj.screen(n);
            const P2 T{0.3 * s * sn[0], 0.3 * s * sn[1]};
            Ruler rl;
            rl.color = color;
            rl.seg[0] = {a[0], a[1], b[0], b[1]};
            rl.seg[1] = {a[0] + T[0], a[1] + T[1], a[0] - T[0], a[1] - T[1]};
            rl.seg[2] = {b[0] + T[0], b[1] + T[1], b[0] - T[0], b[1] - T[1]};
            rulers.push_back(rl);
            const P2 mid = pj.point({(p0[0] + p1[0]) / 2.0, (p0[1] + p1[1]) / 2.0, (p0[2] + p1[2]) / 2.0});
            Label l;
            l.matrix = pj.matrix(t, v);
            l.text = ru->text ? *ru->text : length_text(len);
            l.color = color;
            l.anchor = anchor;
            l.baseline = baseline;
            l.pos = {mid[0] + offset * s * sn[0], mid[1] + offset * s * sn[1]};
            placed.push_back(std::move(l));
        }
    }

    // What a label takes on the page: with a measure of the drawn text, a label in the floor frame
    // takes its ink (the estimate is far off for wide or narrow letters), an upright one its
    // estimated box and its ink; without one, the estimated box.
    const bool measuring = ink && *ink;
    // The ink of labels as the renderer draws them. A text's ink moves with its position and
    // nothing else: labels alike but for where they stand (the inline labels of one solid) are
    // drawn once.
    // Labels from `bare` on are drawn without their rim, which costs the renderer as much again as
    // the glyphs, and the rim is added to their ink by its width.
    auto measure = [&](const std::vector<Label>& labels, size_t bare = std::numeric_limits<size_t>::max()) {
        std::vector<std::optional<Box>> out(labels.size());
        if (!measuring || labels.empty()) return out;
        std::vector<Label> unique;
        std::vector<bool> rimless;
        std::vector<size_t> of(labels.size());
        std::map<std::string, size_t> seen;
        for (size_t i = 0; i < labels.size(); ++i) {
            const Label& l = labels[i];
            std::string key = l.text + '\0' + l.anchor + '\0' + l.baseline + '\0' + num(l.size.value_or(s));
            if (l.matrix) {
                for (double v : *l.matrix) key += ' ' + num(v);
            }
            if (i >= bare) key += std::string_view("\0bare", 5);
            const auto [it, fresh] = seen.emplace(std::move(key), unique.size());
            if (fresh) {
                unique.push_back(l);
                rimless.push_back(i >= bare);
            }
            of[i] = it->second;
        }
        std::vector<std::optional<Box>> got = measure_labels(*ink, unique, s, legend_color, rimless);
        for (size_t u = 0; u < got.size() && u < unique.size(); ++u) {
            if (!got[u] || !rimless[u]) continue;
            // The rim, drawn round every outline with round joins, reaches half its width beyond
            // the glyphs: a disc through the label's matrix.
            const Label& l = unique[u];
            const double r = kHaloWidth / 2.0 * as_written(l.size.value_or(s));
            const std::array<double, 4> mx = l.matrix.value_or(std::array<double, 4>{1.0, 0.0, 0.0, 1.0});
            const double rx = r * std::hypot(as_written(mx[0]), as_written(mx[2]));
            const double ry = r * std::hypot(as_written(mx[1]), as_written(mx[3]));
            if (std::isfinite(rx) && std::isfinite(ry)) {
                got[u] = Box{got[u]->minx - rx, got[u]->miny - ry, got[u]->maxx + rx, got[u]->maxy + ry};
            }
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            const size_t u = of[i];
            if (u >= got.size() || !got[u]) continue;
            const double dx = as_written(labels[i].pos[0]) - as_written(unique[u].pos[0]);
            const double dy = as_written(labels[i].pos[1]) - as_written(unique[u].pos[1]);
            out[i] = Box{got[u]->minx + dx, got[u]->miny + dy, got[u]->maxx + dx, got[u]->maxy + dy};
        }
        return out;
    };
    auto taken_by = [&](const Label& l, const std::optional<Box>& drawn) {
        if (drawn && l.matrix && !pj.section) return *drawn;
        const Box b = l.bbox(s);
        return drawn ? united(b, *drawn) : b;
    };
    std::vector<std::optional<Box>> inked;
    // What each placed label keeps others from, as its place was decided; the legend's entries
    // join them before the margin callouts are placed. Filed in a grid of cells about the size of
    // a short text.
    PlacedBoxes occupied(4.0 * std::fabs(s));

    // The labels placed so far, measured, with the inline labels' texts set upright at the origin
    // in the same sheet: an inline label is fitted to its face by the ink of its text.
    const project::ShadeKind target = pj.section ? project::ShadeKind::Cut : project::ShadeKind::Top;
    const bool inline_labels = config.style.inline_labels && !faces.empty();
    // Where each inline text is drawn in its own frame at size s, anchored at the origin. Glyphs
    // scale with the size to within a pixel, so the texts are drawn at half the size, on a
    // quarter of the pixels.
    std::map<std::string, std::optional<Box>> text_ink;
    constexpr double kProbe = 0.5;
    {
        std::vector<Label> sheet = placed;
        std::vector<std::string> texts;
        // Under an unequal scale the renderer moves a middle-anchored text along itself by a
        // share of its length, the same share for every text: the longest text is also drawn in
        // the floor frame to find it.
        const double det = floor_matrix[0] * floor_matrix[3] - floor_matrix[1] * floor_matrix[2];
        const bool skewed = !pj.section && !similarity(floor_matrix) && std::isfinite(det) && det != 0.0;
        if (inline_labels && measuring) {
            std::vector<bool> seen(solids.size(), false);
            for (const project::Face2& f : faces) {
                if (f.shade != target || f.solid >= solids.size() || seen[f.solid] || !solids[f.solid].label) continue;
                seen[f.solid] = true;
                if (text_ink.emplace(*solids[f.solid].label, std::nullopt).second) texts.push_back(*solids[f.solid].label);
            }
            for (const std::string& t : texts) {
                Label probe;
                probe.text = t;
                probe.size = kProbe * s;
                probe.color = legend_color;
                sheet.push_back(std::move(probe));
            }
            if (skewed && !texts.empty()) {
                Label probe = sheet[placed.size() + static_cast<size_t>(std::max_element(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
                                  return zor_core::text::scalar_count(a) < zor_core::text::scalar_count(b);
                              }) - texts.begin())];
                probe.matrix = floor_matrix;
                sheet.push_back(std::move(probe));
            }
        }
        const std::vector<std::optional<Box>> got = measure(sheet, placed.size());
        inked.assign(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(placed.size()));
        double share = 0.0;  // the move along the text, per unit of its drawn length
        if (sheet.size() > placed.size() + texts.size()) {
            const Label& framed_label = sheet.back();
            const std::optional<Box>& framed = got.back();
            const std::optional<Box>& upright = got[placed.size() + static_cast<size_t>(
                                                        std::find(texts.begin(), texts.end(), framed_label.text) - texts.begin())];
            if (upright && framed && upright->maxx > upright->minx) {
                // The drawn box's centre against the upright ink's centre taken through the
                // matrix, turned back into the text's frame; a third more for the share's spread
                // between texts.
                const auto& mx = floor_matrix;
                const double cx = (upright->minx + upright->maxx) / 2.0, cy = (upright->miny + upright->maxy) / 2.0;
                const double ex = (framed->minx + framed->maxx) / 2.0 - (mx[0] * cx + mx[2] * cy);
                const double ey = (framed->miny + framed->maxy) / 2.0 - (mx[1] * cx + mx[3] * cy);
                share = 1.3 * (mx[3] * ex - mx[2] * ey) / det / (upright->maxx - upright->minx);
                if (!std::isfinite(share)) share = 0.0;
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            std::optional<Box> drawn = got[placed.size() + i];
            if (drawn) {
                // At size s, a unit more on every side for the pixels the measure rounds to.
                const double k = 1.0 / kProbe;
                drawn = Box{drawn->minx * k - 1.0, drawn->miny * k - 1.0, drawn->maxx * k + 1.0, drawn->maxy * k + 1.0};
                const double along = share * (drawn->maxx - drawn->minx);
                drawn->minx = std::fmin(drawn->minx, drawn->minx + along);
                drawn->maxx = std::fmax(drawn->maxx, drawn->maxx + along);
            }
            text_ink[texts[i]] = drawn;
        }
        for (size_t i = 0; i < placed.size(); ++i) occupied.add(taken_by(placed[i], inked[i]));
    }

    // Step 2: inline labels on the front-most faces first.
    if (inline_labels) {
        std::vector<Box> first_boxes(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            first_boxes[i] = faces[i].rings.empty() ? Box{kInf, kInf, -kInf, -kInf} : ring_box(faces[i].rings[0]);
        }
        for (size_t fi = faces.size(); fi-- > 0;) {
            const project::Face2& f = faces[fi];
            const solid::Solid& sol = solids[f.solid];
            if (f.shade != target || !sol.label || f.rings.empty()) continue;
            // A later part of a cut opaque face: the whole face, painted before it, is labelled.
            if (!f.seams.empty() && sol.opacity >= 1.0) continue;
            const Box region = first_boxes[fi];
            const double cx = (region.minx + region.maxx) / 2.0, cy = (region.miny + region.maxy) / 2.0;
            const double dx = (region.maxx - region.minx) / 4.0, dy = (region.maxy - region.miny) / 4.0;
            const P2 nine[9] = {{cx, cy},           {cx, cy + dy},      {cx, cy - dy},
                                {cx - dx, cy},      {cx + dx, cy},      {cx - dx, cy + dy},
                                {cx + dx, cy + dy}, {cx - dx, cy - dy}, {cx + dx, cy - dy}};
            // Where the text is drawn in its own frame: along the text its measured ink, else the
            // estimate; across it both, since the renderer sets the text on its alphabetic
            // baseline where a browser centres it on the middle one.
            const auto measured = text_ink.find(*sol.label);
            const std::optional<Box> drawn = measured != text_ink.end() ? measured->second : std::nullopt;
            auto rect_at = [&](const Label& l) {
                const Box est = text_rect(l, s);
                if (!drawn) return est;
                const double k = l.size.value_or(s) / s;
                return Box{drawn->minx * k, std::fmin(drawn->miny * k, est.miny), drawn->maxx * k,
                           std::fmax(drawn->maxy * k, est.maxy)};
            };
            // The first size that fits the face at c, and is covered by nothing drawn later and
            // by no label placed before; none when no size does.
            constexpr std::array<double, 5> kSizes{1.0, 0.85, 0.7, 0.6, 0.5};
            auto try_at = [&](const P2& c, std::span<const double> sizes) -> bool {
                std::optional<Label> chosen;
                std::array<P2, 4> quad{};
                for (double k : sizes) {
                    Label l;
                    l.matrix = floor_matrix;
                    l.size = k * s;
                    l.text = *sol.label;
                    l.color = legend_color;
                    l.pos = c;
                    const Box r = rect_at(l);
                    const Box b = quad_box(frame_quad(l, r, 0.0));
                    const double g = 0.15 * k * s;
                    if (b.minx - g >= region.minx && b.maxx + g <= region.maxx && b.miny - g >= region.miny &&
                        b.maxy + g <= region.maxy && quad_on_face(frame_quad(l, r, g), f.rings)) {
                        quad = frame_quad(l, r, 0.0);
                        chosen = std::move(l);
                        break;
                    }
                }
                if (!chosen) return false;
                // Covered where a face of another solid drawn later has material, not where its
                // box reaches: a long slanted wall's box spans much free room. A translucent face
                // (an oxide's top over the metal it buries) leaves the face beneath in sight.
                const Box b = quad_box(quad);
                for (size_t j = fi + 1; j < faces.size(); ++j) {
                    const solid::Solid& later = solids[faces[j].solid];
                    if (faces[j].solid != f.solid && later.visible && later.opacity >= 1.0 &&
                        strictly_overlap(b, first_boxes[j]) && quad_meets_face(quad, faces[j].rings)) {
                        return false;
                    }
                }
                const Box mine = drawn ? b : chosen->bbox(s);
                if (occupied.any_overlap(mine)) return false;
                placed.push_back(std::move(*chosen));
                occupied.add(mine);
                // Its ink on the page, for the page's bounds: the fitted text through its matrix.
                inked.push_back(drawn ? std::optional<Box>(b) : std::nullopt);
                return true;
            };
            // A rectangle (four corners, no hole) keeps the nine points, each at its largest size
            // that fits, in order.
            const bool rectangle = f.rings.size() == 1 && f.rings[0].size() == 4;
            bool done = false;
            if (rectangle) {
                for (const P2& c : nine) {
                    if ((done = try_at(c, kSizes))) break;
                }
                if (done) continue;
            }
            // A face that is no rectangle (an L, a ring round a hole) may have no material at those
            // nine points, or too little; so may a rectangle seen askew at its corners. Points on a
            // grid over its box that lie on the face join them, the roomiest first, and each size is
            // tried at every point before the next smaller one: a label on the face at full size
            // wherever there is room for it.
            constexpr int kGrid = 12;
            std::optional<std::vector<P2>> grid;  // made when the nine points do not do
            auto grid_points = [&] {
                std::vector<std::pair<double, P2>> on;
                for (int iy = 0; iy < kGrid; ++iy) {
                    for (int ix = 0; ix < kGrid; ++ix) {
                        const P2 c{region.minx + (region.maxx - region.minx) * (ix + 0.5) / kGrid,
                                   region.miny + (region.maxy - region.miny) * (iy + 0.5) / kGrid};
                        if (project::in_material(f.rings, c)) on.push_back({clearance(c, f.rings), c});
                    }
                }
                std::stable_sort(on.begin(), on.end(),
                                 [](const auto& a, const auto& b) { return total_less(b.first, a.first); });
                std::vector<P2> out;
                for (const auto& o : on) out.push_back(o.second);
                return out;
            };
            for (size_t k = 0; k < kSizes.size() && !done; ++k) {
                const std::span<const double> size(&kSizes[k], 1);
                if (!rectangle) {
                    for (const P2& c : nine) {
                        if ((done = try_at(c, size))) break;
                    }
                }
                if (done) break;
                if (!grid) grid = grid_points();
                for (const P2& c : *grid) {
                    if ((done = try_at(c, size))) break;
                }
            }
        }
    }
    auto taken = [&](size_t i) { return taken_by(placed[i], inked[i]); };

    // Step 3: the right edge of everything so far.
    double E = x0;
    for (size_t i = 0; i < placed.size(); ++i) E = std::fmax(E, taken(i).maxx);
    for (const Ruler& r : rulers) {
        for (const auto& sg : r.seg) E = std::fmax(E, std::fmax(sg[0], sg[2]));
    }

    // Step 4: margin callouts beside the figure, each where it overlaps no text placed before it
    // and no entry of the legend: on the left and right moved along the side to the nearest free
    // place, above and below moved sideways a little or else up (down) a row.
    const double R = (W > 0.0 ? E + W + 0.6 * s : fb.maxx) + 0.6 * s;
    std::vector<Label> margin_labels;
    std::vector<size_t> sides;
    for (const Margin& mc : margins) {
        const double ax = mc.anchor[0], ay = mc.anchor[1];
        struct Cand {
            double cost;
            P2 pos;
            const char* anchor;
            const char* baseline;
        };
        const Cand cands[4] = {{ax - fb.minx, {fb.minx - 0.6 * s, ay}, "end", "middle"},
                               {R - ax, {R, ay}, "start", "middle"},
                               {ay - fb.miny, {ax, fb.miny - 0.6 * s}, "middle", "auto"},
                               {fb.maxy - ay, {ax, fb.maxy + 0.6 * s}, "middle", "hanging"}};
        size_t best = 0;
        for (size_t i = 1; i < 4; ++i) {
            if (total_less(cands[i].cost, cands[best].cost)) best = i;
        }
        Label l;
        l.text = mc.text;
        l.pos = cands[best].pos;
        l.anchor = cands[best].anchor;
        l.baseline = cands[best].baseline;
        margin_labels.push_back(std::move(l));
        sides.push_back(best);
    }
    // The legend's entries as the SVG writer draws them: a swatch and the name beside it.
    std::vector<Label> legend_names;
    std::vector<Box> legend_boxes;
    if (W > 0.0 && !margins.empty()) {
        std::vector<bool> has_face(solids.size(), false);
        for (const auto& f : faces) {
            if (f.solid < solids.size()) has_face[f.solid] = true;
        }
        const double lx = E + 0.6 * s, ly = fb.miny - m + 0.6 * s;
        for (size_t i = 0; i < solids.size(); ++i) {
            if (!solids[i].label || !has_face[i]) continue;
            const double y = ly + static_cast<double>(legend_boxes.size()) * 1.8 * s;
            Label name;
            name.text = *solids[i].label;
            name.anchor = "start";
            name.pos = {lx + 1.8 * s, y + 0.6 * s};
            legend_boxes.push_back(united(Box{lx, y, lx + 1.2 * s, y + 1.2 * s}, name.bbox(s)));
            legend_names.push_back(std::move(name));
        }
    }
    std::vector<std::optional<Box>> margin_ink;
    {
        std::vector<Label> sheet = margin_labels;
        sheet.insert(sheet.end(), legend_names.begin(), legend_names.end());
        const std::vector<std::optional<Box>> got = measure(sheet);
        margin_ink.assign(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(margin_labels.size()));
        for (size_t i = 0; i < legend_names.size(); ++i) {
            if (got[margin_labels.size() + i]) legend_boxes[i] = united(legend_boxes[i], *got[margin_labels.size() + i]);
        }
    }
    PlacedBoxes& blocked = occupied;
    for (const Box& b : legend_boxes) blocked.add(b);
    std::vector<P2> margins_start;
    for (const Label& l : margin_labels) margins_start.push_back(l.pos);
    // The box margin callout k takes at a place: its own, moved there.
    auto box_of = [&](size_t k, const P2& pos) {
        const Label& l = margin_labels[k];
        Box b = l.bbox(s);
        b = {b.minx + pos[0] - l.pos[0], b.miny + pos[1] - l.pos[1], b.maxx + pos[0] - l.pos[0], b.maxy + pos[1] - l.pos[1]};
        if (margin_ink[k]) {
            const double dx = pos[0] - margins_start[k][0], dy = pos[1] - margins_start[k][1];
            b = united(b, Box{margin_ink[k]->minx + dx, margin_ink[k]->miny + dy, margin_ink[k]->maxx + dx,
                              margin_ink[k]->maxy + dy});
        }
        return b;
    };
    // The columns beside the figure: the texts placed there (and whatever else reaches across
    // them) gathered in runs, which a callout moving along its column jumps whole.
    std::array<std::optional<Runs>, 2> columns;
    for (size_t side = 0; side < 2; ++side) {
        double x0 = kInf, x1 = -kInf, shortest = kInf;
        for (size_t k = 0; k < margin_labels.size(); ++k) {
            if (sides[k] != side) continue;
            const Box b = box_of(k, margins_start[k]);
            x0 = std::fmin(x0, b.minx);
            x1 = std::fmax(x1, b.maxx);
            shortest = std::fmin(shortest, b.maxy - b.miny);
        }
        if (!(x0 < x1) || !(shortest > 0.0) || !std::isfinite(shortest)) continue;
        // Runs span gaps a little narrower than the shortest text of the column.
        columns[side].emplace(x0, x1, shortest * (1.0 - 1e-3));
        for (size_t i = 0; i < blocked.size(); ++i) columns[side]->add(blocked[i]);
    }
    for (size_t k = 0; k < margin_labels.size(); ++k) {
        Label& l = margin_labels[k];
        const P2 start = l.pos;
        const BoxAt box_at = [&](const P2& pos) { return box_of(k, pos); };
        auto free_at = [&](const P2& pos) { return !blocked.any_overlap(box_at(pos)); };
        const Box b0 = box_at(start);
        const double wd = b0.maxx - b0.minx;
        P2 pos = start;
        if (!free_at(pos)) {
            if (sides[k] < 2) {
                // Along the side, to the nearest place that is free, with 0.2 s between texts.
                const Slide q{false, start, 0.2 * s, kInf, 1.0};
                if (auto p = nearest_free(blocked, columns[sides[k]] ? &*columns[sides[k]] : nullptr, q, box_at)) {
                    pos = *p;
                }
            } else {
                // Rows above (below) the figure, 1.2 s apart: in each, the nearest free place
                // within a text's width of the anchor.
                const double step = sides[k] == 2 ? -1.2 * s : 1.2 * s;
                const double toward_middle = (fb.minx + fb.maxx) / 2.0 - start[0] >= 0.0 ? 1.0 : -1.0;
                // The row past every text, which is free.
                const double last = std::ceil(rows_past(blocked, b0, sides[k] == 2, s));
                bool found = false;
                for (double r = 0.0; r < last && r < 256.0 && !found; r += 1.0) {
                    const Slide q{true, {start[0], start[1] + r * step}, 0.6 * s, wd + 0.6 * s, toward_middle};
                    if (auto p = nearest_free(blocked, nullptr, q, box_at)) {
                        pos = *p;
                        found = true;
                    }
                }
                if (!found && std::isfinite(last)) pos = {start[0], start[1] + last * step};
            }
        }
        l.pos = pos;
        l.color = margins[k].color;
        const Box taken = box_of(k, pos);
        blocked.add(taken);
        for (auto& column : columns) {
            if (column) column->add(taken);
        }
        placed.push_back(l);
        inked.push_back(margin_ink[k] ? std::optional<Box>(Box{margin_ink[k]->minx + pos[0] - start[0],
                                                               margin_ink[k]->miny + pos[1] - start[1],
                                                               margin_ink[k]->maxx + pos[0] - start[0],
                                                               margin_ink[k]->maxy + pos[1] - start[1]})
                                      : std::nullopt);
        leaders.push_back({placed.size() - 1, margins[k].anchor, margins[k].color});
    }

    // Step 5: leader lines from the label's edge towards the anchor.
    std::vector<std::array<double, 4>> lines;
    for (const Leader& ld : leaders) {
        const Box b = placed[ld.label].bbox(s);
        const P2 c{(b.minx + b.maxx) / 2.0, (b.miny + b.maxy) / 2.0};
        const double hw = (b.maxx - b.minx) / 2.0, hh = (b.maxy - b.miny) / 2.0;
        const P2 d{ld.anchor[0] - c[0], ld.anchor[1] - c[1]};
        double t = std::min(hw / std::max(std::fabs(d[0]), 1e-9), hh / std::max(std::fabs(d[1]), 1e-9));
        t = std::min(t, 1.0);
        lines.push_back({c[0] + t * d[0], c[1] + t * d[1], ld.anchor[0], ld.anchor[1]});
    }

    // Step 6: bounds.
    AnnotationLayer out;
    out.bounds = fb;
    out.right_edge = E;
    auto include = [&](double x, double y) {
        out.bounds.minx = std::fmin(out.bounds.minx, x);
        out.bounds.maxx = std::fmax(out.bounds.maxx, x);
        out.bounds.miny = std::fmin(out.bounds.miny, y);
        out.bounds.maxy = std::fmax(out.bounds.maxy, y);
    };
    for (const auto& ln : lines) {
        include(ln[0], ln[1]);
        include(ln[2], ln[3]);
    }
    for (const Ruler& r : rulers) {
        for (const auto& sg : r.seg) {
            include(sg[0], sg[1]);
            include(sg[2], sg[3]);
        }
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        const Box b = taken(i);
        include(b.minx, b.miny);
        include(b.maxx, b.maxy);
    }

    // Step 7: the fragment.
    if (lines.empty() && rulers.empty() && placed.empty()) return out;
    std::string& o = out.fragment;
    auto nums = [&](std::initializer_list<std::pair<const char*, double>> kv) {
        for (const auto& [k, v] : kv) {
            o += ' ';
            o += k;
            o += "=\"";
            append_num(o, v);
            o += '"';
        }
    };
    o += "  <g id=\"annotations\" stroke=\"";
    append_attr(o, legend_color);
    o += "\" stroke-width=\"";
    append_num(o, 2.0 * w);
    o += "\" stroke-linecap=\"round\" fill=\"none\">\n";
    for (size_t i = 0; i < leaders.size(); ++i) {
        o += "    <line";
        nums({{"x1", lines[i][0]}, {"y1", lines[i][1]}, {"x2", lines[i][2]}, {"y2", lines[i][3]}});
        if (leaders[i].color) {
            o += " stroke=\"";
            append_attr(o, *leaders[i].color);
            o += '"';
        }
        o += "/>\n";
    }
    for (const Ruler& r : rulers) {
        o += "    <g stroke=\"";
        append_attr(o, r.color);
        o += "\">\n";
        for (const auto& sg : r.seg) {
            o += "      <line";
            nums({{"x1", sg[0]}, {"y1", sg[1]}, {"x2", sg[2]}, {"y2", sg[3]}});
            o += "/>\n";
        }
        o += "    </g>\n";
    }
    for (const Leader& ld : leaders) {
        o += "    <circle";
        nums({{"cx", ld.anchor[0]}, {"cy", ld.anchor[1]}, {"r", 3.0 * w}});
        o += " fill=\"";
        append_attr(o, ld.color ? *ld.color : legend_color);
        o += "\"/>\n";
    }
    o += "    ";
    open_label_group(o, s, legend_color);
    for (const Label& l : placed) {
        if (detached && l.matrix && !similarity(*l.matrix)) {
            if (auto d = detach(l, s, legend_color, marks)) detached->push_back(std::move(*d));
            continue;
        }
        std::string head;
        append_placement(head, l);
        append_label(o, "      ", head, l, l.anchor, legend_color, marks, runs);
    }
    o += "    </g>\n  </g>\n";
    return out;
}

}  // namespace zor_viz::svg
