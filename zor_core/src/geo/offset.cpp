#include "zor_core/geo/offset.hpp"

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

#include "geo/boolean_engine.hpp"
#include "geo/boolean_rectilinear.hpp"
#include "geo/clipper_bridge.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::offset {
namespace {

namespace cl = ClipperLib;
using boolean_f64::Grid;

using clipper_bridge::outline_failure;

// How far beyond the contour's box an outline may reach, in multiples of the distance.
double reach_factor(OutlineJoin join) {
    if (join.kind != OutlineJoin::Kind::Miter) return 1.5;
    const double s = std::sin(join.angle * 0.5);
    if (!(s > 1e-3)) return 1000.0;
    return std::max(1.0 / s, 1.5);
}

// Every contour of the subtrees under `roots` with at least 3 points, outer before its holes.
template <class Sink>
void walk(const cl::PolyNode& node, Sink& sink) {
    if (node.Contour.size() >= 3) sink(node.Contour);
    for (const cl::PolyNode* c : node.Childs) walk(*c, sink);
}

template <class Sink>
void walk_roots(const cl::PolyNodes* roots, Sink& sink) {
    if (roots)
        for (const cl::PolyNode* n : *roots) walk(*n, sink);
}

std::vector<PolygonF64> unwrap(boolean_f64::FloatResult r) {
    return errors::or_panic(std::move(r)).polygons;
}

std::vector<Vector2> reversed(std::vector<Vector2> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

namespace {

// Working storage of the outline builder, one per thread, so that a long run of small offsets
// allocates little of its own.
struct Scratch {
    // The offsetter's working copies.
    cl::Path src;
    std::vector<cl::DoublePoint> normals;
    cl::Path dest;
    cl::Path frame = cl::Path(4);
    // One union engine, cleared before each use; one that failed or threw is dropped, so that
    // nothing a failed run left behind reaches the next one.
    std::optional<cl::Clipper> engine;
    // The result tree; cleared before each use and after each operation.
    cl::PolyTree tree;
    // An outline whose drawn contour is rectilinear is cleaned by the rectilinear sweep instead;
    // its rings stand here, one node per outer ring with its holes as children.
    std::deque<cl::PolyNode> swept;
    cl::PolyNodes swept_roots;
    // The input path, the duplicate test's keys and one output ring.
    cl::Path path;
    std::vector<uint64_t> keys;
    std::vector<Vector2> ring;
    // Where each source vertex's points start in `dest` (a concave corner's loop draws 3).
    std::vector<size_t> starts;
    // The vertex heights of an outline, while its scan work is counted.
    std::vector<cl::cInt> scan_ys;
    std::vector<uint64_t> scan_opened;
    std::vector<std::pair<uint32_t, uint32_t>> scan_spans;
    // Which loops of a shrink are drawn as chords.
    std::vector<bool> chord;

    // After each operation: the result tree is dropped, and buffers that a very large ring grew
    // are given back, so a thread keeps only what small rings need.
    void trim() {
        tree.Clear();
        swept.clear();
        swept_roots.clear();
        constexpr size_t kKeep = size_t(1) << 14;
        auto shed = [](auto& v) {
            if (v.capacity() > kKeep) std::remove_reference_t<decltype(v)>().swap(v);
        };
        shed(src);
        shed(normals);
        shed(dest);
        shed(path);
        shed(keys);
        shed(ring);
        shed(starts);
        shed(scan_ys);
        shed(scan_opened);
        shed(scan_spans);
    }
};

// Looked up once per operation and passed down: every thread-local access from a shared module
// is a call.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// numeric's saturating floor and ceiling to 32 bits, without the library calls: inside
// the 32-bit range a value truncates exactly through 64 bits and its fractional part is exact.
inline int32_t floor_i32(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    int64_t i = static_cast<int64_t>(v);
    if (double(i) > v) --i;
    return int32_t(i);
}
inline int32_t ceil_i32(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    int64_t i = static_cast<int64_t>(v);
    if (double(i) < v) ++i;
    return int32_t(i);
}
// Onto the grid, halves away from zero. A contour lies within 2^58 cells of the grid's centre
// (see outline_grid); the limits only keep non-finite or absurd input well-defined.
inline cl::cInt round_grid(double v) noexcept {
    constexpr double kLimit = 0x1p61;
    if (std::isnan(v)) return 0;
    if (v <= -kLimit) return -(cl::cInt(1) << 61);
    if (v >= kLimit) return cl::cInt(1) << 61;
    int64_t i = static_cast<int64_t>(v);
    const double frac = v - double(i);
    if (frac >= 0.5) ++i;
    else if (frac <= -0.5) --i;
    return i;
}

inline cl::cInt engine_round(double v) {
    return v < 0 ? static_cast<cl::cInt>(v - 0.5) : static_cast<cl::cInt>(v + 0.5);
}

cl::DoublePoint unit_normal(const cl::IntPoint& a, const cl::IntPoint& b) {
    if (b.X == a.X && b.Y == a.Y) return cl::DoublePoint(0, 0);
    double dx = double(b.X - a.X);
    double dy = double(b.Y - a.Y);
    const double f = 1.0 / std::sqrt(dx * dx + dy * dy);
    dx *= f;
    dy *= f;
    return cl::DoublePoint(dy, -dx);
}

// The engine's orientation test: its shoelace sum, in its order.
bool engine_orientation(const cl::Path& p) {
    const int n = int(p.size());
    if (n < 3) return true;
    double a = 0;
    for (int i = 0, j = n - 1; i < n; ++i) {
        a += (double(p[j].X) + double(p[i].X)) * (double(p[j].Y) - double(p[i].Y));
        j = i;
    }
    return -a * 0.5 >= 0;
}

// A contour drawn with only horizontal and vertical edges (a rectilinear ring with mitred
// corners, grown or shrunk): the rectilinear sweep takes its positive fill in O(n log n), exactly,
// where the engine's scan line keeps every edge of a comb's teeth active at once, inserts each one
// by a linear search and walks them all again for every tooth's new output ring. Fills
// scratch.swept_roots; false (nothing done) for any other contour.
// Small contours stay with the engine, which is quick on them, so that their rings come out
// exactly as they always have (the sweep starts its rings elsewhere).
constexpr size_t kSweptFrom = 512;

bool swept_outline(const cl::Path& dest, Scratch& scratch) {
    boolean_rectilinear::Contour ring;
    ring.reserve(dest.size());
    for (const cl::IntPoint& p : dest) {
        if (p.X < INT32_MIN || p.X > INT32_MAX || p.Y < INT32_MIN || p.Y > INT32_MAX) return false;
        ring.push_back({int32_t(p.X), int32_t(p.Y)});
    }
    if (ring.size() < 4 || !boolean_rectilinear::is_rectilinear(ring)) return false;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vertex& a = ring[i];
        const Vertex& b = ring[(i + 1) % ring.size()];
        if (a.x != b.x && a.y != b.y) return false;  // a slit half: left to the engine
    }
    const std::vector<boolean_rectilinear::Contour> subject{std::move(ring)};
    const auto regions = boolean_rectilinear::run(subject, {}, boolean_rectilinear::Op::SelfUnion,
                                                  boolean_rectilinear::Fill::Positive);
    auto node = [&](const boolean_rectilinear::Contour& c) {
        cl::PolyNode& n = scratch.swept.emplace_back();
        n.Contour.reserve(c.size());
        for (const Vertex& v : c) n.Contour.emplace_back(v.x, v.y);
        return &n;
    };
    for (const auto& region : regions) {
        cl::PolyNode* outer = node(region.outer);
        for (const auto& hole : region.holes) {
            cl::PolyNode* h = node(hole);
            h->Parent = outer;
            outer->Childs.push_back(h);
        }
        scratch.swept_roots.push_back(outer);
    }
    return true;
}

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

// A growth far beyond the contour's own size, whose contour turns back on itself at many corners
// (a disc drawn on the integer grid has thousands of such dents), is cleaned without most of the
// loops' crossings. Each concave corner draws a loop out to the full distance and back, and in
// the union every loop crosses most of the others: some n^2 crossings for the scan line. Yet
// everything within the distance of a ring that winds once is inside the growth (each point there
// lies inside the ring, in the band an edge sweeps, or in a corner's join, and each of those winds
// positively), so a core around the source, all of whose points are that close, is growth however
// the loops wind inside it. Every run of the drawn contour inside the core is replaced by the
// straight chord across the core between where it enters and leaves, which leaves the winding
// outside the core as it was; the growth is the positive fill of what is left, united with the
// core. What lies near the outline is drawn from the same points as before.
constexpr size_t kCoredLoopsFrom = 1024;
constexpr double kCoreMargin = 16.0;
// A shrink's core smaller than this (in grid cells) saves too few crossings to be worth its work.
constexpr double kShrinkCoreFrom = 1024.0;
// A shrink's loops cross only where they reach past one another, so fewer of them are worth a core.
constexpr size_t kCoredShrinkLoopsFrom = 256;

// A regular polygon of many sides around the source's centre: the loops' stretches outside it are
// short, so only loops of neighbouring corners still cross.
constexpr int kCoreSides = 256;
constexpr double kPi = 3.141592653589793;

struct Core {
    double cx = 0, cy = 0, apothem = 0;
    std::array<cl::DoublePoint, kCoreSides> normals{};  // unit normals of its sides

    bool inside(const cl::IntPoint& p) const {
        const double x = double(p.X) - cx, y = double(p.Y) - cy;
        for (const cl::DoublePoint& n : normals)
            if (!(n.X * x + n.Y * y < apothem)) return false;
        return true;
    }
    // Where the segment from `in` (inside) to `out` (outside) leaves the core, on the engine's grid.
    cl::IntPoint crossing(const cl::IntPoint& in, const cl::IntPoint& out) const {
        const double x0 = double(in.X) - cx, y0 = double(in.Y) - cy;
        const double dx = double(out.X) - double(in.X), dy = double(out.Y) - double(in.Y);
        double t = 1.0;
        for (const cl::DoublePoint& n : normals) {
            const double along = n.X * dx + n.Y * dy;
            if (along > 0) t = std::min(t, (apothem - (n.X * x0 + n.Y * y0)) / along);
        }
        t = std::clamp(t, 0.0, 1.0);
        return cl::IntPoint(engine_round(double(in.X) + t * dx), engine_round(double(in.Y) + t * dy));
    }
    void corners(cl::Path& ring) const {
        const double r = apothem / std::cos(kPi / kCoreSides);
        ring.clear();
        for (int i = 0; i < kCoreSides; ++i) {
            const double a = 2.0 * kPi * i / kCoreSides;
            ring.emplace_back(engine_round(cx + r * std::cos(a)), engine_round(cy + r * std::sin(a)));
        }
    }
};

// Whether the counter-clockwise ring covers its area once: a ring that crosses itself into a
// clockwise lobe winds negatively there, and points near that lobe need not be growth. The ring's
// own union has the ring's area only if no part of it winds other than once (short of lobes that
// wind twice and negatively over exactly equal areas).
bool winds_once(const cl::Path& ring, cl::Clipper& clipper) {
    cl::Paths united;
    clipper.Clear();
    // A shrink before leaves the engine set to reverse its rings, which would turn the area over.
    clipper.ReverseSolution(false);
    clipper.AddPath(ring, cl::ptSubject, true);
    const bool ran = clipper.Execute(cl::ctUnion, united, cl::pftNonZero, cl::pftNonZero);
    clipper.Clear();
    if (!ran) return false;
    double area = 0;
    for (const cl::Path& p : united) area += cl::Area(p);
    const double own = cl::Area(ring);
    return own > 0 && std::fabs(area - own) <= 1e-9 * own;
}

// The core for a growth by `delta` of `src`, when the source winds once and fits well inside it.
std::optional<Core> growth_core(const cl::Path& src, double delta, cl::Clipper& clipper) {
    cl::cInt min_x = src[0].X, max_x = min_x, min_y = src[0].Y, max_y = min_y;
    for (const cl::IntPoint& p : src) {
        min_x = std::min(min_x, p.X);
        max_x = std::max(max_x, p.X);
        min_y = std::min(min_y, p.Y);
        max_y = std::max(max_y, p.Y);
    }
    Core k;
    k.cx = 0.5 * (double(min_x) + double(max_x));
    k.cy = 0.5 * (double(min_y) + double(max_y));
    // Every source point lies within rho of the centre, so every point within delta - rho of the
    // centre is within delta of the source; the polygon inscribed in that disc, less a margin for
    // the rounding of the drawn points, is the core.
    const double rho = 0.5 * std::hypot(double(max_x - min_x), double(max_y - min_y));
    k.apothem = (delta - rho - kCoreMargin) * std::cos(kPi / kCoreSides) - kCoreMargin;
    // Worth it only when the source sits inside the core with room to spare.
    if (!(k.apothem > 2.0 * rho + kCoreMargin)) return std::nullopt;
    if (!winds_once(src, clipper)) return std::nullopt;
    for (int i = 0; i < kCoreSides; ++i) {
        const double a = 2.0 * kPi * (i + 0.5) / kCoreSides;
        k.normals[size_t(i)] = {std::cos(a), std::sin(a)};
    }
    return k;
}

// The drawn contour with every run inside the core replaced by the chord between where it enters
// and leaves: the winding outside the core is unchanged.
void outside_core(const cl::Path& dest, const Core& k, cl::Path& kept) {
    kept.clear();
    const size_t n = dest.size();
    for (size_t i = 0; i < n; ++i) {
        const cl::IntPoint& p = dest[i];
        const cl::IntPoint& q = dest[(i + 1) % n];
        const bool p_in = k.inside(p), q_in = k.inside(q);
        if (!p_in && q_in) kept.push_back(k.crossing(q, p));
        if (p_in && !q_in) kept.push_back(k.crossing(p, q));
        if (!q_in) kept.push_back(q);
    }
}

// A growth well past the radius of the concave arcs of a larger ring (round holes joined to its
// outline, round bays) draws from each arc corner a loop across the arc's centre to the full
// distance beyond it, and every loop crosses most of the others there; the source is far too large
// for a core around all of it. Every point within the distance of a ring that winds once is
// growth, so a convex core around an arc's centre all of whose points are that close to one ring
// vertex or another is growth however the loops wind inside it. An arc is a run of loops along the
// ring; its core is a regular polygon around the point nearest (in least squares) to the lines
// along which its loops leave their corners, large enough to hold their far ends but a few, so
// that only the loops' legs reach the union, and those converge on the centre without crossing
// before the core. Each of the core's corners must lie within the distance, less half a side and
// the margins, of a vertex itself within the distance of the centre: along the segment from the
// centre to any point of the core's outline the distance to that vertex never exceeds the larger
// at its two ends. That check alone makes a core sound; the rest only finds one worth having.
constexpr size_t kArcLoopsFrom = 256;  // loops of one run worth a core of their own
constexpr double kCoreWiden = 4.0;     // cells by which an arc's core is united wider than it cuts
constexpr size_t kArcGap = 8;          // corners between two loops of the same run, at most
constexpr double kArcStretch = 16.0;   // how much longer than the median step a step within a run may be

std::optional<Core> arc_core(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts,
                             const std::vector<size_t>& loops, double delta) {
    // Relative to the first corner, so that the sums stay small.
    const double ox = double(src[loops[0]].X), oy = double(src[loops[0]].Y);
    double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
    for (size_t j : loops) {
        const cl::IntPoint &a = dest[starts[j]], &b = dest[starts[j] + 2];
        double ux = 0.5 * (double(a.X) + double(b.X)) - double(src[j].X);
        double uy = 0.5 * (double(a.Y) + double(b.Y)) - double(src[j].Y);
        const double len = std::hypot(ux, uy);
        if (!(len > 0)) continue;
        ux /= len;
        uy /= len;
        const double px = double(src[j].X) - ox, py = double(src[j].Y) - oy;
        const double m11 = 1 - ux * ux, m12 = -ux * uy, m22 = 1 - uy * uy;
        a11 += m11;
        a12 += m12;
        a22 += m22;
        b1 += m11 * px + m12 * py;
        b2 += m12 * px + m22 * py;
    }
    const double count = double(loops.size());
    const double det = a11 * a22 - a12 * a12;
    // Lines nearly parallel (a straight run of dents) meet nowhere in particular.
    if (!(det > 1e-4 * count * count)) return std::nullopt;
    Core k;
    k.cx = std::round(ox + (a22 * b1 - a12 * b2) / det);
    k.cy = std::round(oy + (a11 * b2 - a12 * b1) / det);
    if (!std::isfinite(k.cx) || !std::isfinite(k.cy)) return std::nullopt;
    auto from_centre = [&](const cl::IntPoint& p) { return std::hypot(double(p.X) - k.cx, double(p.Y) - k.cy); };
    // How far from the centre all loops but a few reach with their far ends, and with their
    // corners as well.
    auto reach = [&](bool corners) {
        std::vector<double> far;
        far.reserve(loops.size());
        for (size_t j : loops) {
            double f = std::max(from_centre(dest[starts[j]]), from_centre(dest[starts[j] + 2]));
            if (corners) f = std::max(f, from_centre(src[j]));
            far.push_back(f);
        }
        const size_t at = far.size() - 1 - far.size() / 64;
        std::nth_element(far.begin(), far.begin() + ptrdiff_t(at), far.end());
        return far[at] + 4.0 * kCoreMargin;
    };
    std::vector<cl::DoublePoint> near;
    for (const cl::IntPoint& v : src)
        if (from_centre(v) <= delta - kCoreMargin) near.push_back({double(v.X), double(v.Y)});
    if (near.empty()) return std::nullopt;
    // Whether the core of this apothem is growth. It is united a few cells wider than it cuts the
    // contour (see cored_growth): the check is on the wider one.
    auto sound = [&](double apothem) {
        const double circum = (apothem + kCoreWiden) / std::cos(kPi / kCoreSides);
        const double allowed = delta - circum * std::sin(kPi / kCoreSides) - 2.0 * kCoreMargin;
        size_t last = 0;
        for (int i = 0; i < kCoreSides; ++i) {
            const double a = 2.0 * kPi * i / kCoreSides;
            const double qx = k.cx + circum * std::cos(a), qy = k.cy + circum * std::sin(a);
            auto close = [&](size_t m) { return std::hypot(qx - near[m].X, qy - near[m].Y) <= allowed; };
            if (close(last)) continue;
            bool found = false;
            for (size_t m = 0; m < near.size() && !found; ++m)
                if (close(m)) {
                    last = m;
                    found = true;
                }
            if (!found) return false;
        }
        return true;
    };
    // Holding the corners too, the core takes the loops out whole; holding their far ends only,
    // it leaves their legs, which cross nothing but keep the scan line wide.
    k.apothem = reach(true);
    if (!sound(k.apothem)) {
        k.apothem = reach(false);
        if (!(k.apothem > kShrinkCoreFrom) || !sound(k.apothem)) return std::nullopt;
    }
    for (int i = 0; i < kCoreSides; ++i) {
        const double a = 2.0 * kPi * (i + 0.5) / kCoreSides;
        k.normals[size_t(i)] = {std::cos(a), std::sin(a)};
    }
    return k;
}

std::vector<Core> arc_growth_cores(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts,
                                   double delta, cl::Clipper& clipper) {
    std::vector<Core> cores;
    const size_t n = src.size();
    if (starts.size() != n + 1) return cores;
    std::vector<size_t> loops;
    for (size_t j = 0; j < n; ++j)
        if (starts[j + 1] - starts[j] == 3 && dest[starts[j] + 1] == src[j]) loops.push_back(j);
    if (loops.size() < kArcLoopsFrom) return cores;
    // Runs of loops along the ring, broken where the next loop is more than a few corners on or
    // farther away than the arcs' own steps (straight edges join the arcs of one outline); a run
    // through the ring's first corner starts at its last.
    auto step = [&](size_t i) {
        const cl::IntPoint &p = src[loops[i]], &q = src[loops[(i + 1) % loops.size()]];
        return std::hypot(double(q.X) - double(p.X), double(q.Y) - double(p.Y));
    };
    std::vector<double> steps(loops.size());
    for (size_t i = 0; i < loops.size(); ++i) steps[i] = step(i);
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 2), sorted.end());
    const double longest = kArcStretch * sorted[sorted.size() / 2];
    auto breaks_after = [&](size_t i) {
        const size_t j = loops[i], k = loops[(i + 1) % loops.size()];
        return (k + n - j) % n > kArcGap || steps[i] > longest;
    };
    size_t first = 0;
    for (size_t i = 0; i < loops.size(); ++i)
        if (breaks_after(i)) {
            first = (i + 1) % loops.size();
            break;
        }
    std::vector<size_t> run;
    auto close_run = [&]() {
        if (run.size() >= kArcLoopsFrom)
            if (auto k = arc_core(src, dest, starts, run, delta)) cores.push_back(*k);
        run.clear();
    };
    for (size_t i = 0; i < loops.size(); ++i) {
        const size_t at = (first + i) % loops.size();
        run.push_back(loops[at]);
        if (breaks_after(at)) close_run();
    }
    close_run();
    if (!cores.empty() && !winds_once(src, clipper)) cores.clear();
    return cores;
}

