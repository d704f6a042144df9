// Driver of bench/bench_drc_distance.py: one spacing check on two many-vertex shapes, timed in the
// core alone (the run_drc around it adds grid and angle checks, and in polygon mode a notch
// closing, which on these outlines take far longer than the distances themselves).
//
//     zor_drc_distance_bench <case> <vertices> <threshold>
//
// Cases (discs of radius 10^6 DBU drawn on the integer grid, so that rounding dents them):
//   apart     two discs side by side 10^5 apart on two layers, the inter-layer check;
//   same      the same two discs on one layer, the polygon-mode same-layer check (union included);
//   nested    a disc in the hole of a frame on another layer, 10^5 from it all round, the
//             inter-layer check: nearly every edge of the disc is nearly as close as the closest;
//   resonator a disc in the hole of a frame 200 from it, the inter-layer check.
// Prints the seconds of the check, the findings and the smallest distance found.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/checks/spacing.hpp"
#include "zor_core/drc/rules.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"

using namespace zor_core;

namespace {

std::vector<geo::Vertex> circle(int n, double r, double cx, bool clockwise = false) {
    std::vector<geo::Vertex> v;
    v.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        const double a = 2 * 3.141592653589793 * k / n * (clockwise ? -1 : 1);
        v.push_back({int32_t(std::lround(cx + r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
    }
    return v;
}

// A frame: the outer circle, then along a slit into the hole and round it clockwise.
geo::Polygon frame(int n, double inner, double outer) {
    std::vector<geo::Vertex> v = circle(n, outer, 0);
    v.push_back(v.front());
    const std::vector<geo::Vertex> hole = circle(n, inner, 0, true);
    v.insert(v.end(), hole.begin(), hole.end());
    v.push_back(hole.front());
    return geo::Polygon(std::move(v));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s apart|same|nested|resonator <vertices> <threshold>\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const int n = std::atoi(argv[2]);
    const uint32_t threshold = uint32_t(std::strtoul(argv[3], nullptr, 10));
    const double r = 1e6;
    const library::LayerId a{1, 0}, b{kind == "same" ? uint16_t(1) : uint16_t(2), 0};
    library::Cell cell("bench");
    if (kind == "apart" || kind == "same") {
        cell.add_shape_unchecked(a, geo::Shape(geo::Polygon(circle(n, r, 0))));
        cell.add_shape_unchecked(b, geo::Shape(geo::Polygon(circle(n, r, 2 * r + 1e5))));
    } else {
        const double gap = kind == "nested" ? 1e5 : 200;
        cell.add_shape_unchecked(a, geo::Shape(geo::Polygon(circle(n, r, 0))));
        cell.add_shape_unchecked(b, geo::Shape(frame(n, r + gap, r + gap + 1000)));
    }
    project::technology::Technology tech;
    const auto scope = kind == "same" ? drc::rules::RuleScope::intra(a) : drc::rules::RuleScope::inter(a, b);
    const auto rule = *drc::rules::DRCRule::create("S", drc::rules::RuleKind::min_spacing(threshold), scope,
                                                   drc::rules::Severity::Error);
    drc::checks::shared::LayerSelection sel(cell);
    sel.polygon_f64s(1);  // the shapes as float polygons, outside the clock
    sel.polygon_f64s(2);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<drc::violation::Violation> found =
        kind == "same" ? drc::checks::spacing::check_min_spacing(sel, tech, a, rule, threshold)
                       : drc::checks::spacing::check_min_spacing_cross(sel, tech, a, b, rule, threshold);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double closest = INFINITY;
    for (const auto& v : found) closest = std::min(closest, v.actual);
    std::printf("%.3f %zu %.3f\n", seconds, found.size(), closest);
    return 0;
}
