// Painting the canvas from the state record, through a Painter. Shapes come from the spatial
// index for the visible window; dashes and hatching are generated only where they meet the
// visible canvas, so a deep zoom never emits more than the screen can show.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/numeric.hpp"
#include "zor_gui/debug.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

using zor_core::drc::rules::RuleKind;
using zor_core::numeric::saturate_to_i32;
using zor_core::project::style::FillStyle;

namespace {
// Outline colour of the selected shape, and of its halos when the related layer has no style.
constexpr Color kSelected{255, 230, 80, 255};

Color layer_color(const zor_core::project::style::LayerStyle& s) { return {s.r, s.g, s.b, s.alpha}; }

// Clamps an unsigned threshold to I32_MAX so a large value never turns negative as an int32
// distance.
int32_t dist_i32(uint32_t v) { return v > uint32_t(zor_core::numeric::I32_MAX) ? zor_core::numeric::I32_MAX : int32_t(v); }

// Times from construction to the end of its scope; reports to stderr only for passes over 5 ms and
// only with debug logging on.
struct PassTimer {
    const char* name;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~PassTimer() {
        const float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > 5.0f && debug::debug_logging()) std::fprintf(stderr, "[frame] %s: %.1fms\n", name, double(ms));
    }
};

// Saturated to the 32-bit range, so a huge quotient still gives a finite loop bound.
int64_t ceil_i(float v) { return saturate_to_i32(std::ceil(double(v))); }
int64_t floor_i(float v) { return saturate_to_i32(std::floor(double(v))); }

// A screen point in 64 bits: far from the view, 32-bit floats cannot place a dash.
struct PosD {
    double x = 0;
    double y = 0;
};

// Same mapping as Viewport::world_to_screen, in double: x·zoom + pan.x, and y negated because
// layout y points up. With zoom 0.1 and pan (400, 300), vertex (1000, 2000) lands at (500, 100).
PosD screen_d(const Viewport& vp, Vertex v) {
    return {std::fma(double(v.x), vp.zoom, double(vp.pan.x)), std::fma(-double(v.y), vp.zoom, double(vp.pan.y))};
}