// With `widen`, each core is united that many cells wider than it cuts the contour: the points
// where a run enters and leaves a core are rounded, and the chord between them can pass a cell
// outside it, moving the winding there. Near the growth's outline, where an arc's core reaches,
// that would leave slivers of the wrong winding; the wider core covers them.
void cored_growth(const cl::Path& dest, std::span<const Core> cores, double widen, cl::PolyTree& tree,
                  Scratch& scratch) {
    auto inside = [&](const cl::IntPoint& p) {
        for (const Core& k : cores)
            if (k.inside(p)) return true;
        return false;
    };
    // Loops whose turning point and far ends all lie outside the cores still reach the union.
    size_t loops = 0;
    const std::vector<size_t>& starts = scratch.starts;
    for (size_t j = 0; j + 1 < starts.size(); ++j)
        if (starts[j + 1] - starts[j] == 3 && !inside(dest[starts[j] + 1]) && !inside(dest[starts[j]]) &&
            !inside(dest[starts[j] + 2]))
            ++loops;
    note_loops(loops);
    // Each core in turn: the runs inside it become chords, which changes the winding inside it alone.
    cl::Path& kept = scratch.src;  // the source is no longer needed
    outside_core(dest, cores[0], kept);
    cl::Path through;
    for (size_t c = 1; c < cores.size(); ++c) {
        through.swap(kept);
        outside_core(through, cores[c], kept);
    }
    if (!within_bound(kept, scratch)) return;
    std::vector<cl::Path> frames(cores.size());
    for (size_t c = 0; c < cores.size(); ++c) {
        Core wide = cores[c];
        wide.apothem += widen;
        wide.corners(frames[c]);
    }
    std::optional<cl::Clipper>& engine = scratch.engine;
    if (!engine) engine.emplace();
    cl::Clipper& clipper = *engine;
    clipper.Clear();
    clipper.ReverseSolution(false);
    bool ran = false;
    try {
        if (kept.size() >= 3) clipper.AddPath(kept, cl::ptSubject, true);
        for (const cl::Path& frame : frames) clipper.AddPath(frame, cl::ptClip, true);
        // The contour's positive fill, or the cores.
        ran = clipper.Execute(cl::ctUnion, tree, cl::pftPositive, cl::pftNonZero);
    } catch (...) {
        engine.reset();
        throw;
    }
    if (!ran) engine.reset();
    else clipper.Clear();
}

