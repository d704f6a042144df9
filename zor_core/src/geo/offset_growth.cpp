// The shortcuts of growths whose corner loops cross one another by the thousand: cores of growth
// around the source or around the centres of its concave arcs, and the union of simple pieces.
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

}  // namespace zor_core::geo::offset::detail
