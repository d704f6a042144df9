// The bound on the work of the union that cleans an outline (CrossingBound), and the record of it.
#include "geo/offset_outline.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace zor_core::geo::offset::detail {

OutlineWork& work_of_thread() {
    thread_local OutlineWork w;
    return w;
}

void note_loops(size_t loops) {
    OutlineWork& w = work_of_thread();
    w.most_loops_in_one_union = std::max(w.most_loops_in_one_union, loops);
}

// The thread's bound on the crossings of one union (see CrossingBound).
struct Bound {
    uint64_t most = UINT64_MAX;
    uint64_t spent = 0;
    bool exceeded = false;
};
Bound& bound_of_thread() {
    thread_local Bound b;
    return b;
}

// Crossings the scan line meets in one beam are taken by height, and each one whose two edges are
// not yet neighbours sends the engine along the rest of the beam's list for one that is: up to m^2
// steps for m crossings in a beam. Where thousands of loops of a huge offset meet far from any
// vertex, hundreds of thousands of crossings share one beam, and their rounded heights tie, so the
// list can be walked nearly whole for each: some 10^11 steps, though the scan line itself took
// only a few million. One of those steps costs about a 256th of a scan line step.
constexpr double kOrderingStepsPerStep = 256.0;
// A beam of fewer edges orders its at most 120 crossings in a few dozen steps, a cost linear in
// the beams like the scan line's own, which is not counted.
constexpr size_t kFewEdges = 16;

// The ordering steps of the union of `paths` beyond `allowance` scan line steps' worth, or a value
// above `most` once they pass it. Per beam, the crossings are counted up to their rounding: the
// pairs of its edges whose order along the scan line differs at its top and bottom. The edges are
// kept in their order along the scan line and moved into the next one by insertion, so a beam
// costs its edges and its crossings, and the count stops once the bound is passed.
uint64_t ordering_steps(std::span<const cl::Path* const> paths, uint64_t allowance, uint64_t most,
                        const std::vector<cl::cInt>& ys, const std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    struct Edge {
        double x0, y0, slope;
        size_t lo, hi;  // its first beam, and the one above its last
        double at(double y) const { return x0 + slope * (y - y0); }
    };
    std::vector<Edge> edges;
    size_t at = 0;
    for (const cl::Path* c : paths) {
        const size_t n = c->size();
        for (size_t i = 0; i < n; ++i) {
            cl::IntPoint a = (*c)[i], b = (*c)[(i + 1) % n];
            const auto [lo, hi] = spans[at++];
            if (a.Y == b.Y) continue;
            if (a.Y > b.Y) std::swap(a, b);
            edges.push_back({double(a.X), double(a.Y), (double(b.X) - double(a.X)) / (double(b.Y) - double(a.Y)), lo, hi});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.lo < q.lo; });
    const double budget = double(allowance) + double(most);
    struct Place {
        double x;
        uint32_t edge;
    };
    std::vector<Place> live, kept, opening;
    double spent = 0;
    size_t next = 0;
    for (size_t k = 0; k + 1 < ys.size() && spent <= budget; ++k) {
        const double bottom = double(ys[k]), top = double(ys[k + 1]);
        // The edges still open, in their order at the bottom, and those opening there, merged.
        opening.clear();
        for (; next < edges.size() && edges[next].lo == k; ++next) opening.push_back({edges[next].at(top), uint32_t(next)});
        std::sort(opening.begin(), opening.end(), [&](const Place& p, const Place& q) {
            const double xp = edges[p.edge].x0, xq = edges[q.edge].x0;
            return xp < xq || (xp == xq && p.x < q.x);
        });
        kept.clear();
        size_t o = 0;
        for (const Place& p : live) {
            if (edges[p.edge].hi <= k) continue;
            const double x = edges[p.edge].at(bottom);
            while (o < opening.size() && edges[opening[o].edge].x0 < x) kept.push_back(opening[o++]);
            kept.push_back({edges[p.edge].at(top), p.edge});
        }
        while (o < opening.size()) kept.push_back(opening[o++]);
        live.swap(kept);
        // Into their order at the top, counting the pairs that cross.
        double crossings = 0;
        const double most_crossings = std::sqrt((budget - spent) * kOrderingStepsPerStep) + 1.0;
        for (size_t i = 1; i < live.size() && crossings <= most_crossings; ++i) {
            const Place p = live[i];
            size_t j = i;
            while (j > 0 && p.x < live[j - 1].x) {
                live[j] = live[j - 1];
                --j;
            }
            live[j] = p;
            crossings += double(i - j);
        }
        if (live.size() >= kFewEdges) spent += crossings * crossings / kOrderingStepsPerStep;
    }
    if (spent <= double(allowance)) return 0;
    const double beyond = spent - double(allowance);
    return beyond > double(most) ? most + 1 : uint64_t(beyond);
}