// A shrink far beyond the size of a rounded part of its ring (a disc shrunk by more than its
// radius, joined to wider material) draws from each of that part's thousands of convex corners a
// loop reaching inward by the whole distance, and every loop crosses most of the others near the
// part's middle: some n^2 crossings for the scan line. No point within the distance of a ring
// vertex is in the shrink (its disc of that radius reaches outside the ring; the mitred joins only
// take away more), so no point of a core all of whose points are that close to one vertex is
// either. Every run of the drawn contour inside the core is replaced by the straight chord across
// the core between where it enters and leaves, which leaves the winding outside the core as it
// was, and the core is taken out of the contour's positive fill. The loops' far ends fall inside
// the core, so the runs between neighbouring loops become short chords that cross nothing.
// (Routing the runs through the core's centre instead is far slower: the engine sorts thousands
// of edges meeting at one point.)

// The core of a shrink by `delta` (negative): around the mean of the loops' corners, as far as
// the vertex nearest that point reaches less the margins; none when that is too small to matter or
// the ring does not wind once (where it winds twice, points near a vertex can be in the shrink).
std::optional<Core> shrink_core(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts,
                                double delta, cl::Clipper& clipper) {
    if (starts.size() != src.size() + 1) return std::nullopt;
    double sx = 0, sy = 0;
    size_t corners = 0;
    for (size_t j = 0; j < src.size(); ++j)
        if (starts[j + 1] - starts[j] == 3 && dest[starts[j] + 1] == src[j]) {
            sx += double(src[j].X);
            sy += double(src[j].Y);
            ++corners;
        }
    if (corners == 0) return std::nullopt;
    Core k;
    k.cx = std::round(sx / double(corners));
    k.cy = std::round(sy / double(corners));
    double nearest = std::numeric_limits<double>::infinity();
    for (const cl::IntPoint& p : src) nearest = std::min(nearest, std::hypot(double(p.X) - k.cx, double(p.Y) - k.cy));
    k.apothem = (-delta - nearest - kCoreMargin) * std::cos(kPi / kCoreSides) - kCoreMargin;
    if (!(k.apothem > kShrinkCoreFrom)) return std::nullopt;
    if (!winds_once(src, clipper)) return std::nullopt;
    for (int i = 0; i < kCoreSides; ++i) {
        const double a = 2.0 * kPi * (i + 0.5) / kCoreSides;
        k.normals[size_t(i)] = {std::cos(a), std::sin(a)};
    }
    return k;
}

// The last step of every shrink: what lies inside a frame around the paths already added and
// outside their contour. The frame is the single top node of `tree`, the shrink its holes.
bool unite_inside_frame(cl::Clipper& clipper, cl::Path& frame, cl::PolyTree& tree) {
    const cl::IntRect b = clipper.GetBounds();
    frame[0] = cl::IntPoint(b.left - 10, b.bottom + 10);
    frame[1] = cl::IntPoint(b.right + 10, b.bottom + 10);
    frame[2] = cl::IntPoint(b.right + 10, b.top - 10);
    frame[3] = cl::IntPoint(b.left - 10, b.top - 10);
    clipper.AddPath(frame, cl::ptSubject, true);
    clipper.ReverseSolution(true);
    return clipper.Execute(cl::ctUnion, tree, cl::pftNegative, cl::pftNegative);
}

