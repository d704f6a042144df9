/*
 * Renders the 2D faces of solids into one SVG document string and returns it with the view box it
 * used. It first finds the faces' bounding box and sizes a legend for labelled solids that have at
 * least one face. It then asks layout_annotations to place annotations to the right of the
 * drawing, and widens the page to hold faces, annotations and legend. Output is written in paint
 * order: a header comment with schema version and config hash, warning comments, an optional
 * background, one group per run of same-solid faces, the legend, and finally the annotation
 * fragment.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "svg/escape.hpp"
#include "svg/spans.hpp"
#include "zor_core/text.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::svg {

namespace {

// Wrappers over std::fmin and std::fmax, which return the other argument when one of the two is
// NaN.
double fmin_(double a, double b) { return std::fmin(a, b); }
double fmax_(double a, double b) { return std::fmax(a, b); }

// The ` x="…" y="…" width="…" height="…"` attributes of a rectangle.
void append_rect_box(std::string& out, double x, double y, double width, double height) {
    out += " x=\"";
    append_num(out, x);
    out += "\" y=\"";
    append_num(out, y);
    out += "\" width=\"";
    append_num(out, width);
    out += "\" height=\"";
    append_num(out, height);
    out += '"';
}

}  // namespace

// Every face's solid index must be below solids.size(), since it indexes has_face and counter.
// Faces of one solid share a group only while they are adjacent in the faces vector.
std::pair<std::string, ViewBox> emit_with(const std::vector<project::Face2>& faces,
                                          const std::vector<solid::Solid>& solids, const config::Config& config,
                                          uint64_t config_hash, const std::vector<std::string>& warnings,
                                          bool draw_faces, std::vector<DetachedLabel>* detached,
                                          RimMarks* marks, const LabelInk* ink) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Box fb{inf, inf, -inf, -inf};
    for (const auto& f : faces) {
        for (const auto& ring : f.rings) {
            for (const auto& p : ring) {
                fb.minx = std::min(fb.minx, p[0]);
                fb.miny = std::min(fb.miny, p[1]);
                fb.maxx = std::max(fb.maxx, p[0]);
                fb.maxy = std::max(fb.maxy, p[1]);
            }
        }
    }
    // With no faces, or only empty rings, the box keeps its infinite start values. Collapsing it
    // to the origin keeps the margin and legend arithmetic below finite.
    if (!std::isfinite(fb.minx)) fb = Box{0.0, 0.0, 0.0, 0.0};
    const double m = config.view.margin;
    const double s = config.style.legend.size;

    std::vector<bool> has_face(solids.size(), false);
    for (const auto& f : faces) has_face[f.solid] = true;
    std::vector<size_t> legend;
    double W = 0.0;
    for (size_t i = 0; i < solids.size(); ++i) {
        if (!solids[i].label || !has_face[i]) continue;
        legend.push_back(i);
        const double chars = static_cast<double>(zor_core::text::scalar_count(*solids[i].label));
        // Width is a rough text estimate, not a measurement. For s = 10 and a five-scalar label it
        // is 5·0.6·10 + 2.4·10 = 54.
        W = std::max(W, chars * 0.6 * s + 2.4 * s);
    }
    // Each row takes 1.8·s, plus 0.6·s of padding. Three rows at s = 10 give 54 + 6 = 60.
    const double H = legend.empty() ? 0.0 : static_cast<double>(legend.size()) * 1.8 * s + 0.6 * s;

    // Annotations start one margin right of the faces and are told the legend width. Their right
    // edge E is where the legend column begins.
    const AnnotationLayer ann = layout_annotations(config, solids, faces, fb.maxx + m, W, fb, !draw_faces, detached,
                                                      marks, ink);
    const double E = ann.right_edge;
    ViewBox vb;
    vb.left = fmin_(fb.minx - m, ann.bounds.minx - m);
    vb.top = fmin_(fb.miny - m, ann.bounds.miny - m);
    // E + W is the estimated end of the longest legend text. The 2.4·s inside W covers the 0.6·s
    // gap before the swatch plus the 1.8·s from swatch to text.
    double right = fmax_(E + W, ann.bounds.maxx + m);
    const double legend_x = E + 0.6 * s;
    const double legend_y0 = fb.miny - m + 0.6 * s;
    if (ink && *ink && !legend.empty()) {
        // The legend's width is estimated from its longest name; a name of wide letters runs past
        // that estimate, and the page must still hold it.
        std::vector<Label> names;
        for (size_t j = 0; j < legend.size(); ++j) {
            Label l;
            l.text = *solids[legend[j]].label;
            l.anchor = "start";
            // These positions match the text emitted in the legend below, so the measured boxes
            // describe what is actually drawn.
            l.pos = {legend_x + 1.8 * s, legend_y0 + static_cast<double>(j) * 1.8 * s + 0.6 * s};
            names.push_back(std::move(l));
        }
        for (const std::optional<Box>& b : measure_labels(*ink, names, s, config.style.legend.color)) {
            if (b) right = fmax_(right, b->maxx + 0.1 * s);
        }
    }
    // The page holds the taller of the margin-padded faces and the legend column, both measured
    // from the faces' top minus margin, and also any annotation lower down. For example, faces 40
    // high with m = 5 give 50; if H = 60, the legend wins.
    const double bottom = fmax_(fb.miny - m + fmax_(fb.maxy - fb.miny + 2.0 * m, H), ann.bounds.maxy + m);
    vb.width = right - vb.left;
    vb.height = bottom - vb.top;

    std::string out;
    out.reserve(256 + faces.size() * 160);
    char head[128];
    // The hash is written as 16 zero-padded hex digits after an fnv1a tag.
    std::snprintf(head, sizeof head, "<!-- zor_viz schema_version=%" PRIu32 " config=fnv1a:%016" PRIx64 " -->\n",
                  config.schema_version, config_hash);
    out += head;
    for (const std::string& w : warnings) {
        out += "<!-- warning: ";
        append_comment(out, w);
        out += " -->\n";
    }
    std::string box_nums;
    append_num(box_nums, vb.left);
    box_nums += ' ';
    append_num(box_nums, vb.top);
    box_nums += ' ';
    append_num(box_nums, vb.width);
    box_nums += ' ';
    append_num(box_nums, vb.height);
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"" + box_nums + "\">\n";
    if (draw_faces && config.view.background != "none") {
        out += "  <rect";
        append_rect_box(out, vb.left, vb.top, vb.width, vb.height);
        out += " fill=\"";
        append_attr(out, config.view.background);
        out += "\"/>\n";
    }
    if (draw_faces && !faces.empty()) {
        // Counts groups emitted per solid, so repeated runs of the same solid get distinct ids.
        std::vector<uint32_t> counter(solids.size(), 0);
        // These are formatted once and reused for every group.
        std::string stroke_width = num(config.style.stroke.width);
        std::string stroke_opacity = num(config.style.stroke.opacity);
        // The index advances only in the inner loop, which consumes one run of consecutive faces
        // belonging to solid si.
        for (size_t i = 0; i < faces.size();) {
            const size_t si = faces[i].solid;
            const solid::Solid& sol = solids[si];
            const uint32_t k = ++counter[si];
            out += "  <g id=\"solid-";
            append_attr(out, sol.name);
            // For faces with solids [0, 0, 1, 0], the ids come out as solid-a, solid-b and
            // solid-a-2.
            if (k > 1) out += "-" + std::to_string(k);
            out += "\" class=\"mat-";
            append_attr(out, sol.style);
            out += "\" stroke=\"";
            append_attr(out, sol.stroke);
            out += "\" stroke-width=\"" + stroke_width + "\" stroke-opacity=\"" + stroke_opacity +
                   "\" stroke-linejoin=\"round\"";
            if (sol.opacity < 1.0) {
                out += " fill-opacity=\"";
                append_num(out, sol.opacity);
                out += '"';
            }
            out += ">\n";
            for (; i < faces.size() && faces[i].solid == si; ++i) {
                const auto& f = faces[i];
                out += "    <path d=\"";
                bool first_ring = true;
                for (const auto& ring : f.rings) {
                    // All rings share one path. Under nonzero fill, an inner ring cuts a hole only
                    // if it winds opposite to the outer ring.
                    if (!first_ring) out += ' ';
                    first_ring = false;
                    bool first = true;
                    for (const auto& p : ring) {
                        out += first ? "M" : " L";
                        first = false;
                        append_num(out, p[0]);
                        out += ',';
                        append_num(out, p[1]);
                    }
                    out += " Z";
                }
                // The solid's fill is darkened or lightened by the face's shade, scaled through
                // the configured shading.
                out += "\" fill=\"" + shade(sol.fill, shade_factor(f.shade, config.style.shading)) +
                       "\" fill-rule=\"nonzero\"";
                if (f.seams.empty()) {
                    out += "/>\n";
                    continue;
                }
                // A part of a cut face: filled across its cuts, outlined only along the face's own
                // edges.
                out += " stroke=\"none\"/>\n";
                // The outline path inherits the group's stroke, so when that stroke is none there
                // is nothing to draw.
                if (sol.stroke == "none") continue;
                const std::vector<project::OutlineRun> runs = project::outline_runs(f);
                if (runs.empty()) continue;
                out += "    <path d=\"";
                bool first_run = true;
                for (const project::OutlineRun& run : runs) {
                    if (!first_run) out += ' ';
                    first_run = false;
                    bool first = true;
                    for (const auto& p : run.points) {
                        out += first ? "M" : " L";
                        first = false;
                        append_num(out, p[0]);
                        out += ',';
                        append_num(out, p[1]);
                    }
                    // Open runs stay unclosed, so no Z segment is drawn back across a cut.
                    if (run.closed) out += " Z";
                }
                out += "\" fill=\"none\"/>\n";
            }
            out += "  </g>\n";
        }
    }
    if (!legend.empty()) {
        out += "  <g id=\"legend\" font-family=\"sans-serif\" font-size=\"";
        append_num(out, s);
        out += "\" fill=\"";
        append_attr(out, config.style.legend.color);
        out += "\" dominant-baseline=\"middle\">\n";
        const double x = legend_x;
        const double y0 = legend_y0;
        for (size_t j = 0; j < legend.size(); ++j) {
            const solid::Solid& sol = solids[legend[j]];
            // Rows sit 1.8·s apart, each holding a 1.2·s swatch, which leaves a 0.6·s gap between
            // rows.
            const double y = y0 + static_cast<double>(j) * 1.8 * s;
            out += "    <rect";
            append_rect_box(out, x, y, 1.2 * s, 1.2 * s);
            out += " fill=\"";
            append_attr(out, sol.fill);
            out += "\" stroke=\"";
            append_attr(out, sol.stroke);
            out += "\" stroke-width=\"";
            append_num(out, config.style.stroke.width);
            out += '"';
            if (sol.opacity < 1.0) {
                out += " fill-opacity=\"";
                append_num(out, sol.opacity);
                out += '"';
            }
            out += "/>\n    <text x=\"";
            append_num(out, x + 1.8 * s);
            out += "\" y=\"";
            // Text is placed at the swatch's vertical centre, and the group's middle baseline
            // centres it on that line.
            append_num(out, y + 0.6 * s);
            out += "\">";
            if (draw_faces) {
                append_text(out, *sol.label);
            } else {
                // When faces are not drawn, the label is written through append_text_runs instead
                // of append_text.
                append_text_runs(out, *sol.label);
            }
            out += "</text>\n";
        }
        out += "  </g>\n";
    }
    // Annotations come last, so they paint over both the faces and the legend.
    out += ann.fragment;
    out += "</svg>\n";
    return {std::move(out), vb};
}

}  // namespace zor_viz::svg
