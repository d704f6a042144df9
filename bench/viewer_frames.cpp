// Frame times of the viewer window while panning and zooming over flat designs of many shapes,
// and the time to build the render cache. Run under an X server (bench_viewer.py starts one).
//
//   zor_gui_viewer_bench N [frames]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zor_core/library/library.hpp"
#include "zor_gui/viewer/window.hpp"

using namespace zor_gui::viewer;

namespace {

Design grid_design(size_t n) {
    zor_core::library::Library lib("bench");
    auto id = *lib.create_cell("top");
    auto* cell = lib.get_cell_mut(id);
    const auto side = int32_t(std::ceil(std::sqrt(double(n))));
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = int32_t(i % size_t(side)) * 100, y = int32_t(i / size_t(side)) * 100;
        cell->add_shape_unchecked({uint16_t(1 + i % 4), 0},
                                  Shape(zor_core::geo::Rectangle({x, y}, {x + 80, y + 80 - int32_t(i % 3) * 10})));
    }
    return Design::new_(zor_core::project::technology::Technology(), std::move(lib));
}

struct Phase {
    const char* name;
    std::vector<float> ms;
};

void report(const Phase& p) {
    std::vector<float> v = p.ms;
    std::sort(v.begin(), v.end());
    const float median = v.empty() ? 0 : v[v.size() / 2];
    const float worst = v.empty() ? 0 : v.back();
    std::printf("  %-22s median %7.2f ms  worst %7.2f ms  (%zu frames)\n", p.name, double(median), double(worst), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 10000;
    const int per_phase = argc > 2 ? std::atoi(argv[2]) : 120;
    Design d = grid_design(n);
    const double extent = std::ceil(std::sqrt(double(n))) * 100.0;

    std::vector<Phase> phases{{"pan zoomed in", {}}, {"zoom in and out", {}}, {"pan whole layout", {}}};
    double build_ms = 0, cache_ms = 0;
    WindowOptions opt;
    opt.title = "viewer bench";
    opt.driver = [&](LayoutViewer& v, int frame, float last_ms) {
        const int phase = frame / per_phase, k = frame % per_phase;
        // The first frames of each phase warm up; their times are not counted.
        if (frame > 0 && k > 2 && (frame - 1) / per_phase < int(phases.size())) phases[size_t((frame - 1) / per_phase)].ms.push_back(last_ms);
        if (phase >= int(phases.size())) return false;
        if (k == 0) {
            v.viewport.zoom = phase == 2 ? std::min(v.canvas_size.x, v.canvas_size.y) / extent : 2.0;
            v.viewport.pan = {v.canvas_size.x / 2 - float(extent / 2 * v.viewport.zoom),
                              v.canvas_size.y / 2 + float(extent / 2 * v.viewport.zoom)};
        }
        if (phase == 0 || phase == 2) {
            v.viewport.pan.x += 7;
            v.viewport.pan.y -= 3;
        } else {
            v.viewport.zoom_at({v.canvas_size.x / 2, v.canvas_size.y / 2}, (k / 20) % 2 ? -1.5f : 1.5f);
        }
        return true;
    };
    auto r = run_window(
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            auto v = std::make_unique<LayoutViewer>(std::move(d));
            build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            const auto t1 = std::chrono::steady_clock::now();
            v->rebuild_render_cache();
            cache_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
            return v;
        },
        opt);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 2;
    }
    std::printf("%zu shapes: selection (styles, render cache, index, DRC when <= 100k) %.1f ms; render cache + index alone %.1f ms\n",
                n, build_ms, cache_ms);
    for (const auto& p : phases) report(p);
    return 0;
}