// A shrink drawn with some of its loops' corners left out: the ring traced once each way adds no
// winding but keeps every corner's height among the scan line's stops, so that each crossing is
// rounded within the same band of the scan as with the loops.
bool unite_with_corners(const cl::Path& contour, const cl::Path& src, const cl::Path& back, cl::Clipper& clipper,
                        cl::PolyTree& tree, Scratch& scratch) {
    clipper.Clear();
    clipper.ReverseSolution(false);
    clipper.AddPath(contour, cl::ptSubject, true);
    clipper.AddPath(src, cl::ptSubject, true);
    clipper.AddPath(back, cl::ptSubject, true);
    return unite_inside_frame(clipper, scratch.frame, tree);
}

void cored_shrink(const cl::Path& dest, const Core& k, cl::PolyTree& tree, Scratch& scratch) {
    // Loops whose far ends both lie outside the core still reach the union whole.
    size_t loops = 0;
    const std::vector<size_t>& starts = scratch.starts;
    for (size_t j = 0; j + 1 < starts.size(); ++j)
        if (starts[j + 1] - starts[j] == 3 && !k.inside(dest[starts[j]]) && !k.inside(dest[starts[j] + 2])) ++loops;
    note_loops(loops);
    cl::Path& kept = scratch.src;  // the source is no longer needed
    outside_core(dest, k, kept);
    // The rounded points where the contour meets the core lie within a cell of it: a core a few
    // cells larger, still within the margin, takes out whatever they moved.
    Core wide = k;
    wide.apothem += 4.0;
    cl::Path ring;
    wide.corners(ring);
    {
        const cl::Path* both[] = {&kept, &ring};
        if (!within_bound(both, scratch)) return;
    }
    std::optional<cl::Clipper>& engine = scratch.engine;
    if (!engine) engine.emplace();
    cl::Clipper& clipper = *engine;
    clipper.Clear();
    clipper.ReverseSolution(false);
    bool ran = false;
    try {
        cl::Paths fill;
        if (kept.size() >= 3) {
            clipper.AddPath(kept, cl::ptSubject, true);
            clipper.AddPath(ring, cl::ptClip, true);
            ran = clipper.Execute(cl::ctDifference, fill, cl::pftPositive, cl::pftNonZero);
            clipper.Clear();
        } else {
            ran = true;
        }
        if (ran) {
            // As for any shrink: the frame is the single top node, the shrink its holes.
            std::vector<const cl::Path*> parts;
            for (const cl::Path& f : fill) parts.push_back(&f);
            if (!within_bound(parts, scratch)) {
                clipper.Clear();
                return;
            }
            clipper.AddPaths(fill, cl::ptSubject, true);
            ran = unite_inside_frame(clipper, scratch.frame, tree);
        }
    } catch (...) {
        engine.reset();
        throw;
    }
    if (!ran) engine.reset();
    else clipper.Clear();
}

// A shrink of a convex ring by less than its size draws a loop from every corner back out to the
// corner itself, and the loops' long legs span much of the ring's height: the scan line then holds
// all of them at once, some n^2 steps for a fine disc. With every corner a loop, the drawn contour
// is the ring plus, for each edge j, the clockwise quadrilateral Q_j between the edge and its
// drawn offset (corner j, B_j, A_{j+1}, corner j + 1): its positive fill is the ring less those
// quadrilaterals, which is the convex region X cut out by the drawn offset lines. The lines that
// bound X (found by the usual intersection of half-planes taken in order) drawn edge for edge and
// joined by short chords make a contour that is X's boundary plus a clockwise triangle beyond each
// corner of X, so its positive fill is X as well, bounded by the same drawn edges: the engine
// finds the same crossings without ever holding the loops. The corners left out go in again as
// the ring traced once each way, which adds no winding but keeps every corner's height among the
// scan line's stops, so that each crossing is rounded within the same band of the scan as before.
// Every test is exact; anything that fails one takes the engine's own way.
constexpr size_t kUnloopedShrinkFrom = 256;

struct ChordPlan {
    std::vector<size_t> kept;  // the offset edges that bound X, in order
};

