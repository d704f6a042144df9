#include "zor_gui/viewport.hpp"

#include <algorithm>
#include <cmath>

#include "zor_core/numeric.hpp"

namespace zor_gui::viewer::viewport {

using zor_core::numeric::saturate_to_i32;

Pos Viewport::world_to_screen(double x, double y) const {
    return {float(std::fma(x, zoom, double(pan.x))), float(std::fma(-y, zoom, double(pan.y)))};
}

Vertex Viewport::screen_to_world(Pos p) const {
    const float dx = p.x - pan.x;
    const float dy = pan.y - p.y;
    return {saturate_to_i32(double(dx) / zoom), saturate_to_i32(double(dy) / zoom)};
}

void Viewport::zoom_at(Pos p, float notches) {
    // One factor per notch, compounded: notches that arrive within one frame zoom as far as the
    // same notches one frame apart, and as many in as out come back to the same view.
    const double factor = std::pow(kNotchFactor, double(notches));
    const double nz = std::min(kMaxZoom, std::max(kMinZoom, zoom * factor));
    if (!std::isfinite(nz)) return;
    const float z32 = float(zoom), nz32 = float(nz);
    pan.x = p.x - (p.x - pan.x) / z32 * nz32;
    pan.y = p.y - (p.y - pan.y) / z32 * nz32;
    zoom = nz;
}

GridStep grid_step(double zoom, double dbu_per_um) {
    GridStep g;
    const double ppu = dbu_per_um * zoom;
    // A zero or non-finite scale would never reach 50 points.
    for (int i = 0; g.step_um * ppu < 50.0 && i < 40; ++i) g.step_um *= 10.0;
    g.step_dbu = dbu_per_um * g.step_um;
    g.pitch = zoom * g.step_dbu;
    if (g.pitch > 30.0) {
        if (g.step_um >= 1.0) {
            const double t = std::min(std::max(std::trunc(g.step_um), 0.0), 4294967295.0);
            g.label = "Grid: " + std::to_string(uint32_t(t)) + " µm";
        } else {
            g.label = "Grid: " + std::to_string(int64_t(std::round(g.step_um * 1000.0))) + " nm";
        }
    }
    return g;
}

void Viewport::draw_grid(Painter& painter, ScreenRect c, double dbu_per_um) const {
    const GridStep g = grid_step(zoom, dbu_per_um);
    if (!(g.pitch > 0.0) || !std::isfinite(g.pitch)) return;
    const Color minor{40, 40, 40, 255}, axis{80, 80, 80, 255};
    const int64_t i0 = saturate_to_i32(std::floor((c.min.x - pan.x) / g.pitch));
    const int64_t i1 = saturate_to_i32(std::ceil((c.max.x - pan.x) / g.pitch));
    for (int64_t i = i0; i <= i1; ++i) {
        const float x = float(double(i) * g.step_dbu * zoom + pan.x);
        painter.line({x, c.min.y}, {x, c.max.y}, i == 0 ? 2.0f : 1.0f, i == 0 ? axis : minor);
    }
    const int64_t j0 = saturate_to_i32(std::floor((pan.y - c.max.y) / g.pitch));
    const int64_t j1 = saturate_to_i32(std::ceil((pan.y - c.min.y) / g.pitch));
    for (int64_t j = j0; j <= j1; ++j) {
        const float y = float(pan.y - double(j) * g.step_dbu * zoom);
        painter.line({c.min.x, y}, {c.max.x, y}, j == 0 ? 2.0f : 1.0f, j == 0 ? axis : minor);
    }
    if (!g.label.empty())
        painter.text({c.min.x + 10, c.min.y + 10}, Anchor::LeftTop, Font::Monospace, 12, g.label,
                     {255, 255, 255, 255});
}

}  // namespace zor_gui::viewer::viewport
