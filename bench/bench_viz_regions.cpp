// Grouping flat ring lists into regions and growing them, on layers with many holes: one plate
// with n x n slots, and an n x n mesh of separate frames (each an outer ring with one hole).
// Times should grow about linearly with the number of rings. Run by bench/bench_viz_config.py.

#include <chrono>
#include <cstdio>
#include <vector>

#include "derive/regions.hpp"

using zor_core::geo::PolygonF64;
using zor_core::geo::Vector2;

namespace {

PolygonF64 rect(double x0, double y0, double x1, double y1, bool ccw) {
    std::vector<Vector2> r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) r = {r[3], r[2], r[1], r[0]};
    return PolygonF64(std::move(r));
}

template <class F>
double ms(F&& f) {
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        const auto t = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    return best;
}

volatile size_t sink = 0;

}  // namespace

int main() {
    std::printf("%-8s %8s %14s %14s %14s %14s\n", "n", "rings", "slots group", "slots grow", "mesh group", "mesh grow");
    for (int n : {25, 50, 100, 200}) {
        std::vector<PolygonF64> slots{rect(0, 0, 3 * n + 1, 3 * n + 1, true)};
        std::vector<PolygonF64> mesh;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                slots.push_back(rect(3 * i + 1, 3 * j + 1, 3 * i + 3, 3 * j + 3, false));
                mesh.push_back(rect(4 * i, 4 * j, 4 * i + 3, 4 * j + 3, true));
                mesh.push_back(rect(4 * i + 1, 4 * j + 1, 4 * i + 2, 4 * j + 2, false));
            }
        }
        const double sg = ms([&] { sink = sink + zor_viz::derive::group_regions(slots).size(); });
        const double sw = ms([&] { sink = sink + zor_viz::derive::grow(slots, 0.1, "slots")->size(); });
        const double mg = ms([&] { sink = sink + zor_viz::derive::group_regions(mesh).size(); });
        const double mw = ms([&] { sink = sink + zor_viz::derive::grow(mesh, 0.1, "mesh")->size(); });
        std::printf("%-8d %8zu %11.2f ms %11.2f ms %11.2f ms %11.2f ms\n", n, slots.size(), sg, sw, mg, mw);
    }
    return 0;
}