std::optional<ChordPlan> plan_chords(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts) {
    const size_t n = src.size();
    if (n < 3 || starts.size() != n + 1 || dest.size() != 3 * n) return std::nullopt;
    for (size_t j = 0; j < n; ++j)
        if (starts[j] != 3 * j || dest[3 * j + 1] != src[j]) return std::nullopt;
    // Within the engine's fast range every test below is exact in 128 bits: differences stay
    // under 2^31, cross products under 2^63, and the sums of their products under 2^127.
    constexpr cl::cInt kRange = 0x3FFFFFFF;
    for (const cl::IntPoint& q : dest)
        if (q.X < -kRange || q.X > kRange || q.Y < -kRange || q.Y > kRange) return std::nullopt;
    using I = __int128;
    struct P {
        I x, y;
    };
    auto pt = [](const cl::IntPoint& q) { return P{I(q.X), I(q.Y)}; };
    auto sub = [](P a, P b) { return P{a.x - b.x, a.y - b.y}; };
    auto cross = [](P a, P b) { return a.x * b.y - a.y * b.x; };
    auto dot = [](P a, P b) { return a.x * b.x + a.y * b.y; };
    auto sign = [](I v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    auto corner = [&](size_t j) { return pt(src[j % n]); };
    auto A = [&](size_t j) { return pt(dest[3 * (j % n)]); };
    auto B = [&](size_t j) { return pt(dest[3 * (j % n) + 2]); };
    auto D = [&](size_t j) { return sub(A(j + 1), B(j)); };  // drawn offset edge j, B_j to A_{j+1}

    for (size_t j = 0; j < n; ++j) {
        const P e = sub(corner(j + 1), corner(j));
        const P e_prev = sub(corner(j), corner(j + n - 1));
        if (!(cross(e_prev, e) > 0)) return std::nullopt;  // strictly convex
        const P dj = D(j);
        // The offset edge turns as the ring's does, and Q_j is a clockwise convex quadrilateral.
        if (!(dot(dj, e) > 0) || !(cross(D(j + n - 1), dj) > 0)) return std::nullopt;
        const P q[4] = {corner(j), B(j), A(j + 1), corner(j + 1)};
        for (size_t i = 0; i < 4; ++i)
            if (!(cross(sub(q[(i + 1) % 4], q[i]), sub(q[(i + 2) % 4], q[(i + 1) % 4])) < 0)) return std::nullopt;
    }

    // A line as a point and a direction; its inner side is on the left.
    struct Line {
        P at, dir;
    };
    auto offset_line = [&](size_t j) { return Line{B(j), D(j)}; };
    auto ring_line = [&](size_t j) { return Line{corner(j), sub(corner(j + 1), corner(j))}; };
    // The side of line c on which lines a and b cross (a and b not parallel): +1 inside, -1
    // outside, 0 on it. The crossing is at_a + (N / M) dir_a.
    auto side = [&](const Line& c, const Line& a, const Line& b) {
        const I m = cross(b.dir, a.dir);
        const I num = cross(b.dir, sub(b.at, a.at));
        const I v = m * cross(c.dir, sub(a.at, c.at)) + num * cross(c.dir, a.dir);
        return sign(v) * sign(m);
    };
    auto turns_left = [&](size_t a, size_t b) { return cross(D(a), D(b)) > 0; };
    // Whether line c keeps the crossing of offset lines a and b; none when it passes through it.
    auto keeps = [&](size_t c, size_t a, size_t b) -> std::optional<bool> {
        const int s = side(offset_line(c), offset_line(a), offset_line(b));
        if (s == 0) return std::nullopt;
        return s > 0;
    };

    std::deque<size_t> dq;
    for (size_t j = 0; j < n; ++j) {
        if (!dq.empty() && !turns_left(dq.back(), j)) return std::nullopt;
        while (dq.size() >= 2) {
            const auto k = keeps(j, dq[dq.size() - 2], dq.back());
            if (!k) return std::nullopt;
            if (*k) break;
            dq.pop_back();
        }
        while (dq.size() >= 2) {
            const auto k = keeps(j, dq[0], dq[1]);
            if (!k) return std::nullopt;
            if (*k) break;
            dq.pop_front();
        }
        if (!dq.empty() && !turns_left(dq.back(), j)) return std::nullopt;
        dq.push_back(j);
    }
    while (dq.size() >= 3) {
        const auto k = keeps(dq.front(), dq[dq.size() - 2], dq.back());
        if (!k) return std::nullopt;
        if (*k) break;
        dq.pop_back();
    }
    while (dq.size() >= 3) {
        const auto k = keeps(dq.back(), dq[0], dq[1]);
        if (!k) return std::nullopt;
        if (*k) break;
        dq.pop_front();
    }
    if (dq.size() < 3) return std::nullopt;

    ChordPlan plan;
    plan.kept.assign(dq.begin(), dq.end());
    const size_t m = plan.kept.size();
    for (size_t i = 0; i < m; ++i) {
        const size_t z = plan.kept[(i + m - 1) % m], a = plan.kept[i], b = plan.kept[(i + 1) % m];
        if (!turns_left(a, b)) return std::nullopt;
        // X's corners lie on each kept edge strictly inside it, in order: past B_a, before
        // A_{a+1}, and the corner with the edge before ahead of the one with the edge after.
        const Line la = offset_line(a), lz = offset_line(z), lb = offset_line(b);
        const Line start{B(a), P{la.dir.y, -la.dir.x}};  // across edge a at B_a, inner side ahead
        const Line end{A(a + 1), P{-la.dir.y, la.dir.x}};
        if (side(start, la, lz) <= 0 || side(end, la, lz) <= 0) return std::nullopt;
        if (side(start, la, lb) <= 0 || side(end, la, lb) <= 0) return std::nullopt;
        if (side(lb, la, lz) <= 0) return std::nullopt;
        // Every offset edge between a and b keeps their crossing, which lies inside the ring.
        const size_t stop = b > a ? b : b + n;
        for (size_t c = a + 1; c < stop; ++c)
            if (side(offset_line(c), la, lb) <= 0) return std::nullopt;
        for (size_t c = a + n - 1; c <= stop + n; ++c)
            if (side(ring_line(c % n), la, lb) <= 0) return std::nullopt;
    }
    return plan;
}

// The shrink from the chord contour; false, doing nothing, when the plan does not hold.
bool unlooped_shrink(const cl::Path& src, const cl::Path& dest, cl::PolyTree& tree, Scratch& scratch) {
    // Only when every offset edge reaches X: where some fall short, their lines pass within a cell
    // of X's corners, and the engine rounds those corners differently with them than without.
    const auto plan = plan_chords(src, dest, scratch.starts);
    if (!plan || plan->kept.size() != src.size()) return false;
    std::optional<cl::Clipper>& engine = scratch.engine;
    if (!engine) engine.emplace();
    cl::Clipper& clipper = *engine;
    const size_t n = src.size();
    bool ran = false;
    try {
        if (!winds_once(src, clipper)) return false;
        cl::Path chords;
        chords.reserve(2 * n);
        for (size_t j = 0; j < n; ++j) {
            chords.push_back(dest[3 * j + 2]);
            chords.push_back(dest[3 * ((j + 1) % n)]);
        }
        const cl::Path back(src.rbegin(), src.rend());
        ran = unite_with_corners(chords, src, back, clipper, tree, scratch);
    } catch (...) {
        engine.reset();
        throw;
    }
    if (!ran) engine.reset();
    else clipper.Clear();
    note_loops(0);
    return true;
}

// A shrink of any ring that winds once, thousands of whose convex corners each draw a loop (a
// fine arc joined to straight edges or to other material, a disc clipped to a box, whose rounded
// cut leaves a corner or two concave), need not hand most of the loops to the engine either. The
// drawn contour is the ring plus, for each edge j, the piece between the edge and the points
// drawn at its ends (corner j, the last point drawn there, the first drawn at corner j + 1,
// corner j + 1). Where every piece is a clockwise convex quadrilateral, each winds -1 over its
// inside, so the ring and the pieces wind a point that m of them cover at most 1 - m. A loop's
// triangle T_j (A_j, corner j, B_j) lies in both pieces beside its corner when B_j lies in piece
// j - 1 and A_j in piece j; the chord from A_j to B_j drawn instead of the loop raises the winding
// by one inside T_j and nowhere else. Triangles of m corners over one point lie in at least m + 1
// of the pieces, so the winding there stays at most 0, and the positive fill is the same. The
// ring traced once each way keeps every corner's height among the scan line's stops, as above.
// A loop whose corner turns more sharply than its edges are long (a shrink well past the arc's
// radius) stays; where hundreds stay, the other ways below take the contour.
bool chorded_shrink(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts, cl::PolyTree& tree,
                    Scratch& scratch) {
    const size_t n = src.size();
    if (n < 3 || starts.size() != n + 1) return false;
    // Every test below is exact in 128 bits: differences stay under 2^61, and a turn, the
    // difference of two products of them, under 2^123.
    constexpr cl::cInt kRange = cl::cInt(1) << 60;
    for (const cl::Path* path : {&src, &dest})
        for (const cl::IntPoint& q : *path)
            if (q.X < -kRange || q.X > kRange || q.Y < -kRange || q.Y > kRange) return false;
    using I = __int128;
    auto turn = [](const cl::IntPoint& o, const cl::IntPoint& a, const cl::IntPoint& b) {
        return I(a.X - o.X) * I(b.Y - o.Y) - I(a.Y - o.Y) * I(b.X - o.X);
    };
    auto drawn = [&](size_t j) { return starts[j + 1] - starts[j]; };
    auto is_loop = [&](size_t j) { return drawn(j) == 3 && dest[starts[j] + 1] == src[j]; };
    for (size_t j = 0; j < n; ++j)
        if (drawn(j) != 1 && !is_loop(j)) return false;  // a squared corner draws a piece of its own
    using Quad = std::array<cl::IntPoint, 4>;
    auto piece = [&](size_t j) {
        const size_t k = (j + 1) % n;
        return Quad{src[j], dest[starts[j + 1] - 1], dest[starts[k]], src[k]};
    };
    auto clockwise_convex = [&](const Quad& q) {
        for (size_t i = 0; i < 4; ++i)
            if (!(turn(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) < 0)) return false;
        return true;
    };
    auto holds = [&](const Quad& q, const cl::IntPoint& p) {
        for (size_t i = 0; i < 4; ++i)
            if (turn(q[i], q[(i + 1) % 4], p) > 0) return false;
        return true;
    };
    for (size_t j = 0; j < n; ++j)
        if (!clockwise_convex(piece(j))) return false;
    std::vector<bool>& chord = scratch.chord;
    chord.assign(n, false);
    size_t loops = 0, kept_loops = 0;
    for (size_t j = 0; j < n; ++j) {
        if (!is_loop(j)) continue;
        ++loops;
        chord[j] = holds(piece((j + n - 1) % n), dest[starts[j] + 2]) && holds(piece(j), dest[starts[j]]);
        if (!chord[j]) ++kept_loops;
    }
    if (kept_loops >= kCoredShrinkLoopsFrom || kept_loops == loops) return false;
    std::optional<cl::Clipper>& engine = scratch.engine;
    if (!engine) engine.emplace();
    cl::Clipper& clipper = *engine;
    bool ran = false;
    try {
        if (!winds_once(src, clipper)) return false;
        cl::Path contour;
        contour.reserve(dest.size());
        for (size_t j = 0; j < n; ++j) {
            if (chord[j]) {
                contour.push_back(dest[starts[j]]);
                contour.push_back(dest[starts[j] + 2]);
            } else {
                contour.insert(contour.end(), dest.begin() + ptrdiff_t(starts[j]), dest.begin() + ptrdiff_t(starts[j + 1]));
            }
        }
        const cl::Path back(src.rbegin(), src.rend());
        note_loops(kept_loops);
        {
            const cl::Path* all[] = {&contour, &src, &back};
            if (!within_bound(all, scratch)) return true;
        }
        ran = unite_with_corners(contour, src, back, clipper, tree, scratch);
    } catch (...) {
        engine.reset();
        throw;
    }
    if (!ran) engine.reset();
    else clipper.Clear();
    return true;
}

// A growth whose drawn contour turns back on itself at many places is also the union of simple
// pieces: the source ring, and for each edge the quadrilateral between the edge and its drawn
// offset, and for each corner the fan from the corner to the points drawn for it. Summed, their
// boundaries are the drawn contour, so where every piece winds once positively and the ring winds
// once, the contour's positive fill is their union. United in small groups and the groups merged
// pairwise, no one union call sees more than a few pieces' worth of crossings; in one call the
// contour of a ring rounded to few edge directions crosses itself over and over (thousands of
// nearly equal lobes swept back and forth between the same offsets).
constexpr size_t kPiecesPerGroup = 16;

// Whether the closed polygon turns only left (collinear turns allowed) and encloses area: it then
// winds once over its inside and nowhere else.
bool winds_left(const cl::Path& q) {
    const size_t n = q.size();
    double twice_area = 0;
    for (size_t i = 0; i < n; ++i) {
        const cl::IntPoint& a = q[i];
        const cl::IntPoint& b = q[(i + 1) % n];
        const cl::IntPoint& c = q[(i + 2) % n];
        const double cross = (double(b.X) - double(a.X)) * (double(c.Y) - double(b.Y)) -
                             (double(b.Y) - double(a.Y)) * (double(c.X) - double(b.X));
        if (cross < 0) return false;
        twice_area += double(a.X) * double(b.Y) - double(b.X) * double(a.Y);
    }
    return twice_area > 0;
}

// The union of `pieces[lo, hi)` in `out`, as the engine gives it (outer rings counter-clockwise,
// holes clockwise, so that every set of its rings winds 0 or 1).
void unite_range(const std::vector<cl::Path>& pieces, size_t lo, size_t hi, cl::Clipper& clipper, cl::Paths& out) {
    out.clear();
    clipper.ReverseSolution(false);
    if (hi - lo <= kPiecesPerGroup) {
        clipper.Clear();
        for (size_t i = lo; i < hi; ++i) clipper.AddPath(pieces[i], cl::ptSubject, true);
    } else {
        const size_t mid = lo + (hi - lo) / 2;
        cl::Paths a, b;
        unite_range(pieces, lo, mid, clipper, a);
        unite_range(pieces, mid, hi, clipper, b);
        clipper.Clear();
        clipper.AddPaths(a, cl::ptSubject, true);
        clipper.AddPaths(b, cl::ptSubject, true);
    }
    const bool ran = clipper.Execute(cl::ctUnion, out, cl::pftNonZero, cl::pftNonZero);
    clipper.Clear();
    if (!ran) throw cl::clipperException("the union of a growth's pieces failed");
}

// Fills `tree` with the growth of a source that winds once as the union of its pieces; false,
// leaving `tree` alone, when a piece does not wind once.
bool pieced_growth(const cl::Path& src, const cl::Path& dest, const std::vector<size_t>& starts, const Core& core,
                   cl::PolyTree& tree, cl::Clipper& clipper) {
    const size_t n = src.size();
    if (starts.size() != n + 1) return false;
    std::vector<cl::Path> pieces;
    pieces.reserve(2 * n);
    cl::Path q;
    for (size_t j = 0; j < n; ++j) {
        const size_t b = starts[j], e = starts[j + 1];
        const size_t j1 = (j + 1) % n;
        if (e <= b || starts[j1 + 1] <= starts[j1]) return false;
        // The edge from corner j to corner j + 1 and the stretch of contour drawn across it.
        q.assign({src[j], dest[e - 1], dest[starts[j1]], src[j1]});
        if (!winds_left(q)) return false;
        pieces.push_back(q);
        // Corner j's own points: one point or a loop through the corner adds nothing; a cut
        // corner's two points close a fan.
        const bool loop = e - b == 3 && dest[b + 1] == src[j];
        if (e - b >= 2 && !loop) {
            q.assign({src[j]});
            q.insert(q.end(), dest.begin() + std::ptrdiff_t(b), dest.begin() + std::ptrdiff_t(e));
            if (!winds_left(q)) return false;
            pieces.push_back(q);
        }
    }
    cl::Paths united;
    unite_range(pieces, 0, pieces.size(), clipper, united);
    clipper.Clear();
    clipper.ReverseSolution(false);
    clipper.AddPaths(united, cl::ptSubject, true);
    clipper.AddPath(src, cl::ptSubject, true);
    // The merges round their crossings one by one and can leave slivers between pieces that met
    // exactly; the core lies wholly inside the growth, and filling it closes those near the ring.
    cl::Path frame;
    core.corners(frame);
    clipper.AddPath(frame, cl::ptSubject, true);
    const bool ran = clipper.Execute(cl::ctUnion, tree, cl::pftNonZero, cl::pftNonZero);
    clipper.Clear();
    if (!ran) throw cl::clipperException("the union of a growth's pieces failed");
    return true;
}

// Fills `tree` with the engine's outline of `path` at offset `delta` (not near zero) with mitred
// joins cut at `miter_limit` multiples of the offset. Built the way the engine's own offsetter
// builds it but without its per-call bookkeeping (a node tree for the source path, copies of the
// source and of every output path, growth of unreserved vectors): the offset contour is drawn here
// point for point with the same arithmetic in the same order, then cleaned by the same union call
// the offsetter makes, so the tree that comes out is the offsetter's tree.
void mitred_outline(const cl::Path& path, double delta, double miter_limit, cl::PolyTree& tree, Scratch& scratch) {
    std::vector<cl::DoublePoint>& nrm = scratch.normals;
    cl::Path& dest = scratch.dest;

    // The source as the offsetter keeps it: closing repeats and consecutive repeats dropped,
    // turned counter-clockwise by its orientation test. A path that needs none of that is used
    // as it is.
    int high = int(path.size()) - 1;
    if (high < 0) return;
    while (high > 0 && path[0] == path[size_t(high)]) --high;
    bool clean = high + 1 == int(path.size());
    for (int i = 1; clean && i <= high; ++i) clean = path[size_t(i)] != path[size_t(i - 1)];
    const cl::Path* source = &path;
    if (!clean) {
        cl::Path& kept = scratch.src;
        kept.clear();
        kept.push_back(path[0]);
        for (int i = 1; i <= high; ++i)
            if (kept.back() != path[size_t(i)]) kept.push_back(path[size_t(i)]);
        source = &kept;
    }
    // Fewer than 3 distinct points: the offsetter draws nothing, and the union of nothing (with
    // or without the frame of a shrink) leaves an empty tree.
    if (source->size() < 3) return;
    if (!engine_orientation(*source)) {
        cl::Path& turned = scratch.src;
        if (source != &turned) turned.assign(source->begin(), source->end());
        std::reverse(turned.begin(), turned.end());
        source = &turned;
    }
    const cl::Path& src = *source;
    if (delta < 0) {
        OutlineWork& w = work_of_thread();
        w.most_corners_shrunk = std::max(w.most_corners_shrunk, src.size());
    }

    const double miter_min = miter_limit > 2 ? 2 / (miter_limit * miter_limit) : 0.5;
    const int len = int(src.size());
    nrm.clear();
    for (int j = 0; j + 1 < len; ++j) nrm.push_back(unit_normal(src[size_t(j)], src[size_t(j + 1)]));
    nrm.push_back(unit_normal(src[size_t(len - 1)], src[0]));

    dest.clear();
    dest.reserve(size_t(len) * 3);
    std::vector<size_t>& starts = scratch.starts;
    starts.clear();
    starts.reserve(size_t(len) + 1);
    size_t loops = 0;
    auto at = [&](int j, const cl::DoublePoint& n) {
        const cl::IntPoint& p = src[size_t(j)];
        return cl::IntPoint(engine_round(p.X + n.X * delta), engine_round(p.Y + n.Y * delta));
    };
    int k = len - 1;
    for (int j = 0; j < len; ++j) {
        starts.push_back(dest.size());
        const cl::DoublePoint& nj = nrm[size_t(j)];
        const cl::DoublePoint& nk = nrm[size_t(k)];
        double sin_a = nk.X * nj.Y - nj.X * nk.Y;
        if (std::fabs(sin_a * delta) < 1.0) {
            const double cos_a = nk.X * nj.X + nj.Y * nk.Y;
            if (cos_a > 0) {
                // Nearly straight on: one point, and the previous normal stays the reference.
                dest.push_back(at(j, nk));
                continue;
            }
        } else if (sin_a > 1.0) {
            sin_a = 1.0;
        } else if (sin_a < -1.0) {
            sin_a = -1.0;
        }
        const cl::IntPoint& p = src[size_t(j)];
        if (sin_a * delta < 0) {
            dest.push_back(at(j, nk));
            dest.push_back(p);
            dest.push_back(at(j, nj));
            ++loops;
        } else {
            const double r = 1 + (nj.X * nk.X + nj.Y * nk.Y);
            if (r >= miter_min) {
                const double q = delta / r;
                dest.emplace_back(engine_round(p.X + (nk.X + nj.X) * q), engine_round(p.Y + (nk.Y + nj.Y) * q));
            } else {
                const double dx = std::tan(std::atan2(sin_a, nk.X * nj.X + nk.Y * nj.Y) / 4);
                dest.emplace_back(engine_round(p.X + delta * (nk.X - nk.Y * dx)),
                                  engine_round(p.Y + delta * (nk.Y + nk.X * dx)));
                dest.emplace_back(engine_round(p.X + delta * (nj.X + nj.Y * dx)),
                                  engine_round(p.Y + delta * (nj.Y - nj.X * dx)));
            }
        }
        k = j;
    }

    starts.push_back(dest.size());

    if (dest.size() >= kSweptFrom && swept_outline(dest, scratch)) return;
    std::optional<cl::Clipper>& engine = scratch.engine;
    if (!engine) engine.emplace();
    cl::Clipper& clipper = *engine;
    if (delta > 0 && loops >= kCoredLoopsFrom) {
        std::optional<Core> core;
        bool pieced = false;
        try {
            core = growth_core(src, delta, clipper);
            if (core) pieced = pieced_growth(src, dest, scratch.starts, *core, tree, clipper);
        } catch (...) {
            engine.reset();
            throw;
        }
        if (pieced) {
            note_loops(0);
            return;
        }
        if (core) {
            cored_growth(dest, std::span<const Core>(&*core, 1), 0.0, tree, scratch);
            return;
        }
        std::vector<Core> cores;
        try {
            cores = arc_growth_cores(src, dest, scratch.starts, delta, clipper);
        } catch (...) {
            engine.reset();
            throw;
        }
        if (!cores.empty()) {
            cored_growth(dest, cores, kCoreWiden, tree, scratch);
            return;
        }
    }
    if (delta < 0 && loops >= kUnloopedShrinkFrom && unlooped_shrink(src, dest, tree, scratch)) return;
    if (delta < 0 && loops >= kUnloopedShrinkFrom && chorded_shrink(src, dest, scratch.starts, tree, scratch)) return;
    if (delta < 0 && loops >= kCoredShrinkLoopsFrom) {
        std::optional<Core> core;
        try {
            core = shrink_core(src, dest, scratch.starts, delta, clipper);
        } catch (...) {
            engine.reset();
            throw;
        }
        if (core) {
            cored_shrink(dest, *core, tree, scratch);
            return;
        }
    }
    note_loops(loops);
    if (!within_bound(dest, scratch)) return;
    clipper.Clear();
    clipper.ReverseSolution(false);
    bool ran = false;
    try {
        clipper.AddPath(dest, cl::ptSubject, true);
        if (delta > 0) {
            ran = clipper.Execute(cl::ctUnion, tree, cl::pftPositive, cl::pftPositive);
        } else {
            // A shrink keeps what lies inside a frame around everything and outside the drawn
            // contour; the frame itself is the single top node and is skipped by the caller.
            ran = unite_inside_frame(clipper, scratch.frame, tree);
        }
    } catch (...) {
        engine.reset();
        throw;
    }
    // A failed run leaves an empty tree, as the offsetter's own call would. The engine's edges
    // go now rather than at the next use, so that they are not kept while the thread idles.
    if (!ran) engine.reset();
    else clipper.Clear();
}

// The outline builder on one path already scaled to its grid (`delta` is the scaled offset):
// fills `tree` and gives the nodes whose subtrees are the outline, in the engine's order.
const cl::PolyNodes* outline_roots(const cl::Path& path, OutlineJoin join, double delta, Scratch& scratch) {
    cl::PolyTree& tree = scratch.tree;
    tree.Clear();
    scratch.swept.clear();
    scratch.swept_roots.clear();
    cl::JoinType jt = cl::jtMiter;
    double miter_limit = 2.0;
    double arc_tolerance = 0.25;
    switch (join.kind) {
        case OutlineJoin::Kind::Bevel: jt = cl::jtSquare; break;
        case OutlineJoin::Kind::Miter: {
            jt = cl::jtMiter;
            const double s = std::sin(join.angle * 0.5);
            miter_limit = s > 0 ? 1.0 / s : 1e9;
            break;
        }
        case OutlineJoin::Kind::Round:
            jt = cl::jtRound;
            arc_tolerance = std::fabs(delta) * (1.0 - std::cos(join.angle * 0.5));
            if (!(arc_tolerance > 0)) arc_tolerance = 0.25;
            break;
    }
    if (!std::isfinite(delta)) delta = 0.0;

    // The engine treats offsets within 1e-20 of zero as a plain copy; that and the other joins
    // go through its offsetter.
    if (jt == cl::jtMiter && !(delta > -1e-20 && delta < 1e-20)) {
        try {
            mitred_outline(path, delta, miter_limit, tree, scratch);
        } catch (const cl::clipperException& e) {
            errors::panic_with(outline_failure(e.what()));
        }
        if (!scratch.swept_roots.empty()) return &scratch.swept_roots;
        if (delta > 0) return &tree.Childs;
        if (tree.ChildCount() == 1) return &tree.Childs[0]->Childs;
        return nullptr;
    }
    try {
        cl::ClipperOffset co(miter_limit, arc_tolerance);
        co.AddPath(path, jt, cl::etClosedPolygon);
        co.Execute(tree, delta);
    } catch (const cl::clipperException& e) {
        errors::panic_with(outline_failure(e.what()));
    }
    return &tree.Childs;
}

// The outline of one path already on the grid `g`, as float rings.
std::vector<PolygonF64> stroke_path(const cl::Path& path, const Grid& g, OutlineJoin join, double d, Scratch& scratch) {
    std::vector<PolygonF64> out;
    auto sink = [&](const cl::Path& contour) {
        std::vector<Vector2> ring;
        ring.reserve(contour.size());
        for (const cl::IntPoint& q : contour) ring.push_back(g.from_grid(q.X, q.Y));
        out.emplace_back(std::move(ring));
    };
    walk_roots(outline_roots(path, join, d * g.scale, scratch), sink);
    scratch.trim();
    return out;
}

// Whether a shrink by d leaves nothing of a contour whose box is this one. Every point of the
// region lies within half the box's smaller side of the boundary, so nothing can lie farther
// than |d| from it. Such a shrink is not drawn at all: the engine would have to place its
// inverted contour up to |d| times the miter limit away, and for a small contour and a distance
// near the 32-bit limit that is beyond the engine's coordinate range once scaled to the grid.
bool shrinks_away(double min_x, double min_y, double max_x, double max_y, double d) {
    return d < 0 && -d > std::min(max_x - min_x, max_y - min_y) * 0.5;
}
bool shrinks_away(const Polygon& polygon, double d) {
    const AABB& b = polygon.aabb();
    return shrinks_away(double(b.min.x), double(b.min.y), double(b.max.x), double(b.max.y), d);
}

double extra_for(OutlineJoin join, double d) {
    const double extra = d > 0 ? d * reach_factor(join) : 0.0;
    return std::isfinite(extra) ? extra : 0.0;
}

// The grid an outline is drawn on: the one that fits the contour's box grown by the outline's
// reach into the engine's fast range (cells of one unit or finer for any box and growth up to
// about 2^29 units). Beyond that its cells grow past one unit, and a contour drawn on them loses
// detail: a growth far beyond the contour's own size leaves the contour a few cells or a single
// one, and a thin contour spanning most of the 32-bit range flattens; a contour that rounds to
// fewer than 3 points or to no area has no outline at all. There the outline is drawn on a finer
// grid in the engine's wide range instead: cells of one unit, or the contour's own grid where
// that is finer, as long as the outline stays within 2^58 cells.
Grid outline_grid(double min_x, double min_y, double max_x, double max_y, OutlineJoin join, double d) {
    Grid g = Grid::for_box(min_x, min_y, max_x, max_y, extra_for(join, d));
    if (g.scale < 1.0) {
        const Grid own = Grid::for_box(min_x, min_y, max_x, max_y);
        g.scale = std::min(std::max(own.scale, 1.0), std::ldexp(g.scale, 28));
        g.inverse = 1.0 / g.scale;  // exact: a power of two
    }
    return g;
}

// Whether two keys are equal. Small sets go through a 64-slot open-addressing table, whose probes
// rarely branch the unexpected way (a sort of a few dozen random keys mostly does); larger ones
// are sorted. Reorders `keys`.
bool repeats_a_key(std::vector<uint64_t>& keys) {
    if (keys.size() <= 32) {
        uint64_t table[64];
        uint64_t used = 0;
        for (const uint64_t k : keys) {
            unsigned h = unsigned((k * 0x9E3779B97F4A7C15ull) >> 58);
            while ((used >> h) & 1u) {
                if (table[h] == k) return true;
                h = (h + 1) & 63u;
            }
            used |= uint64_t(1) << h;
            table[h] = k;
        }
        return false;
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// An integer ring that visits no point twice has no slit: it goes to the outline builder
// directly, counter-clockwise, without a float copy, as `scratch.path` on the grid `g`. Gives
// false for a ring that repeats a point.
bool plain_ring_path(const Polygon& polygon, OutlineJoin join, double d, Grid& g, Scratch& scratch) {
    const std::vector<Vertex>& v = polygon.vertices();
    const size_t n = v.size();
    // The orientation test of the float ring (float products, summed from -0.0), so that this
    // path agrees with the general one; taken in the same pass as the keys of the repeat test.
    std::vector<uint64_t>& keys = scratch.keys;
    keys.resize(n);
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) {
        const Vertex& a = v[i];
        const Vertex& c = v[i + 1 == n ? 0 : i + 1];
        keys[i] = point_key(a);
        sum += double(a.x) * double(c.y) - double(c.x) * double(a.y);
    }
    if (repeats_a_key(keys)) return false;

    const AABB& b = polygon.aabb();
    g = outline_grid(b.min.x, b.min.y, b.max.x, b.max.y, join, d);
    // The grid's own conversion, inlined; clockwise rings are written back to front.
    const double cx = g.cx, cy = g.cy, scale = g.scale;
    cl::Path& path = scratch.path;
    path.resize(n);
    const bool reverse = sum * 0.5 < 0;
    for (size_t i = 0; i < n; ++i) {
        const Vertex& p = v[i];
        path[reverse ? n - 1 - i : i] =
            cl::IntPoint(round_grid((double(p.x) - cx) * scale), round_grid((double(p.y) - cy) * scale));
    }
    return true;
}

std::optional<std::vector<PolygonF64>> stroke_plain_ring(const Polygon& polygon, OutlineJoin join, double d) {
    Scratch& scratch = offset::scratch();
    Grid g;
    if (!plain_ring_path(polygon, join, d, g, scratch)) return std::nullopt;
    return stroke_path(scratch.path, g, join, d, scratch);
}

// Shape::offset of a polygon whose ring repeats no point: the outline's contours go straight from
// the engine's grid to enclosing integer rings (the float ring's outward rounding, without
// building the float ring). False when the ring repeats a point.
bool offset_plain_shape(const Polygon& polygon, int32_t distance, std::vector<Shape>& out) {
    Scratch& scratch = offset::scratch();
    const OutlineJoin join = OutlineJoin::miter();
    const double d = double(distance);
    Grid g;
    if (!plain_ring_path(polygon, join, d, g, scratch)) return false;
    std::vector<Vector2>& ring = scratch.ring;
    const bool unit_grid = g.scale == 1.0;
    auto sink = [&](const cl::Path& contour) {
        const size_t n = contour.size();
        ring.clear();
        double sx = -0.0, sy = -0.0;
        for (const cl::IntPoint& q : contour) {
            // The grid's own conversion back, inlined.
            const Vector2 f = unit_grid ? Vector2{double(q.X) + g.cx, double(q.Y) + g.cy}
                                        : Vector2{double(q.X) * g.inverse + g.cx, double(q.Y) * g.inverse + g.cy};
            ring.push_back(f);
            sx += f.x;
            sy += f.y;
        }
        const double mx = sx / static_cast<double>(n);
        const double my = sy / static_cast<double>(n);
        auto away = [](double v, double c) {
            return v >= c ? ceil_i32(v) : floor_i32(v);
        };
        std::vector<Vertex> vs;
        vs.reserve(n);
        for (const Vector2& f : ring) vs.push_back({away(f.x, mx), away(f.y, my)});
        Polygon q(std::move(vs));
        if (q.size() >= 3) out.emplace_back(std::move(q));
    };
    const cl::PolyNodes* roots = outline_roots(scratch.path, join, d * g.scale, scratch);
    if (roots) out.reserve(roots->size());
    walk_roots(roots, sink);
    scratch.trim();
    return true;
}

}  // namespace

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

std::vector<PolygonF64> stroke_contour(std::vector<Vector2> contour, OutlineJoin join, double d) {
    if (contour.empty()) return {};
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const Vector2& v : contour) {
        min_x = std::min(min_x, v.x);
        min_y = std::min(min_y, v.y);
        max_x = std::max(max_x, v.x);
        max_y = std::max(max_y, v.y);
    }
    if (shrinks_away(min_x, min_y, max_x, max_y, d)) return {};
    const Grid g = outline_grid(min_x, min_y, max_x, max_y, join, d);
    Scratch& scratch = offset::scratch();
    cl::Path& path = scratch.path;
    path.clear();
    path.reserve(contour.size());
    for (const Vector2& v : contour) path.emplace_back(round_grid((v.x - g.cx) * g.scale), round_grid((v.y - g.cy) * g.scale));
    contour.clear();
    contour.shrink_to_fit();
    return stroke_path(path, g, join, d, scratch);
}

