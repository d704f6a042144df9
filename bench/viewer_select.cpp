// The cost of selecting a large cell in the viewer: the time `set_selected_cell` takes, the first
// whole-layout paint after it (through a painter that draws nothing), and the resident memory
// before and at the peak. Run once per mode, in a process of its own, so that the peak belongs to
// that selection alone (bench_viewer.py does that).
//
//   zor_gui_viewer_select_bench N [plain|drc|halos|all|ticked|tick] [SIDE PITCH]
//
// The cell is a grid of N METAL1 squares of SIDE DBU at PITCH (500 and 1000 by default; legal
// under the demonstration rules) beside a small root cell that the viewer shows first; the mode
// says which of the DRC and halo switches stay on ("all" both, as a new window has them; "ticked"
// both, and METAL1's own halo box ticked before). "tick" selects with both on and then ticks
// METAL1's halo box, as a user does: the time and memory of the tick, then the time of a frame
// with about 25 squares in view and of one with the whole grid in view.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "zor_core/library/library.hpp"
#include "zor_gui/viewer/viewer.hpp"

using namespace zor_gui::viewer;

namespace {

class NullPainter final : public Painter {
public:
    size_t calls = 0;
    void line(Pos, Pos, float, Color) override { ++calls; }
    void polyline(std::span<const Pos>, float, Color) override { ++calls; }
    void rect_outline(ScreenRect, float, Color) override { ++calls; }
    void rect_filled(ScreenRect, float, Color) override { ++calls; }
    void convex_filled(std::span<const Pos>, Color) override { ++calls; }
    void mesh(std::span<const Pos>, Color) override { ++calls; }
    void circle_filled(Pos, float, Color) override { ++calls; }
    void text(Pos, Anchor, Font, float, std::string_view, Color) override { ++calls; }
};

// VmRSS and VmHWM of this process, in MB.
std::pair<double, double> memory_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    double rss = 0, hwm = 0;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024.0;
    }
    return {rss, hwm};
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 99856;
    const std::string mode = argc > 2 ? argv[2] : "all";
    const int32_t sq = argc > 3 ? int32_t(std::atoi(argv[3])) : 500;
    const int32_t pitch = argc > 4 ? int32_t(std::atoi(argv[4])) : 1000;
    using zor_core::library::Library;
    using zor_core::project::technology::Technology;
    Library lib = Library::with_technology("bench", Technology::default_());
    const LayerId m1{7, 0};
    const auto small = *lib.create_cell("aaa_small");
    (void)lib.add_shape_to_cell_unchecked(small, m1, Shape(zor_core::geo::Rectangle({0, 0}, {500, 500})));
    const auto big = *lib.create_cell("big");
    const auto side = int32_t(std::ceil(std::sqrt(double(n))));
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = int32_t(i % size_t(side)) * pitch, y = int32_t(i / size_t(side)) * pitch;
        (void)lib.add_shape_to_cell_unchecked(big, m1, Shape(zor_core::geo::Rectangle({x, y}, {x + sq, y + sq})));
    }
    Technology tech = *lib.technology;
    LayoutViewer v(Design::new_(std::move(tech), std::move(lib)));
    v.set_selected_cell(small);
    v.canvas_size = {1200.0f, 800.0f};
    const ScreenRect canvas{{0, 0}, {1200, 800}};
    NullPainter warm;
    v.paint_canvas(warm, canvas, std::nullopt);
    const auto [steady, steady_peak] = memory_mb();

    if (mode == "tick") {
        v.set_selected_cell(big);
        v.paint_canvas(warm, canvas, std::nullopt);
        const auto [before, before_peak] = memory_mb();
        const auto t0 = std::chrono::steady_clock::now();
        v.halo_layers[m1] = true;
        v.ensure_drc_computed();
        const double tick_ms = ms_since(t0);
        auto frame_ms = [&](double zoom, double cx, double cy) {
            v.viewport.zoom = zoom;
            v.viewport.pan = {600.0f - float(cx * zoom), 400.0f + float(cy * zoom)};
            NullPainter p;
            const auto t = std::chrono::steady_clock::now();
            v.paint_canvas(p, canvas, std::nullopt);
            return std::pair(ms_since(t), p.calls);
        };
        const double extent = double(side) * pitch;
        frame_ms(1200.0 / (5.0 * pitch), extent / 2, extent / 2);  // first paint, whatever it prepares
        const auto [near_ms, near_calls] = frame_ms(1200.0 / (5.0 * pitch), extent / 2, extent / 2);
        const auto [whole_ms, whole_calls] = frame_ms(780.0 / extent, extent / 2, extent / 2);
        const auto [rss, peak] = memory_mb();
        std::printf("tick   %7zu squares %d/%d  tick %8.1f ms  before %6.0f MB  peak %6.0f MB  after %6.0f MB  "
                    "frame: 25 in view %7.1f ms (%zu calls), all in view %8.1f ms (%zu calls)\n",
                    n, sq, pitch, tick_ms, before, peak, rss, near_ms, near_calls, whole_ms, whole_calls);
        return 0;
    }
    v.show_drc = mode == "drc" || mode == "all" || mode == "ticked";
    v.show_halos = mode == "halos" || mode == "all" || mode == "ticked";
    if (mode == "ticked") v.halo_layers[m1] = true;
    const auto t0 = std::chrono::steady_clock::now();
    v.set_selected_cell(big);
    const double select_ms = ms_since(t0);

    // The whole grid on the canvas, as after zooming out to it.
    const double extent = double(side) * 1000.0;
    v.viewport.zoom = 780.0 / extent;
    v.viewport.pan = {600.0f - float(extent / 2 * v.viewport.zoom), 400.0f + float(extent / 2 * v.viewport.zoom)};
    const auto t1 = std::chrono::steady_clock::now();
    NullPainter p;
    v.paint_canvas(p, canvas, std::nullopt);
    const double paint_ms = ms_since(t1);
    const auto [rss, peak] = memory_mb();
    (void)steady_peak;
    std::printf("%-6s %7zu shapes  select %8.1f ms  paint %7.1f ms  steady %6.0f MB  after %6.0f MB  peak %6.0f MB"
                "  (%zu halo entries, %zu violations)\n",
                mode.c_str(), n, select_ms, paint_ms, steady, rss, peak, v.overlay_cache.size(),
                v.drc_result ? v.drc_result->violations.size() : size_t(0));
    return 0;
}
