// Legalization figures for bench/bench_legalize.py: one line per case with the median time of
// legalize_polygon and the counts a Python caller cannot see (quadtree cells examined against the
// walk budget, blocks, blocks left after pruning, repair iterations); then outward mode against
// plain mode on the same shapes.
//
//     zor_legalize_bench [--runs N] [--quick]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "legalize/quadtree.hpp"
#include "legalize/violation_loop.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/legalize/legalize.hpp"
#include "zor_core/profile.hpp"

using namespace zor_core;
using geo::PolygonF64;
using geo::Vector2;
using legalize::LegalizeConfig;

namespace {

std::vector<Vector2> circle(double r, int n, bool ccw) {
    std::vector<Vector2> v;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n * (ccw ? 1 : -1);
        v.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return v;
}

// An annulus as one ring: outer circle, a slit to the inner circle, the inner circle clockwise.
PolygonF64 disc(double r, int n) { return PolygonF64(circle(r, n, true)); }

PolygonF64 annulus(double r, double w, int n) {
    auto outer = circle(r, n, true);
    auto inner = circle(r - w, n, false);
    std::vector<Vector2> ring = outer;
    ring.push_back(outer[0]);
    ring.insert(ring.end(), inner.begin(), inner.end());
    ring.push_back(inner[0]);
    return PolygonF64(std::move(ring));
}

// A waveguide of width w along a smooth S-curve spline (a sum of two sines), `n` vertices in all.
PolygonF64 spline_waveguide(double length, double w, int n) {
    const int m = n / 2;
    std::vector<Vector2> left, right;
    for (int i = 0; i < m; ++i) {
        const double t = double(i) / (m - 1);
        const double x = t * length;
        const double y = 4000 * std::sin(2 * M_PI * t) + 1500 * std::sin(6 * M_PI * t);
        const double dy = 4000 * 2 * M_PI * std::cos(2 * M_PI * t) / length +
                          1500 * 6 * M_PI * std::cos(6 * M_PI * t) / length;
        const double nx = -dy / std::hypot(1.0, dy), ny = 1.0 / std::hypot(1.0, dy);
        left.push_back({x + nx * w / 2, y + ny * w / 2});
        right.push_back({x - nx * w / 2, y - ny * w / 2});
    }
    std::vector<Vector2> ring(right.begin(), right.end());
    ring.insert(ring.end(), left.rbegin(), left.rend());
    return PolygonF64(std::move(ring));
}

// A star of n points (every other one on the outer radius, the rest at scattered inner radii):
// the spikes leave gaps narrower than any notch near their tips, which a notch fill keeps filling.
PolygonF64 star(double r, int n) {
    std::vector<Vector2> v;
    for (int i = 0; i < n; ++i) {
        const double rr = i % 2 == 0 ? r : r * (0.1 + 0.8 * std::fmod(i * 0.618, 1.0));
        const double t = 2 * M_PI * i / n;
        v.push_back({std::round(rr * std::cos(t)), std::round(rr * std::sin(t))});
    }
    return PolygonF64(std::move(v));
}

struct Case {
    std::string name;
    PolygonF64 ideal;
    LegalizeConfig cfg;
};

double median_ms(const PolygonF64& ideal, const LegalizeConfig& cfg, int runs,
                 std::optional<std::vector<geo::Polygon>>& out) {
    std::vector<double> ms;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        out = legalize::legalize_polygon(ideal, cfg).value();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

uint64_t phase_calls(const char* name) {
    auto p = profile::phase(name);
    return p ? p->calls : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (!std::strcmp(argv[i], "--quick")) quick = true;
    }
    LegalizeConfig base = *LegalizeConfig::create(16, 1);
    base.min_width = 200;
    LegalizeConfig notch = base;
    notch.min_notch = 200;

    std::vector<Case> cases;
    cases.push_back({"ring r=10um w=0.5um 1000v", annulus(10000, 500, 1000), base});
    cases.push_back({"ring r=10um + notch fill", annulus(10000, 500, 1000), notch});
    cases.push_back({"spline waveguide 10k v", spline_waveguide(100000, 500, 10000), base});
    cases.push_back({"spline waveguide + notch fill", spline_waveguide(100000, 500, 10000), notch});
    // The repair explodes squares down to the grid by default; a coarser explosion size trades
    // precision near violations for far fewer blocks.
    cases.push_back({"spline waveguide, explode 16", spline_waveguide(100000, 500, 10000), *base.with_min_explode_size(16)});
    cases.push_back({"spline + notch fill, explode 16", spline_waveguide(100000, 500, 10000), *notch.with_min_explode_size(16)});
    // A notch fill on a star settles after a few rounds and alternations that give their input back
    // unchanged; the remaining ones would only repeat them.
    LegalizeConfig star_notch = *LegalizeConfig::create(20, 10);
    star_notch.min_notch = 20;
    cases.push_back({"star 40pt r=4um + notch fill", star(4000, 40), star_notch});
    if (!quick) cases.push_back({"star 40pt r=16um + notch fill", star(16000, 40), star_notch});
    for (double r : {20000.0, 40000.0, 80000.0}) {
        if (quick && r > 20000) break;
        cases.push_back({"ring r=" + std::to_string(int(r / 1000)) + "um 1000v", annulus(r, 500, 1000), base});
    }

    std::printf("%-32s %10s %10s %10s %12s %8s %9s %9s\n", "case", "median ms", "cells", "blocks", "after prune",
                "iters", "polygons", "vertices");
    for (Case& c : cases) {
        // Counts: the pipeline's own steps, then the repair iterations from the profiler's phase
        // table (one scan per iteration).
        const geo::Polygon target(c.ideal.to_vertex_list());
        const geo::pip::PreparedPolygonInt prep(target);
        legalize::quadtree::CellMeter meter;
        auto blocks = legalize::quadtree::quadtree_subdivide(prep, target.aabb(), c.cfg.step_size, meter);
        const size_t n_blocks = blocks.size();
        // Without a width rule nothing is pruned.
        const auto pruned = c.cfg.min_width ? legalize::violation_loop::prune_blocks_for_target_violations(
                                                  std::move(blocks), target, target.aabb(), prep, *c.cfg.min_width, c.cfg)
                                                  .value()
                                            : std::move(blocks);
        std::string iters = "-";
        if (!c.cfg.min_notch) {
            profile::set_enabled(true);
            const uint64_t before = phase_calls("legalize: repair scan");
            (void)legalize::legalize_polygon(c.ideal, c.cfg);
            iters = std::to_string(phase_calls("legalize: repair scan") - before);
            profile::set_enabled(false);
        }
        std::optional<std::vector<geo::Polygon>> out;
        const double ms = median_ms(c.ideal, c.cfg, runs, out);
        size_t verts = 0;
        if (out)
            for (const auto& p : *out) verts += p.size();
        std::printf("%-32s %10.1f %10llu %10zu %12zu %8s %9zu %9zu\n", c.name.c_str(), ms,
                    (unsigned long long)meter.used(), n_blocks, pruned.size(), iters.c_str(),
                    out ? out->size() : size_t(0), verts);
        std::fflush(stdout);
    }

    // Outward mode decides every cell from the polygon's edge grid, as the inward walk does; it
    // should cost about what plain mode costs on the same shape (step 16, grid 1, no width rule).
    struct Pair {
        std::string name;
        PolygonF64 ideal;
    };
    std::vector<Pair> pairs;
    pairs.push_back({"circle r=10um 1000v", disc(10000, 1000)});
    pairs.push_back({"circle r=10um 10000v", disc(10000, 10000)});
    pairs.push_back({"spline waveguide 10k v", spline_waveguide(100000, 500, 10000)});
    const LegalizeConfig plain = *LegalizeConfig::create(16, 1);
    LegalizeConfig outward = plain;
    outward.outward = true;
    std::printf("\n%-32s %10s %11s %14s %9s\n", "outward against plain", "plain ms", "outward ms", "outward/plain",
                "vertices");
    for (const Pair& p : pairs) {
        std::optional<std::vector<geo::Polygon>> a, b;
        const double tp = median_ms(p.ideal, plain, runs, a);
        const double to = median_ms(p.ideal, outward, runs, b);
        size_t verts = 0;
        if (b)
            for (const auto& q : *b) verts += q.size();
        std::printf("%-32s %10.1f %11.1f %14.2f %9zu\n", p.name.c_str(), tp, to, to / tp, verts);
        std::fflush(stdout);
    }
    return 0;
}