std::vector<PolygonF64> run_outline(const PolygonF64& polygon, OutlineJoin join, double d) {
    std::vector<Vector2> w = polygon.to_ccw();
    auto split = keyhole::split_keyhole_f64(w);
    if (!split) return stroke_contour(std::move(w), join, d);
    std::vector<PolygonF64> outer = stroke_contour(std::move(split->first), join, d);
    std::vector<PolygonF64> holes;
    for (auto& h : split->second) {
        auto part = stroke_contour(reversed(std::move(h)), join, -d);
        for (auto& p : part) holes.push_back(std::move(p));
    }
    if (outer.empty() || holes.empty()) return outer;
    return unwrap(boolean_f64::difference_f64(outer, holes));
}

double outline_cell(double min_x, double min_y, double max_x, double max_y, OutlineJoin join, double d) {
    return outline_grid(min_x, min_y, max_x, max_y, join, d).inverse;
}

std::vector<PolygonF64> offset_f64(const PolygonF64& polygon, double d) {
    if (polygon.size() < 3) return {};
    return run_outline(polygon, OutlineJoin::miter(), d);
}

std::vector<PolygonF64> erode_winding_contours(const std::vector<PolygonF64>& rings, double r) {
    if (rings.empty()) return {};
    std::vector<PolygonF64> outer, holes;
    for (const PolygonF64& ring : rings) {
        if (ring.signed_area() >= 0) {
            for (auto& p : stroke_contour(ring.vertices(), OutlineJoin::miter(), -r)) outer.push_back(std::move(p));
        } else {
            for (auto& p : stroke_contour(reversed(ring.vertices()), OutlineJoin::miter(), r))
                holes.push_back(std::move(p));
        }
    }
    if (outer.empty()) return {};
    if (holes.empty()) return outer;
    return unwrap(boolean_f64::difference_f64(outer, holes));
}