// The union's work in scan line steps beyond `allowance`, or a value above `most` once it passes
// that. Its scan line visits, between each two successive vertex heights, every edge spanning
// them: a contour whose thousands of corner loops reach across the whole outline keeps all of them
// in every one of its thousands of beams. And it orders the crossings of each beam.
uint64_t scan_work(std::span<const cl::Path* const> paths, uint64_t allowance, uint64_t most, Scratch& scratch) {
    std::vector<cl::cInt>& ys = scratch.scan_ys;
    ys.clear();
    for (const cl::Path* c : paths)
        for (const cl::IntPoint& p : *c) ys.push_back(p.Y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // The edges that open and close in each beam, to bound its crossings by the pairs of its edges.
    std::vector<uint64_t>& opened = scratch.scan_opened;
    opened.assign(ys.size() + 1, 0);
    std::vector<std::pair<uint32_t, uint32_t>>& spans = scratch.scan_spans;
    spans.clear();
    uint64_t steps = 0;
    for (const cl::Path* c : paths) {
        const size_t n = c->size();
        for (size_t i = 0; i < n; ++i) {
            const cl::cInt a = (*c)[i].Y, b = (*c)[(i + 1) % n].Y;
            const auto lo = std::lower_bound(ys.begin(), ys.end(), std::min(a, b));
            const auto hi = std::lower_bound(lo, ys.end(), std::max(a, b));
            steps += uint64_t(hi - lo) + 1;
            if (steps > most + allowance) return steps - allowance;
            spans.emplace_back(uint32_t(lo - ys.begin()), uint32_t(hi - ys.begin()));
            ++opened[spans.back().first];
            --opened[spans.back().second];  // wraps, and wraps back in the running sum
        }
    }
    const uint64_t beyond = steps > allowance ? steps - allowance : 0;
    // Every beam's crossings are at most the pairs of its edges: where even that stays within the
    // allowance, nothing need be counted.
    double worst = 0;
    uint64_t active = 0;
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        active += opened[k];
        if (active < kFewEdges) continue;
        const double pairs = double(active) * double(active - (active > 0)) / 2.0;
        worst += pairs * pairs / kOrderingStepsPerStep;
    }
    if (worst <= double(allowance)) return beyond;
    return beyond + ordering_steps(paths, allowance, most - beyond, ys, spans);
}

// Steps per edge that any outline may take without counting against the bound.
constexpr uint64_t kLinearSteps = 8;

// Whether the union of `paths` stays within the thread's bound; past it the bound records so and
// the outline is left undrawn.
bool within_bound(std::span<const cl::Path* const> paths, Scratch& scratch) {
    Bound& b = bound_of_thread();
    if (b.most == UINT64_MAX) return true;
    if (b.exceeded) return false;
    // A union visiting each edge at a few heights costs about what drawing the outline did; what
    // lies beyond that is the folding the bound is about.
    uint64_t edges = 0;
    for (const cl::Path* p : paths) edges += p->size();
    const uint64_t linear = kLinearSteps * edges;
    b.spent += scan_work(paths, linear, b.most - b.spent, scratch);
    if (b.spent <= b.most) return true;
    b.exceeded = true;
    return false;
}
bool within_bound(const cl::Path& contour, Scratch& scratch) {
    const cl::Path* one = &contour;
    return within_bound(std::span<const cl::Path* const>(&one, 1), scratch);
}

}  // namespace zor_core::geo::offset::detail

namespace zor_core::geo::offset {

using namespace detail;

OutlineWork& outline_work() { return work_of_thread(); }

CrossingBound::CrossingBound(uint64_t most) noexcept {
    Bound& b = bound_of_thread();
    previous_most_ = b.most;
    previous_spent_ = b.spent;
    previous_exceeded_ = b.exceeded;
    b.most = most;
    b.spent = 0;
    b.exceeded = false;
}

CrossingBound::~CrossingBound() {
    Bound& b = bound_of_thread();
    b.most = previous_most_;
    b.spent = previous_spent_ + b.spent;
    b.exceeded = previous_exceeded_ || b.exceeded;
}

bool CrossingBound::exceeded() const noexcept { return bound_of_thread().exceeded; }

bool CrossingBound::open() noexcept { return bound_of_thread().most != UINT64_MAX; }

}  // namespace zor_core::geo::offset
