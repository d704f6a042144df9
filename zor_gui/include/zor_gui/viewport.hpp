#pragma once
// The screen mapping of the canvas: zoom in screen points per DBU and the screen position of the
// layout origin. Layout y points up, screen y down.

#include <cstdint>
#include <optional>
#include <string>

#include "zor_core/geo/vertex.hpp"
#include "zor_gui/painter.hpp"

namespace zor_gui::viewer::viewport {

using zor_core::geo::Vertex;

inline constexpr double kMinZoom = 0.0001;
inline constexpr double kMaxZoom = 500.0;
// Zoom factor of one wheel notch toward the layout.
inline constexpr double kNotchFactor = 1.1;

struct Viewport {
    double zoom = 0.1;
    Pos pan{400.0f, 300.0f};

    Pos world_to_screen(double x, double y) const;
    Pos world_to_screen(Vertex v) const { return world_to_screen(double(v.x), double(v.y)); }
    // Truncated toward zero, saturated, NaN to 0.
    Vertex screen_to_world(Pos p) const;
    // Wheel zoom about a screen point, which keeps its world point: kNotchFactor to the power of
    // `notches` (positive toward the layout; fractions from smooth-scrolling devices).
    void zoom_at(Pos p, float notches);
    void draw_grid(Painter& painter, ScreenRect canvas, double dbu_per_um) const;
};

// The grid a zoom gives: pitch in micrometres, screen pitch, and its label ("" when hidden).
struct GridStep {
    double step_um = 0.001;
    double step_dbu = 0;
    double pitch = 0;
    std::string label;
};
GridStep grid_step(double zoom, double dbu_per_um);

}  // namespace zor_gui::viewer::viewport