std::vector<PolygonF64> close_f64(const PolygonF64& polygon, double r) {
    if (polygon.size() < 3) return {};
    if (r <= 0) return {polygon};
    return erode_winding_contours(run_outline(polygon, OutlineJoin::miter(), r), r);
}

std::vector<PolygonF64> close_set_f64(const std::vector<PolygonF64>& polygons, double r) {
    if (polygons.empty()) return {};
    if (r <= 0) return polygons;
    std::vector<PolygonF64> grown;
    for (const PolygonF64& p : polygons)
        for (auto& q : run_outline(p, OutlineJoin::miter(), r)) grown.push_back(std::move(q));
    if (grown.empty()) return {};
    if (auto e = boolean_f64::validate_f64(grown)) errors::panic_with(*e);
    auto merged = boolean_f64::run_f64(boolean_f64::to_contours(grown), {}, boolean::BooleanRule::SelfUnion);
    return erode_winding_contours(merged.polygons, r);
}

std::vector<PolygonF64> offset_polygon(const Polygon& polygon, int32_t distance) {
    if (polygon.size() < 3) return {};
    if (distance == 0) return {PolygonF64::from_polygon(polygon)};
    if (shrinks_away(polygon, double(distance))) return {};
    if (auto plain = stroke_plain_ring(polygon, OutlineJoin::miter(), double(distance))) return std::move(*plain);
    return run_outline(PolygonF64::from_polygon(polygon), OutlineJoin::miter(), double(distance));
}