// The parameter range [t0, t1] of a -> b inside r (Liang-Barsky); false when it misses.
bool clip_param(PosD a, PosD b, ScreenRect r, double& t0, double& t1) {
    // Each of the four sides gives p, the direction toward outside, and q, the distance inside; p
    // < 0 raises t0, p > 0 lowers t1, and p == 0 is parallel and misses only when q < 0. Example:
    // a (-10, 5), b (10, 5) in x 0..100, y 0..10 gives t0 = -10 / -20 = 0.5 and t1 = 1.
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.min.x, r.max.x - a.x, a.y - r.min.y, r.max.y - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

// Index of the polygon with the largest bounding-box area; 128-bit products because two 32-bit
// spans can overflow 64 bits. best_area starts at -1, so the first polygon always counts, empty
// boxes count 0, ties go to the later index, and an empty vector gives nullopt.
std::optional<size_t> largest_box(const std::vector<Polygon>& polys) {
    std::optional<size_t> best;
    __int128 best_area = -1;
    for (size_t i = 0; i < polys.size(); ++i) {
        const AABB& b = polys[i].aabb();
        const __int128 area = b.is_empty() ? 0 : __int128(int64_t(b.max.x) - b.min.x) * (int64_t(b.max.y) - b.min.y);
        if (area >= best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}
}  // namespace

std::vector<std::pair<Pos, Pos>> hatch_lines(ScreenRect r, FillStyle fill, const Viewport& vp, ScreenRect clip) {
    std::vector<std::pair<Pos, Pos>> out;
    const float s = float(vp.zoom) * 250.0f;
    if (!(s >= 2.0f)) return out;
    // Only the part of the rectangle on the canvas gets lines; they stay anchored to the origin.
    const float x0 = std::max(r.min.x, clip.min.x), x1 = std::min(r.max.x, clip.max.x);
    const float y0 = std::max(r.min.y, clip.min.y), y1 = std::min(r.max.y, clip.max.y);
    if (!(x0 <= x1 && y0 <= y1)) return out;
    // Lets a line lying exactly on the rectangle's border still count after float rounding.
    const float eps = 0.0001f;
    const Pos pan = vp.pan;
    switch (fill) {
        case FillStyle::Horizontal:
            for (int64_t k = ceil_i((y0 - pan.y - eps) / s), e = floor_i((y1 - pan.y + eps) / s); k <= e; ++k) {
                const float y = std::fma(float(k), s, pan.y);
                out.push_back({{x0, y}, {x1, y}});
            }
            break;
        case FillStyle::Vertical:
            for (int64_t k = ceil_i((x0 - pan.x - eps) / s), e = floor_i((x1 - pan.x + eps) / s); k <= e; ++k) {
                const float x = std::fma(float(k), s, pan.x);
                out.push_back({{x, y0}, {x, y1}});
            }
            break;
        case FillStyle::Diagonal:
        case FillStyle::DiagonalBack: {
            const bool back = fill == FillStyle::DiagonalBack;
            // Forward lines are x − y = c0 + k·s and back lines x + y = c0 + k·s, with c0 taken at
            // pan so one passes through the origin; k spans the range of x − y (x0 − y1 to x1 −
            // y0) or x + y (x0 + y0 to x1 + y1) over the rectangle.
            const float c0 = back ? pan.x + pan.y : pan.x - pan.y;
            const int64_t k0 = back ? ceil_i((x0 + y0 - c0 - eps) / s) : ceil_i((x0 - y1 - c0 - eps) / s);
            const int64_t k1 = back ? floor_i((x1 + y1 - c0 + eps) / s) : floor_i((x1 - y0 - c0 + eps) / s);
            for (int64_t k = k0; k <= k1; ++k) {
                const float c = std::fma(float(k), s, c0);
                // back: x + y = c; forward: x - y = c.
                auto y_at = [&](float x) { return back ? c - x : x - c; };
                auto x_at = [&](float y) { return back ? c - y : c + y; };
                Pos pts[4];
                int n = 0;
                // Crossings with the four sides, up to four points and duplicates at corners; the
                // farthest pair is the chord inside the rectangle.
                for (float x : {x0, x1}) {
                    const float y = y_at(x);
                    if (y >= y0 - eps && y <= y1 + eps) pts[n++] = {x, y};
                }
                for (float y : {y0, y1}) {
                    const float x = x_at(y);
                    if (x >= x0 - eps && x <= x1 + eps) pts[n++] = {x, y};
                }
                // A single crossing is only a corner touch and draws nothing.
                if (n < 2) continue;
                int bi = 0, bj = 1;
                float bd = -1;
                for (int i = 0; i < n; ++i)
                    for (int j = i + 1; j < n; ++j) {
                        const float d = std::hypot(pts[j].x - pts[i].x, pts[j].y - pts[i].y);
                        if (d > bd) bd = d, bi = i, bj = j;
                    }
                out.push_back({pts[bi], pts[bj]});
            }
            break;
        }
        default:
            break;
    }
    return out;
}

// Screen min is the top-left, world min-x max-y, so the corners are reordered into a proper box.
AABB LayoutViewer::visible_world_box(ScreenRect c) const {
    const Vertex a = viewport.screen_to_world(c.min), b = viewport.screen_to_world(c.max);
    return {a.min(b), a.max(b)};
}

// Each edge runs to vertex (i + 1) % n, closing the outline; kind 0 draws 12-point dashes, 6-point
// gaps, width 3, any other kind 2.5, 4 and width 2. The clip is grown by the width so a dash whose
// stroke reaches onto the canvas is kept.
void LayoutViewer::draw_polygon_dashed(Painter& painter, ScreenRect canvas, const Polygon& polygon, Color color,
                                       uint8_t kind, const std::string* label) const {
    const auto& vs = polygon.vertices();
    if (vs.size() < 2) return;
    const float dash = kind == 0 ? 12.0f : 2.5f, gap = kind == 0 ? 6.0f : 4.0f, width = kind == 0 ? 3.0f : 2.0f;
    const double period = double(dash) + double(gap);
    const ScreenRect clip = canvas.grown(width);
    // However far the view is from an edge's first vertex, no more dashes than fit across the
    // canvas can meet it.
    const double most = std::ceil((double(clip.width()) + double(clip.height())) / period) + 2.0;
    for (size_t i = 0; i < vs.size(); ++i) {
        const PosD a = screen_d(viewport, vs[i]), b = screen_d(viewport, vs[(i + 1) % vs.size()]);
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = std::hypot(dx, dy);
        // Zero-length and non-finite edges are skipped; NaN fails the comparison too.
        if (!(len >= 0.001) || !std::isfinite(len)) continue;
        double c0, c1;
        if (!clip_param(a, b, clip, c0, c1)) continue;
        // Dash n covers [n·period, n·period + dash] from a, so the pattern stays anchored at the
        // first vertex; only the dashes that meet the visible stretch [s0, s1] are generated, and
        // their positions come from the index in 64 bits, never from adding up floats.
        const double s0 = c0 * len, s1 = c1 * len;
        // first is the lowest dash whose end reaches s0, last the highest whose start is within s1
        // and inside the edge, capped at first + most. Example: period 18, dash 12, s0 100, s1
        // 150, long edge: first = ceil(88 / 18) = 5 (dash 90..102), last = floor(150 / 18) = 8.
        const double first = std::max(0.0, std::ceil((s0 - dash) / period));
        const double last = std::min({std::floor(s1 / period), std::ceil(len / period) - 1.0, first + most});
        // Keeps the bounds well inside int64 before conversion.
        if (!(first <= last) || !(last < 0x1p62)) continue;
        const double ux = dx / len, uy = dy / len;
        for (int64_t n = int64_t(first), end = int64_t(last); n <= end; ++n) {
            const double t = double(n) * period;
            if (!(t < len)) break;
            // The last dash is cut at the edge's end.
            const double e = std::min(t + dash, len);
            painter.line({float(a.x + ux * t), float(a.y + uy * t)}, {float(a.x + ux * e), float(a.y + uy * e)}, width,
                         color);
        }
    }
    if (!label) return;
    const AABB& box = polygon.aabb();
    if (box.is_empty()) return;
    // Text height is 4% of the box height on screen, capped at 14, and under 7 points no label is
    // drawn; a box 200 DBU high at zoom 1 gives 8 points.
    const float size = float(std::min(std::max(0.04 * (double(box.max.y) - box.min.y) * viewport.zoom, 0.0), 14.0));
    if (size < 7.0f) return;
    const Pos tl = viewport.world_to_screen(double(box.min.x), double(box.max.y));
    painter.text({tl.x + 2, tl.y - 1}, Anchor::LeftBottom, Font::Proportional, size, *label, color);
}

// Every polygon is outlined without a label, then the label goes once at the polygon with the
// largest bounding box.
void LayoutViewer::draw_boundary_dashed(Painter& painter, ScreenRect canvas, const std::vector<Shape>& shapes,
                                        Color color, uint8_t kind, const std::string& label) const {
    const auto polys = shapes_to_polygons(shapes);
    for (const auto& p : polys) draw_polygon_dashed(painter, canvas, p, color, kind, nullptr);
    if (auto i = largest_box(polys)) {
        // Only the label: the outline was drawn above.
        const AABB& box = polys[*i].aabb();
        if (box.is_empty()) return;
        const float size = float(std::min(std::max(0.04 * (double(box.max.y) - box.min.y) * viewport.zoom, 0.0), 14.0));
        if (size < 7.0f) return;
        const Pos tl = viewport.world_to_screen(double(box.min.x), double(box.max.y));
        painter.text({tl.x + 2, tl.y - 1}, Anchor::LeftBottom, Font::Proportional, size, label, color);
    }
}

namespace {
// Halos drawn with the cost of what they show: one that its own stroke almost fills is a filled
// box, and a point holds one such box however many halos fall into it; one whose every edge is
// shorter than a dash is drawn whole by the dash pattern anyway, so it is one closed line through
// its corners, and corners closer than a point to the last one drawn are left out.
class HaloPen {
public:
    HaloPen(const LayoutViewer& v, Painter& painter, ScreenRect canvas) : v_(v), painter_(painter), canvas_(canvas) {}

    // Chooses by screen size: a box when the stroke nearly fills it, one closed line when it fits
    // within a dash, otherwise the dashed outline with its label.
    void draw(const Polygon& p, Color color, uint8_t kind, const std::string* label) {
        const AABB& b = p.aabb();
        const double zoom = v_.viewport.zoom;
        const double wpx = (double(b.max.x) - b.min.x) * zoom, hpx = (double(b.max.y) - b.min.y) * zoom;
        const float dash = kind == 0 ? 12.0f : 2.5f, width = kind == 0 ? 3.0f : 2.0f;
        if (wpx < 2.0 * width && hpx < 2.0 * width) {
            // The stroke fills all but a point of the inside: one filled box in its place, and
            // one per point however many halos fall into that point.
            const Pos c = v_.viewport.world_to_screen((double(b.min.x) + b.max.x) / 2, (double(b.min.y) + b.max.y) / 2);
            // Each half-size grows by half the stroke width, covering the stroke's reach past the
            // outline.
            const float hw = float(wpx + width) / 2, hh = float(hpx + width) / 2;
            if (!canvas_.grown(hw + hh).contains(c)) return;
            // Floor of x in the high 32 bits and of y in the low, so halos whose centres fall in
            // the same screen point share one box for the life of this pen.
            const uint64_t key = (uint64_t(uint32_t(int32_t(std::floor(c.x)))) << 32) | uint32_t(int32_t(std::floor(c.y)));
            if (!dots_.insert(key).second) return;
            painter_.rect_filled({{c.x - hw, c.y - hh}, {c.x + hw, c.y + hh}}, 0, color);
            return;
        }
        // No edge is longer than the box diagonal, so under one dash length every edge would be
        // drawn whole.
        if (std::hypot(wpx, hpx) < dash) {
            pts_.clear();
            for (const Vertex& v : p.vertices()) {
                const Pos q = v_.viewport.world_to_screen(v);
                // A vertex within one point of the last kept one in both axes adds nothing
                // visible.
                if (!pts_.empty() && std::fabs(q.x - pts_.back().x) < 1.0f && std::fabs(q.y - pts_.back().y) < 1.0f) continue;
                pts_.push_back(q);
            }
            if (pts_.size() < 2) return;
            // Repeating the first point closes the loop.
            pts_.push_back(pts_.front());
            painter_.polyline(pts_, width, color);
            return;
        }
        v_.draw_polygon_dashed(painter_, canvas_, p, color, kind, label);
    }

private:
    const LayoutViewer& v_;
    Painter& painter_;
    ScreenRect canvas_;
    std::unordered_set<uint64_t> dots_;
    std::vector<Pos> pts_;
};
}  // namespace

// The spatial index over entry bounds is rebuilt only when overlay_version, the cache's data
// pointer or its size changes; each entry's box joins the united halo's bounds with all its
// polygons.
void LayoutViewer::draw_overlay_halos(Painter& painter, ScreenRect canvas, const AABB& vis) const {
    const auto key = std::tuple(overlay_version, overlay_cache.data(), overlay_cache.size());
    if (overlay_indexed_ != key) {
        std::vector<AABB> boxes;
        boxes.reserve(overlay_cache.size());
        for (const auto& e : overlay_cache) {
            AABB b = e.united ? e.united->bounds() : AABB::empty();
            for (const auto& p : e.polygons) b = b.union_with(p.aabb());
            boxes.push_back(b);
        }
        overlay_index_.build(boxes);
        overlay_indexed_ = key;
    }
    // A halo's dashes reach its stroke's width past its outline.
    const double margin = 4.0 / std::max(viewport.zoom, 1e-300);
    auto grow = [](const AABB& b, double d) {
        auto sat = [](double v) { return saturate_to_i32(v); };
        // Saturation keeps a box near the int32 limits from wrapping when grown.
        return AABB{{sat(b.min.x - d), sat(b.min.y - d)}, {sat(b.max.x + d), sat(b.max.y + d)}};
    };
    const AABB seen = grow(vis, margin);
    HaloPen pen(*this, painter, canvas);
    for (uint32_t k : overlay_index_.query(seen)) {
        const OverlayEntry& e = overlay_cache[k];
        auto it = halo_layers.find(e.layer);
        // Layers missing from halo_layers or switched off there draw no halo.
        if (it == halo_layers.end() || !it->second) continue;
        if (e.united) {
            const LayerHalo& h = *e.united;
            const double span = std::max(double(vis.max.x) - vis.min.x, double(vis.max.y) - vis.min.y);
            // united receives the seen box and one grown further by half the larger side of the
            // view; when it yields polygons, only those meeting seen are drawn, otherwise the
            // pieces in seen are drawn unless drawn_alone says not to.
            if (const auto* polys = h.united(seen, grow(vis, margin + span / 2))) {
                for (const Polygon& p : *polys)
                    if (p.aabb().overlaps(seen)) pen.draw(p, e.color, e.kind, nullptr);
            } else if (!h.drawn_alone()) {
                for (uint32_t i : h.pieces_in(seen)) pen.draw(h.pieces()[i], e.color, e.kind, nullptr);
            }
            if (e.label) {
                const AABB& box = h.label_box();
                const float size = float(std::min(std::max(0.04 * (double(box.max.y) - box.min.y) * viewport.zoom, 0.0), 14.0));
                if (box.is_non_empty() && size >= 7.0f) {
                    const Pos tl = viewport.world_to_screen(double(box.min.x), double(box.max.y));
                    painter.text({tl.x + 2, tl.y - 1}, Anchor::LeftBottom, Font::Proportional, size, *e.label, e.color);
                }
            }
            continue;
        }
        // The label goes with the largest-box polygon; SIZE_MAX matches no index when there is no
        // label or no polygon.
        const size_t label_at = e.label ? largest_box(e.polygons).value_or(SIZE_MAX) : SIZE_MAX;
        for (size_t i = 0; i < e.polygons.size(); ++i) {
            // A label is drawn with its polygon wherever that lies; other polygons only when seen.
            if (label_at != i && !e.polygons[i].aabb().overlaps(seen)) continue;
            // &*e.label is taken only when label_at == i, which needs e.label.
            pen.draw(e.polygons[i], e.color, e.kind, label_at == i ? &*e.label : nullptr);
        }
    }
}

// Paints in layers, each over the earlier: grid, shapes, rule halos, the selected shape with its
// halos, violations, instance and cell boxes, snap marker, ruler, pointer position and frame time.
void LayoutViewer::paint_canvas(Painter& painter, ScreenRect canvas, std::optional<Pos> pointer) const {
    const auto& tech = design.technology();
    viewport.draw_grid(painter, canvas, double(tech.dbu_per_um));
    const AABB vis = visible_world_box(canvas);
    const float zoom32 = float(viewport.zoom);

    // Shapes.
    if (!render_cache.empty() && !layer_styles.empty()) {
        // Only layers with a style marked visible pass the filter, and the zoom is passed to the
        // index as well.
        const auto idx = index.query(vis, [&](LayerId l) {
            const auto* s = layer_styles.find(l);
            return s && s->visible;
        }, viewport.zoom);
        std::vector<Pos> pts;
        for (uint32_t i : idx) {
            const auto& [layer, shape] = render_cache[i];
            const auto* st = layer_styles.find(layer);
            const AABB& b = shape.aabb();
            // Shapes under half a point both ways are not drawn at all.
            if ((double(b.max.x) - b.min.x) * viewport.zoom < 0.5 && (double(b.max.y) - b.min.y) * viewport.zoom < 0.5)
                continue;
            const Color lc = layer_color(*st);
            const double wpx = (double(b.max.x) - b.min.x) * viewport.zoom, hpx = (double(b.max.y) - b.min.y) * viewport.zoom;
            // Paths go on to the path branch, which draws them with their own width.
            if (wpx < 2 && hpx < 2 && !shape.is_path()) {
                // Under two points both ways the 1-point outline covers the whole shape: one
                // filled square in the layer colour looks the same at a fraction of the cost.
                if (lc.is_zero()) continue;
                const Pos c = viewport.world_to_screen((double(b.min.x) + b.max.x) / 2, (double(b.min.y) + b.max.y) / 2);
                // At least one point square so a tiny shape stays visible.
                const float hw = std::max(0.5f, float(wpx) / 2), hh = std::max(0.5f, float(hpx) / 2);
                painter.rect_filled({{c.x - hw, c.y - hh}, {c.x + hw, c.y + hh}}, 0, lc);
                continue;
            }
            // Solid fill is the layer colour at 30% in linear light; scale_color scales alpha too,
            // as the bytes are premultiplied.
            const std::optional<Color> fill =
                st->fill == FillStyle::Solid ? std::optional<Color>(scale_color(lc, 0.3f)) : std::nullopt;
            if (const auto* r = shape.as_rectangle()) {
                const Pos a = viewport.world_to_screen(r->lower_left), c = viewport.world_to_screen(r->upper_right);
                // Corners are reordered because the y flip makes the upper-right corner the
                // smaller screen y.
                const ScreenRect sr{{std::min(a.x, c.x), std::min(a.y, c.y)}, {std::max(a.x, c.x), std::max(a.y, c.y)}};
                if (fill) painter.rect_filled(sr, 0, *fill);
                painter.rect_outline(sr, 1.0f, lc);
                if (st->fill != FillStyle::Solid && st->fill != FillStyle::NoFill) {
                    const Color hc = scale_color(lc, 0.5f);
                    for (const auto& [p, q] : hatch_lines(sr, st->fill, viewport, canvas)) painter.line(p, q, 1.0f, hc);
                }
            } else if (const Polygon* p = shape.as_polygon()) {
                if (fill) {
                    pts.clear();
                    // Concave polygons are drawn as their triangles; convex ones go to
                    // convex_filled as the vertex ring.
                    if (p->is_concave()) {
                        for (const auto& t : p->triangles())
                            for (const Vertex& v : t) pts.push_back(viewport.world_to_screen(v));
                        painter.mesh(pts, *fill);
                    } else {
                        for (const Vertex& v : p->vertices()) pts.push_back(viewport.world_to_screen(v));
                        painter.convex_filled(pts, *fill);
                    }
                }
                if (!lc.is_zero() && !p->vertices().empty()) {
                    pts.clear();
                    for (const Vertex& v : p->vertices()) pts.push_back(viewport.world_to_screen(v));
                    pts.push_back(pts.front());
                    painter.polyline(pts, 1.0f, lc);
                }
            } else if (const auto* path = shape.as_path()) {
                pts.clear();
                for (const Vertex& v : path->vertices()) pts.push_back(viewport.world_to_screen(v));
                const double w = double(path->width()) * viewport.zoom;
                // Width is the path width in screen points; a width at or below 2^-150 or a zero
                // colour gives 0.
                painter.polyline(pts, (w > 0x1p-150 && !lc.is_zero()) ? float(w) : 0.0f, lc);
            }
        }
    }

    // Rule halos of the overlay cache.
    {
        PassTimer timer{"draw_drc_overlays"};
        if (show_halos && !overlay_cache.empty() && !halo_layers.empty()) draw_overlay_halos(painter, canvas, vis);
    }

    // The selected shape and its rule halos.
    if (selected_shape && *selected_shape < render_cache.size()) {
        const auto& [layer, shape] = render_cache[*selected_shape];
        // A one-shape Boundary so the rule offsets below apply to the selection alone.
        Boundary b;
        b.push(shape);
        if (const Polygon* p = shape.as_polygon(); p && !p->vertices().empty()) {
            std::vector<Pos> pts;
            for (const Vertex& v : p->vertices()) pts.push_back(viewport.world_to_screen(v));
            pts.push_back(pts.front());
            painter.polyline(pts, 2.5f, kSelected);
        }
        for (const auto& e : tech.rules()) {
            if (!e.enabled) continue;
            const auto& r = e.rule;
            const int32_t th = dist_i32(r.kind.threshold());
            // Spacing halo at the threshold distance with rounded corners, labelled by the rule's
            // other layer: for a rule between A and B, A selected shows B, B selected shows A; an
            // intra-layer rule shows its own layer.
            if (r.kind.tag == RuleKind::Tag::MinSpacing && r.scope.mentions(layer)) {
                const LayerId ll = (r.scope.is_inter() && r.scope.layer == layer) ? r.scope.other : r.scope.layer;
                draw_boundary_dashed(painter, canvas, b.expand_round(th, kHaloArcStep).shapes, kSelected, 0,
                                     tech.layer_label(ll));
            } else if (r.kind.tag == RuleKind::Tag::MinEnclosure && r.scope.is_inter()) {
                const LayerId outer = r.scope.layer, inner = r.scope.other;
                if (layer == inner) {
                    const auto* s = layer_styles.find(outer);
                    draw_boundary_dashed(painter, canvas, b.expand(th).shapes, s ? layer_color(*s) : kSelected, 1,
                                         tech.layer_label(outer));
                } else if (layer == outer) {
                    std::vector<Polygon> polys;
                    for (const Shape& s : b.shapes)
                        for (const Shape& t : zor_core::geo::offset::offset_shape(s, -th))
                            if (!t.is_path()) polys.push_back(t.to_polygon());
                    const auto* s = layer_styles.find(inner);
                    const Color c = s ? layer_color(*s) : kSelected;
                    const auto at = largest_box(polys);
                    const std::string label = tech.layer_label(inner);
                    for (size_t i = 0; i < polys.size(); ++i)
                        draw_polygon_dashed(painter, canvas, polys[i], c, 1, at == i ? &label : nullptr);
                }
            }
        }
    }

    // Violations.
    if (show_drc) {
        PassTimer timer{"draw_drc_overlay"};
        if (drc_result) {
            const auto& vs = drc_result->violations;
            for (size_t i = 0; i < vs.size(); ++i) {
                const auto& g = vs[i].location.geometry;
                // Errors red, other severities orange; every violation but the selected one is
                // dimmed to 70%.
                Color c = vs[i].rule.severity == zor_core::drc::rules::Severity::Error ? Color{255, 60, 60, 255}
                                                                                       : Color{255, 180, 40, 255};
                if (selected_violation != i) c = scale_color(c, 0.7f);
                if (const auto* pt = g.as_point()) {
                    // A point outside the visible box is skipped; a visible one is a 16-point
                    // cross.
                    if (pt->x < vis.min.x || pt->x > vis.max.x || pt->y < vis.min.y || pt->y > vis.max.y) continue;
                    const Pos p = viewport.world_to_screen(double(pt->x), double(pt->y));
                    painter.line({p.x - 8, p.y - 8}, {p.x + 8, p.y + 8}, 2.0f, c);
                    painter.line({p.x - 8, p.y + 8}, {p.x + 8, p.y - 8}, 2.0f, c);
                } else if (const auto* l = g.as_line()) {
                    const AABB lb{{std::min(l->x1, l->x2), std::min(l->y1, l->y2)}, {std::max(l->x1, l->x2), std::max(l->y1, l->y2)}};
                    if (!lb.overlaps(vis)) continue;
                    painter.line(viewport.world_to_screen(double(l->x1), double(l->y1)),
                                 viewport.world_to_screen(double(l->x2), double(l->y2)), 3.0f, c);
                } else if (const auto* a = g.as_area()) {
                    if (!a->polygon.aabb().overlaps(vis)) continue;
                    const auto& fv = a->polygon.vertices();
                    if (fv.size() < 3) continue;
                    std::vector<Pos> pts;
                    for (const auto& v : fv) pts.push_back(viewport.world_to_screen(v.x, v.y));
                    std::vector<Pos> tris;
                    // Fan from the first vertex, one triangle per vertex after the second.
                    for (size_t k = 2; k < pts.size(); ++k) tris.insert(tris.end(), {pts[0], pts[k - 1], pts[k]});
                    painter.mesh(tris, scale_color(c, 0.25f));
                    pts.push_back(pts.front());
                    painter.polyline(pts, c.is_zero() ? 0.0f : 2.0f, c);
                }
            }
        }
    }

    // Instance boxes and the cell box.
    {
        PassTimer timer{"draw_boundaries"};
        const Cell* cell = (show_cell_aabb && selected_cell) ? design.lib.get_cell(*selected_cell) : nullptr;
        if (cell) {
            // Zoom clamped to 0.5..2 sets the marker radii, 2 to 8 points.
            const double zc = std::min(2.0, std::max(0.5, viewport.zoom));
            for (const auto& inst : cell->instances) {
                const Cell* m = design.lib.get_cell(inst.master);
                if (!m) continue;
                // The master's rule-bounded box carried through the instance transform.
                const AABB box = drc_bounded_aabb(*m, tech.rules()).transform(inst.transform);
                if (box.is_empty() || !box.overlaps(vis)) continue;
                const double wpx = (double(box.max.x) - box.min.x) * viewport.zoom;
                const double hpx = (double(box.max.y) - box.min.y) * viewport.zoom;
                // Instances under 5 points both ways get no box, labels or marker.
                if (wpx < 5 && hpx < 5) continue;
                const Pos tl = viewport.world_to_screen(double(box.min.x), double(box.max.y));
                const Pos br = viewport.world_to_screen(double(box.max.x), double(box.min.y));
                painter.rect_outline({tl, br}, 1.0f, {180, 180, 180, 255});
                // Labels are 2.5% of the box height on screen, capped at 24 and shown from 6
                // points: instance name top-left, master name top-right.
                const float size = float(std::min(std::max(0.025 * (double(box.max.y) - box.min.y) * viewport.zoom, 0.0), 24.0));
                if (size >= 6.0f) {
                    const ScreenRect grown = canvas.grown(2 * size);
                    if (grown.contains(tl))
                        painter.text(tl, Anchor::LeftBottom, Font::Proportional, size, inst.name, {255, 255, 255, 255});
                    const Pos tr{br.x, tl.y};
                    if (grown.contains(tr))
                        painter.text(tr, Anchor::RightBottom, Font::Proportional, size, m->name, {200, 200, 200, 255});
                }
                // The instance's offset gets a yellow dot when on the canvas.
                const Pos o = viewport.world_to_screen(inst.transform.offset);
                const float r = float(4 * zc);
                if (canvas.grown(r).contains(o)) painter.circle_filled(o, r, {255, 255, 0, 255});
            }
            // A flattened copy carries no keep-out of its own; the library cell's covers the
            // same tree in the same coordinates.
            const Cell* boxed = (flat_cell && flat_cell->cell_boundary.bbox.is_non_empty()) ? &*flat_cell : cell;
            const AABB box = drc_bounded_aabb(*boxed, tech.rules());
            if (!box.is_empty() && box.overlaps(vis)) {
                const Pos tl = viewport.world_to_screen(double(box.min.x), double(box.max.y));
                const Pos br = viewport.world_to_screen(double(box.max.x), double(box.min.y));
                painter.rect_outline({tl, br}, 2.5f, {255, 255, 255, 255});
                const Pos o = viewport.world_to_screen(0.0, 0.0);
                if (canvas.grown(50).contains(o)) painter.circle_filled(o, float(4 * zc), {255, 255, 255, 255});
                // Cell name 4% of box height clamped to 12..48 points; black copies one point off
                // in four directions under the white text outline it.
                const float size = float(std::min(std::max(0.04 * (double(box.max.y) - box.min.y) * viewport.zoom, 12.0), 48.0));
                const Pos q{tl.x + 4, tl.y - 2};
                if (canvas.grown(2 * size).contains(q)) {
                    for (Pos d : {Pos{-1, 0}, Pos{1, 0}, Pos{0, -1}, Pos{0, 1}})
                        painter.text({q.x + d.x, q.y + d.y}, Anchor::LeftBottom, Font::Proportional, size, cell->name,
                                     {0, 0, 0, 255});
                    painter.text(q, Anchor::LeftBottom, Font::Proportional, size, cell->name, {255, 255, 255, 255});
                }
            }
        }
    }

    if (hover_snap) {
        const Pos h = viewport.world_to_screen(*hover_snap);
        painter.rect_outline({{h.x - 6, h.y - 6}, {h.x + 6, h.y + 6}}, 1.5f, {120, 220, 255, 255});
    }
    if (ruler_start && ruler_end) {
        const Color rc{255, 240, 80, 255};
        const Pos S = viewport.world_to_screen(*ruler_start), E = viewport.world_to_screen(*ruler_end);
        painter.line(S, E, 1.5f, rc);
        painter.circle_filled(S, 4, rc);
        painter.circle_filled(E, 4, rc);
        painter.text({(S.x + E.x) / 2 + 10, (S.y + E.y) / 2 - 10}, Anchor::LeftBottom, Font::Monospace, 13,
                     ruler_text(*ruler_start, *ruler_end, tech.dbu_per_um), rc);
    }
    if (pointer) {
        const Vertex w = viewport.screen_to_world(*pointer);
        const float dbu = float(tech.dbu_per_um);
        char buf[96];
        // DBU divided by dbu_per_um gives micrometres: 12345 DBU at 1000 per µm shows 12.345.
        std::snprintf(buf, sizeof buf, "X: %.3f µm\nY: %.3f µm", double(float(w.x) / dbu), double(float(w.y) / dbu));
        painter.text({canvas.min.x + 10, canvas.max.y - 30}, Anchor::LeftBottom, Font::Monospace, 14, buf,
                     {255, 255, 255, 255});
    }
    char ft[64];
    std::snprintf(ft, sizeof ft, "Frame Time: %.2f ms", double(frame_time_ms));
    // Frame time sits at the canvas's bottom-right corner.
    painter.text({canvas.max.x - 10, canvas.max.y - 10}, Anchor::RightBottom, Font::Monospace, 12, ft, {0, 255, 0, 255});
    (void)zoom32;
}

}  // namespace zor_gui::viewer
