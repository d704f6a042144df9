// Rendering a generated block: n shapes over five layers, six solids (substrate, diffusion, poly,
// two metals, and an oxide that fills around them), as a cross-section and, up to a size where
// the 3-D face list fits in memory, as an axonometric view with pairwise ordering. Prints each
// stage's time from the profiler's phase table and the face-ordering pair counts. Then the
// painting order alone on a chain of faces that needs a cycle broken at almost every face. Run by
// bench/bench_viz_render.py.
//
//     zor_viz_render_bench n [n ...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sort/topo.hpp"
#include "zor_core/profile.hpp"
#include "zor_viz/config.hpp"
#include "zor_viz/sort.hpp"
#include "zor_viz/zor_viz.hpp"

using zor_core::geo::Rectangle;
using zor_core::geo::Vertex;
using zor_core::library::Cell;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;
namespace profile = zor_core::profile;

namespace {

const char* const kPhases[] = {"viz: derive",        "viz: clip + merge caps", "viz: section + sort",
                               "viz: extrude + project", "viz: cull_and_sort",  "sort: pairwise constraints",
                               "sort: kahn",         "viz: svg emit"};

// Shapes on a square grid with a 3 um pitch, layer after layer in turn, each a little different
// in size so that the layers overlap partly.
Cell block(size_t n) {
    Cell cell{"top"};
    const size_t side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n) / 5.0)));
    for (size_t i = 0; i < n; ++i) {
        const uint16_t layer = static_cast<uint16_t>(1 + i % 5);
        const size_t k = i / 5;
        const int x = static_cast<int>(k % side) * 3000, y = static_cast<int>(k / side) * 3000;
        const int grow = 150 * layer;
        cell.add_shape_unchecked(LayerId{layer, 0}, Rectangle(Vertex{x + 800 - grow, y + 600},
                                                               Vertex{x + 1200 + grow, y + 2400 - grow / 2}));
    }
    return cell;
}

std::string config(bool section, double offset) {
    std::string view = section ? R"("mode":"section","section":{"axis":"y","offset":)" + std::to_string(offset) + "}"
                               : std::string(R"("mode":"axonometric")");
    return R"({"schema_version":1,"view":{)" + view +
           R"(,"azimuth":30,"elevation":30,"scale":20,"z_exaggeration":2,"margin":10},)"
           R"("style":{"materials":{"m":{"fill":"#3b7dd8","stroke":"#1b3d68"},"o":{"fill":"#cfe8f3","stroke":"none"}}},)"
           R"("solid":[)"
           R"({"name":"sub","expr":"DIE","z":["0","1"],"style":"m","label":"substrate"},)"
           R"({"name":"diff","expr":"1:0","z":["0.85","1"],"style":"m","label":"diffusion"},)"
           R"({"name":"poly","expr":"2:0","z":["1.01","1.2"],"style":"m","label":"poly"},)"
           R"({"name":"m1","expr":"3:0","z":["1.45","1.7"],"style":"m","label":"metal 1"},)"
           R"({"name":"m2","expr":"5:0 | 4:0","z":["2","2.35"],"style":"m","label":"metal 2"},)"
           R"({"name":"ox","expr":"DIE","z":["1","2.55"],"style":"o","fill_around":true,"opacity":0.3,"draw_order":-1}]})";
}

void run(const Cell& cell, const Technology& tech, size_t n, bool section) {
    double before[std::size(kPhases)];
    for (size_t i = 0; i < std::size(kPhases); ++i) {
        const auto p = profile::phase(kPhases[i]);
        before[i] = p ? std::chrono::duration<double, std::milli>(p->total).count() : 0.0;
    }
    const auto t = std::chrono::steady_clock::now();
    auto r = zor_viz::render_svg_json(cell, tech, config(section, 1.5));
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (!r) {
        std::printf("  %zu shapes: error %s\n", n, r.error().message().c_str());
        return;
    }
    std::printf("  %-12s %8zu shapes: %9.1f ms total, %zu bytes of SVG\n", section ? "section" : "axonometric", n,
                total, r->svg.size());
    for (size_t i = 0; i < std::size(kPhases); ++i) {
        const auto p = profile::phase(kPhases[i]);
        const double ms = p ? std::chrono::duration<double, std::milli>(p->total).count() - before[i] : 0.0;
        if (ms > 0.0) std::printf("      %-28s %9.1f ms\n", kPhases[i], ms);
    }
    if (!section) {
        const auto s = zor_viz::sort::last_pair_stats();
        std::printf("      pairs: %zu box candidates, %zu overlapping, %zu constraints, %zu cycle breaks\n",
                    s.candidates, s.overlapping, s.constraints, s.cycle_breaks);
        std::printf("      splits: %zu\n", s.splits);
    }
    std::fflush(stdout);
}

// Faces 0 … n - 1 with i painted before i + 1 and i + 2 before i: every face left waits for
// another until the earliest is taken, and what is left stays one group of faces waiting on each
// other, so each of the n - 2 breaks looks at the group again. Median of three runs.
void chain(size_t n) {
    zor_viz::sort::Edges edges;
    for (uint32_t i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
    for (uint32_t i = 0; i + 2 < n; ++i) edges.push_back({i + 2, i});
    std::vector<double> ms;
    size_t breaks = 0;
    for (int run = 0; run < 3; ++run) {
        breaks = 0;
        const auto t = std::chrono::steady_clock::now();
        const auto order = zor_viz::sort::paint_order(n, edges, nullptr, breaks);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        if (order.size() != n) std::printf("  chain %zu: %zu faces painted\n", n, order.size());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-12s %8zu faces:  %9.1f ms, %zu cycle breaks\n", "chain", n, ms[1], breaks);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    profile::set_enabled(true);
    Technology tech;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    for (size_t n : sizes) {
        const Cell cell = block(n);
        run(cell, tech, n, true);
        // Six million 3-D faces and their projections do not fit this machine's share of memory.
        if (n <= 200000) run(cell, tech, n, false);
    }
    for (size_t n : {5000, 10000, 20000}) chain(n);
    return 0;
}
