// Canvas input on the state record: click selection, snapping, the ruler and zoom-to-violation.
// Every search goes through the spatial index and then keeps the render cache's order rules.

#include <algorithm>
#include <cmath>

#include "zor_core/numeric.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

using zor_core::numeric::round_to_i32;

bool tolerant_contains(const std::vector<Vertex>& ring, Vertex w) {
    const size_t n = ring.size();
    int64_t winding = 0;
    for (size_t i = 0; i < n; ++i) {
        const double ax = double(ring[i].x) - w.x, ay = double(ring[i].y) - w.y;
        const double bx = double(ring[(i + 1) % n].x) - w.x, by = double(ring[(i + 1) % n].y) - w.y;
        if (std::abs(ay) <= 0.5 && std::abs(by) <= 0.5) {
            if (std::min(ax, bx) - 0.5 <= 0 && 0 <= std::max(ax, bx) + 0.5) return true;
            continue;
        }
        if (ay * by > 0) continue;
        const double dx = bx - ax, dy = by - ay;
        const double c = ay * dx - ax * dy;
        if (std::abs(c) <= (std::abs(dx) + std::abs(dy)) * 0.5 + 0.25) return true;
        const int weight = ay * by < 0 ? 2 : 1;
        if (dy > 0 && c > 0) winding += weight;
        else if (dy <= 0 && c < 0) winding -= weight;
    }
    return winding != 0;
}