std::vector<Polygon> holes_as_keyholes(std::vector<Polygon> rings) {
    if (std::none_of(rings.begin(), rings.end(), [](const Polygon& p) { return p.signed_area() < 0.0; }))
        return rings;
    std::vector<boolean::Contour> contours;
    contours.reserve(rings.size());
    for (Polygon& p : rings) contours.push_back(p.vertices());
    // The rings wind as they run here: only its direction makes a hole a hole.
    return errors::or_panic(boolean::run_int(std::move(contours), {}, boolean::BooleanRule::SelfUnion)).polygons;
}

std::vector<Shape> offset_shape(const Shape& shape, int32_t distance) {
    std::vector<Shape> out;
    if (const Rectangle* r = shape.as_rectangle()) {
        const Vertex ll{numeric::wrapping_sub(r->lower_left.x, distance), numeric::wrapping_sub(r->lower_left.y, distance)};
        const Vertex ur{numeric::wrapping_add(r->upper_right.x, distance),
                        numeric::wrapping_add(r->upper_right.y, distance)};
        if (ur.x > ll.x && ur.y > ll.y) out.emplace_back(Rectangle(ll, ur));
        return out;
    }
    const Polygon* p = shape.as_polygon();
    if (!p) return out;
    if (p->size() >= 3 && shrinks_away(*p, double(distance))) return out;
    if (p->size() < 3 || distance == 0 || !offset_plain_shape(*p, distance, out)) {
        for (const PolygonF64& f : offset_polygon(*p, distance))
            if (auto q = f.to_enclosing_polygon(); q && q->size() >= 3) out.emplace_back(std::move(*q));
    }
    if (std::none_of(out.begin(), out.end(), [](const Shape& s) { return s.as_polygon()->signed_area() < 0.0; }))
        return out;
    std::vector<Polygon> rings;
    rings.reserve(out.size());
    for (Shape& s : out) rings.push_back(*s.as_polygon());
    out.clear();
    for (Polygon& q : holes_as_keyholes(std::move(rings))) out.emplace_back(std::move(q));
    return out;
}

}  // namespace zor_core::geo::offset