std::optional<size_t> LayoutViewer::hit_test(Vertex w) const {
    std::optional<size_t> best;
    __int128 best_area = 0;
    for (uint32_t i : index.query(AABB{w, w})) {
        const Shape& s = render_cache[i].second;
        const AABB& b = s.aabb();
        if (w.x < b.min.x || w.x > b.max.x || w.y < b.min.y || w.y > b.max.y) continue;
        if (const Polygon* p = s.as_polygon(); p && !tolerant_contains(p->vertices(), w)) continue;
        const __int128 area = __int128(int64_t(b.max.x) - b.min.x) * (int64_t(b.max.y) - b.min.y);
        if (!best || area < best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

void LayoutViewer::click_select(Pos p) {
    const auto hit = hit_test(viewport.screen_to_world(p));
    if (hit && selected_shape == hit) selected_shape.reset();
    else selected_shape = hit;
}

namespace {
// The world box a screen radius around p covers, padded by one DBU against rounding.
AABB screen_disc_box(const Viewport& vp, Pos p, float radius) {
    const Vertex a = vp.screen_to_world({p.x - radius, p.y + radius});
    const Vertex b = vp.screen_to_world({p.x + radius, p.y - radius});
    auto dec = [](int32_t v) { return v == zor_core::numeric::I32_MIN ? v : v - 1; };
    auto inc = [](int32_t v) { return v == zor_core::numeric::I32_MAX ? v : v + 1; };
    return {{dec(std::min(a.x, b.x)), dec(std::min(a.y, b.y))}, {inc(std::max(a.x, b.x)), inc(std::max(a.y, b.y))}};
}

template <class F>
void for_each_candidate_point(const Shape& s, F f) {
    if (const Polygon* p = s.as_polygon()) {
        for (Vertex v : p->vertices()) f(v);
    } else if (const auto* path = s.as_path()) {
        for (Vertex v : path->vertices()) f(v);
    } else if (const auto* r = s.as_rectangle()) {
        const Vertex ll = r->lower_left, ur = r->upper_right;
        f(ll);
        f(Vertex{ur.x, ll.y});
        f(ur);
        f(Vertex{ll.x, ur.y});
    }
}

template <class F>
void for_each_segment(const Shape& s, F f) {
    if (const Polygon* p = s.as_polygon()) {
        const auto& v = p->vertices();
        for (size_t i = 0; i < v.size(); ++i) f(v[i], v[(i + 1) % v.size()]);
    } else if (const auto* path = s.as_path()) {
        const auto& v = path->vertices();
        for (size_t i = 0; i + 1 < v.size(); ++i) f(v[i], v[i + 1]);
    } else if (const auto* r = s.as_rectangle()) {
        const Vertex ll = r->lower_left, ur = r->upper_right;
        const Vertex c[4] = {ll, {ur.x, ll.y}, ur, {ll.x, ur.y}};
        for (int i = 0; i < 4; ++i) f(c[i], c[(i + 1) % 4]);
    }
}
}  // namespace

std::optional<Vertex> LayoutViewer::snap_to_shape_vertex(Pos p) const {
    std::optional<Vertex> best;
    float best_d = 0;
    for (uint32_t i : index.query(screen_disc_box(viewport, p, 10.0f))) {
        for_each_candidate_point(render_cache[i].second, [&](Vertex v) {
            const Pos s = viewport.world_to_screen(v);
            const float d = std::hypot(s.x - p.x, s.y - p.y);
            if (d <= 10.0f && (!best || d < best_d)) {
                best = v;
                best_d = d;
            }
        });
    }
    return best;
}

std::optional<Vertex> LayoutViewer::snap_to_shape_edge(Pos p) const {
    std::optional<Vertex> best;
    float best_d = 0;
    for (uint32_t i : index.query(screen_disc_box(viewport, p, 14.0f))) {
        for_each_segment(render_cache[i].second, [&](Vertex a, Vertex b) {
            const Pos A = viewport.world_to_screen(a), B = viewport.world_to_screen(b);
            const float dx = B.x - A.x, dy = B.y - A.y;
            const float dd = dx * dx + dy * dy;
            if (dd < 0.0001f) return;
            const float t = std::clamp(((p.x - A.x) * dx + (p.y - A.y) * dy) / dd, 0.0f, 1.0f);
            const float cx = A.x + t * dx, cy = A.y + t * dy;
            const float dist = std::hypot(cx - p.x, cy - p.y);
            if (dist <= 14.0f && (!best || dist < best_d)) {
                const double td = t;
                best = Vertex{round_to_i32(a.x + (double(b.x) - a.x) * td), round_to_i32(a.y + (double(b.y) - a.y) * td)};
                best_d = dist;
            }
        });
    }
    return best;
}

std::optional<Vertex> LayoutViewer::snapped_point(Pos p) const {
    if (auto v = snap_to_shape_vertex(p)) return v;
    return snap_to_shape_edge(p);
}

void LayoutViewer::ruler_drag_start(Pos p, bool shift) {
    Vertex q = viewport.screen_to_world(p);
    if (!shift)
        if (auto s = snapped_point(p)) q = *s;
    ruler_start = q;
    ruler_end = q;
}

void LayoutViewer::ruler_drag(Pos p, bool shift) {
    Vertex q = viewport.screen_to_world(p);
    if (!shift) {
        if (auto s = snapped_point(p)) {
            q = *s;
        } else if (ruler_start) {
            const Vertex s0 = *ruler_start;
            const int64_t dx = std::abs(int64_t(q.x) - s0.x), dy = std::abs(int64_t(q.y) - s0.y);
            if (dx >= dy) q.y = s0.y;
            else q.x = s0.x;
        }
    }
    ruler_end = q;
}

void LayoutViewer::hover(std::optional<Pos> p, bool shift, bool primary_drag, ScreenRect canvas) {
    if (shift || primary_drag || !p || !canvas.contains(*p)) {
        hover_snap.reset();
        return;
    }
    hover_snap = snapped_point(*p);
}

void LayoutViewer::zoom_to_violation(size_t index_) {
    selected_violation = index_;
    if (!drc_result || index_ >= drc_result->violations.size()) return;
    const auto& g = drc_result->violations[index_].location.geometry;
    double cx = 0, cy = 0, extent = 500;
    if (const auto* pt = g.as_point()) {
        cx = pt->x;
        cy = pt->y;
    } else if (const auto* l = g.as_line()) {
        cx = (double(l->x1) + l->x2) / 2;
        cy = (double(l->y1) + l->y2) / 2;
        extent = std::max(std::max(std::abs(double(l->x2) - l->x1), std::abs(double(l->y2) - l->y1)), 200.0);
    } else if (const auto* a = g.as_area()) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const auto& v : a->polygon.vertices()) {
            if (!std::isnan(v.x)) x0 = std::min(x0, v.x), x1 = std::max(x1, v.x);
            if (!std::isnan(v.y)) y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
        }
        // An area without usable vertices has no centre: the view stays.
        if (!(x0 <= x1 && y0 <= y1)) return;
        cx = (x0 + x1) / 2;
        cy = (y0 + y1) / 2;
        extent = std::max(std::max(x1 - x0, y1 - y0), 200.0);
    }
    const double z = std::min(viewport::kMaxZoom,
                              std::max(viewport::kMinZoom, 0.6 * std::min(double(canvas_size.x), double(canvas_size.y)) / extent));
    viewport.zoom = z;
    viewport.pan = {float(canvas_size.x / 2.0 - cx * z), float(canvas_size.y / 2.0 + cy * z)};
}

}  // namespace zor_gui::viewer
