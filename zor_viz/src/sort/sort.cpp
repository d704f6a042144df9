#include "zor_viz/sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <queue>

#include "sort/nearer.hpp"
#include "sort/vec.hpp"
#include "sort/split.hpp"
#include "total_order.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/profile.hpp"

namespace zor_viz::sort {

using project::Face2;
using project::Point2;
using project::Point3;
using solid::PolygonF64;
namespace bf = zor_core::geo::boolean_f64;

namespace {

thread_local PairStats g_stats;

// One face's outline, prepared once: its first ring, box and convexity.
struct Outline {
    const std::vector<Point2>* ring;
    PageBox box;
    bool convex;
};

bool is_convex(const std::vector<Point2>& r) {
    const size_t n = r.size();
    if (n < 4) return true;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& a = r[i];
        const auto& b = r[(i + 1) % n];
        const auto& c = r[(i + 2) % n];
        const double cr = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
        const int s = cr > 0.0 ? 1 : (cr < 0.0 ? -1 : 0);
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

enum class Sat { Apart, Overlap, Touch };

// Separating axes over every edge of both; no allocation.
Sat sat(const std::vector<Point2>& A, const std::vector<Point2>& B) {
    bool touched = false;
    auto edges = [&](const std::vector<Point2>& P) -> bool {
        const size_t n = P.size();
        for (size_t i = 0; i < n; ++i) {
            const double dx = P[(i + 1) % n][0] - P[i][0], dy = P[(i + 1) % n][1] - P[i][1];
            double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
            for (const auto& p : A) {
                const double t = p[0] * dy - p[1] * dx;
                amin = std::min(amin, t);
                amax = std::max(amax, t);
            }
            for (const auto& p : B) {
                const double t = p[0] * dy - p[1] * dx;
                bmin = std::min(bmin, t);
                bmax = std::max(bmax, t);
            }
            const double gap = std::max(bmin - amax, amin - bmax);
            const double tol = 0.001 * std::sqrt(dx * dx + dy * dy);
            if (gap > tol) return true;
            if (gap > -tol) touched = true;
        }
        return false;
    };
    if (edges(A) || edges(B)) return Sat::Apart;
    return touched ? Sat::Touch : Sat::Overlap;
}

// The exact answers come before any boolean. Points closer than `eps` to a line or an edge count
// as lying on it, so that a T-junction that floats put a hair inside or outside still reads as
// touching, the way the float intersection sees it.
struct Exacting {
    double eps;

    int side(const Point2& a, const Point2& b, const Point2& p) const {
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        const double d = orient(a, b, p);
        if (!(len > 0.0)) return 0;
        const double dist = d / len;
        return dist > eps ? 1 : (dist < -eps ? -1 : 0);
    }

    // Two edges crossing at a point inside both, neither touching the other's line.
    bool proper_cross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) const {
        const int o1 = side(a, b, c), o2 = side(a, b, d), o3 = side(c, d, a), o4 = side(c, d, b);
        return o1 * o2 < 0 && o3 * o4 < 0;
    }

    static double seg_dist(const Point2& a, const Point2& b, const Point2& p) {
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double l2 = dx * dx + dy * dy;
        double t = l2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(a[0] + t * dx - p[0], a[1] + t * dy - p[1]);
    }

    // -1 outside, 0 on the boundary, 1 inside (non-zero winding).
    int classify(const std::vector<Point2>& r, const Point2& p) const {
        int w = 0;
        const size_t n = r.size();
        for (size_t i = 0; i < n; ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % n];
            if (seg_dist(a, b, p) <= eps) return 0;
            const double o = orient(a, b, p);
            if (a[1] <= p[1]) {
                if (b[1] > p[1] && o > 0) ++w;
            } else if (b[1] <= p[1] && o < 0) {
                --w;
            }
        }
        return w != 0 ? 1 : -1;
    }

    // Every piece of P's boundary, split where Q's vertices touch it, classified against Q by
    // its midpoint. Without proper crossings a piece lies wholly inside, on or outside Q.
    // Returns true when a piece lies inside; `all_on` stays true while every piece lies on Q.
    bool boundary_enters(const std::vector<Point2>& P, const std::vector<Point2>& Q, bool& all_on,
                         std::vector<double>& cuts) const {
        const size_t n = P.size();
        for (size_t i = 0; i < n; ++i) {
            const auto& a = P[i];
            const auto& b = P[(i + 1) % n];
            const double dx = b[0] - a[0], dy = b[1] - a[1];
            const double l2 = dx * dx + dy * dy;
            cuts.clear();
            cuts.push_back(0.0);
            if (l2 > 0.0) {
                for (const auto& q : Q) {
                    if (seg_dist(a, b, q) > eps) continue;
                    const double t = ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / l2;
                    if (t > 0.0 && t < 1.0) cuts.push_back(t);
                }
            }
            cuts.push_back(1.0);
            std::sort(cuts.begin(), cuts.end());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                const double t = (cuts[k] + cuts[k + 1]) / 2.0;
                const int c = classify(Q, {a[0] + t * dx, a[1] + t * dy});
                if (c > 0) return true;
                if (c < 0) all_on = false;
            }
        }
        return false;
    }
};

enum class Exact { Yes, No, Unknown };

Exact exact(const std::vector<Point2>& A, const std::vector<Point2>& B, double eps) {
    const Exacting x{eps};
    const size_t n = A.size(), m = B.size();
    if (n < 3 || m < 3) return Exact::Unknown;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            if (x.proper_cross(A[i], A[(i + 1) % n], B[j], B[(j + 1) % m])) return Exact::Yes;
        }
    }
    // Without proper crossings the interiors meet only where one boundary enters the other, or
    // where both outlines are the same region (every piece on the other's boundary).
    thread_local std::vector<double> cuts;
    bool all_on = true;
    if (x.boundary_enters(A, B, all_on, cuts) || x.boundary_enters(B, A, all_on, cuts)) return Exact::Yes;
    return all_on ? Exact::Unknown : Exact::No;
}

PolygonF64 to_poly(const std::vector<Point2>& r) {
    std::vector<zor_core::geo::Vector2> v;
    v.reserve(r.size());
    for (const auto& p : r) v.emplace_back(p[0], p[1]);
    return PolygonF64(std::move(v));
}

bool overlap(const Outline& A, const Outline& B) {
    if (A.convex && B.convex) {
        const Sat s = sat(*A.ring, *B.ring);
        if (s == Sat::Apart) return false;
        if (s == Sat::Overlap) return true;
    }
    const double span = std::max({std::fabs(A.box.x0), std::fabs(A.box.x1), std::fabs(A.box.y0),
                                  std::fabs(A.box.y1), std::fabs(B.box.x0), std::fabs(B.box.x1),
                                  std::fabs(B.box.y0), std::fabs(B.box.y1), 1.0});
    const Exact e = exact(*A.ring, *B.ring, 1e-12 * span);
    if (e != Exact::Unknown) return e == Exact::Yes;
    return bf::polygons_overlap_f64(to_poly(*A.ring), to_poly(*B.ring));
}

// The extent of a face's 3-D points per axis, kept once per face.
struct Extent {
    Point3 lo, hi;
};

Extent extent_of(const std::vector<Point3>& pts) {
    Extent e{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (const auto& p : pts) {
        for (int k = 0; k < 3; ++k) {
            e.lo[k] = std::min(e.lo[k], p[k]);
            e.hi[k] = std::max(e.hi[k], p[k]);
        }
    }
    return e;
}

// The axis of a normal that is exactly +-1 along it and 0 across, or -1.
int axis_of(const Point3& n) {
    for (int k = 0; k < 3; ++k) {
        if ((n[k] == 1.0 || n[k] == -1.0) && n[(k + 1) % 3] == 0.0 && n[(k + 2) % 3] == 0.0) return k;
    }
    return -1;
}

// The greatest (or least) of n . (p - o) over the face's points. For an axis normal it comes
// from the extent alone, exactly as the scan would give it (subtraction rounds monotonically and
// the other terms are exact zeros), so faces with thousands of points cost nothing per pair.
double extreme(const std::vector<Point3>& pts, const Extent& e, const Point3& n, int axis, const Point3& o,
               bool greatest) {
    if (axis >= 0 && std::isfinite(e.lo[axis]) && std::isfinite(e.hi[axis])) {
        const bool high = (n[axis] > 0.0) == greatest;
        return n[axis] * ((high ? e.hi[axis] : e.lo[axis]) - o[axis]);
    }
    double best = greatest ? -INFINITY : INFINITY;
    for (const auto& p : pts) {
        const double t = dot(n, sub(p, o));
        best = greatest ? std::max(best, t) : std::min(best, t);
        if (std::isnan(t)) return t;
    }
    return best;
}

struct Plane3 {
    const Face2* face;
    Extent extent;
    int axis;
};

enum class Plane { UFirst, VFirst, Either, Unknown };

// What the planes say: u first, v first, either (neither can hide the other, or coplanar faces of
// one solid) or unknown (each reaches to both sides of the other's plane by more than `eps`).
Plane constraint(const Plane3& U, const Plane3& V, double eps = 1e-7) {
    const Face2& u = *U.face;
    const Face2& v = *V.face;
    const Point3& nu = u.normal;
    const Point3& nv = v.normal;
    const Point3& pu = u.points.front();
    const Point3& pv = v.points.front();
    if (dot(nu, nv) > 0.999999999 && std::fabs(dot(nu, sub(pv, pu))) < 1e-7) {
        if (u.solid == v.solid) return Plane::Either;
        return u.solid < v.solid ? Plane::UFirst : Plane::VFirst;
    }
    // u behind or on v's plane; v in front of or on u's plane; and the other way round. NaN
    // comparisons fail as the scan's would.
    const bool u_behind_v = extreme(u.points, U.extent, nv, V.axis, pv, true) <= eps;
    const bool v_before_u = extreme(v.points, V.extent, nu, U.axis, pu, false) >= -eps;
    const bool v_behind_u = extreme(v.points, V.extent, nu, U.axis, pu, true) <= eps;
    const bool u_before_v = extreme(u.points, U.extent, nv, V.axis, pv, false) >= -eps;
    const bool u_first = u_behind_v || v_before_u;
    const bool v_first = v_behind_u || u_before_v;
    if (u_first && v_first) return Plane::Either;
    if (!u_first && !v_first) return Plane::Unknown;
    return u_first ? Plane::UFirst : Plane::VFirst;
}

// How far apart two faces must be to count as apart where they overlap: points that passed
// through the float booleans carry errors of about a billionth of the extent of the operands
// (the die, for a solid that fills around others), so a wall's foot may lie a few tenths of a
// nanometre below the cap it stands on, far more than the plane tests' fixed tolerance.
double meeting_tolerance(const std::deque<Face2>& faces) {
    double m = 1.0;
    for (const Face2& f : faces) {
        for (const Point3& p : f.points) {
            for (double c : p) {
                if (std::isfinite(c)) m = std::fmax(m, std::fabs(c));
            }
        }
    }
    return 1e-7 * m;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// Whether the face reaches to both sides of the plane of the other by more than `tol`.
bool straddles(const Face2& f, const Face2& other, double tol) {
    bool below = false, above = false;
    for (const Point3& p : f.points) {
        const double t = dot(other.normal, sub(p, other.points.front()));
        below = below || t < -tol;
        above = above || t > tol;
    }
    return below && above;
}

// The faces in painting order under the constraints (`edges`, each a face painted before
// another, faces numbered 0 … n - 1): a face whose constraints are met goes first, the smallest
// number among several. When every face left waits for another (a cycle), `cycle` given receives
// one cycle, each face preceded by the next, and no order comes back; without it the smallest
// face left goes next.
std::vector<size_t> kahn(size_t n, const std::vector<std::array<uint32_t, 2>>& edges, std::vector<size_t>* cycle) {
    auto phase = zor_core::profile::scope("sort: kahn");
    std::vector<size_t> off(n + 1, 0), pending(n, 0);
    for (const auto& e : edges) {
        ++off[e[0] + 1];
        ++pending[e[1]];
    }
    for (size_t i = 0; i < n; ++i) off[i + 1] += off[i];
    std::vector<uint32_t> succ(edges.size());
    {
        std::vector<size_t> at(off.begin(), off.end() - 1);
        for (const auto& e : edges) succ[at[e[0]]++] = e[1];
    }
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> heap;
    for (size_t i = 0; i < n; ++i) {
        if (pending[i] == 0) heap.push(i);
    }
    std::vector<bool> emitted(n, false);
    std::vector<size_t> order;
    order.reserve(n);
    size_t cursor = 0;  // every face below it is emitted
    for (size_t done = 0; done < n;) {
        size_t next = n;
        while (!heap.empty()) {
            const size_t t = heap.top();
            heap.pop();
            if (!emitted[t]) {
                next = t;
                break;
            }
        }
        if (next == n) {
            while (emitted[cursor]) ++cursor;
            next = cursor;
            if (cycle) {
                // Every face left waits for one not yet painted: walk back until one repeats.
                std::vector<std::vector<uint32_t>> before(n);
                for (const auto& e : edges) {
                    if (!emitted[e[0]] && !emitted[e[1]]) before[e[1]].push_back(e[0]);
                }
                std::vector<size_t> seen(n, kNone);
                std::vector<size_t> path;
                size_t x = next;
                while (seen[x] == kNone && !before[x].empty()) {
                    seen[x] = path.size();
                    path.push_back(x);
                    x = before[x].front();
                }
                if (seen[x] != kNone) {
                    cycle->assign(path.begin() + static_cast<std::ptrdiff_t>(seen[x]), path.end());
                    return {};
                }
            }
            ++g_stats.cycle_breaks;
        }
        emitted[next] = true;
        ++done;
        order.push_back(next);
        for (size_t k = off[next]; k < off[next + 1]; ++k) {
            const size_t s = succ[k];
            if (pending[s] == 0) continue;
            if (--pending[s] == 0) heap.push(s);
        }
    }
    return order;
}

// The faces of the pairwise mode, what is kept of each, and the constraints found between them.
// A face cut in two is marked dead and its parts are added at the end; each face keeps its place
// in the depth order through `rank`, its parts right after it in the order they were made.
struct Scene {
    const std::vector<solid::Solid>& solids;
    std::deque<Face2> faces;  // parts are appended; references stay valid
    std::vector<const Face2*> at;  // faces[i], without the deque's arithmetic
    std::vector<PageBox> box;
    std::vector<uint8_t> convex;
    std::vector<Plane3> plane;
    std::vector<uint8_t> dead;
    std::vector<std::pair<size_t, size_t>> rank;
    std::vector<size_t> origin;  // the whole face a part comes from, in `wholes`, or kNone
    std::vector<Face2> wholes;
    std::vector<std::array<uint32_t, 2>> edges;  // painted before
    // Cuts asked for in this pass: the face and the plane (normal, point).
    std::vector<std::pair<size_t, std::array<Point3, 2>>> cuts;
    std::vector<uint8_t> cut_asked;
    double tol = 1e-7;
    size_t serial = 0;

    void add(Face2 f, std::pair<size_t, size_t> r, size_t from) {
        faces.push_back(std::move(f));
        const Face2& g = faces.back();
        at.push_back(&g);
        PageBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const auto& ring : g.rings) {
            for (const auto& p : ring) {
                b.x0 = std::min(b.x0, p[0]);
                b.y0 = std::min(b.y0, p[1]);
                b.x1 = std::max(b.x1, p[0]);
                b.y1 = std::max(b.y1, p[1]);
            }
        }
        box.push_back(b);
        convex.push_back(g.rings.empty() || is_convex(g.rings.front()));
        plane.push_back(Plane3{&g, extent_of(g.points), axis_of(g.normal)});
        dead.push_back(0);
        rank.push_back(r);
        origin.push_back(from);
        cut_asked.push_back(0);
    }

    Outline outline(size_t i) const {
        static const std::vector<Point2> none;
        return Outline{at[i]->rings.empty() ? &none : &at[i]->rings.front(), box[i], convex[i] != 0};
    }

    // The constraint between two faces whose boxes meet, or the cut of one of them.
    void record(size_t u, size_t v, bool may_cut) {
        if (solids[at[u]->solid].draw_order != solids[at[v]->solid].draw_order) return;
        ++g_stats.candidates;
        if (!overlap(outline(u), outline(v))) return;
        ++g_stats.overlapping;
        Plane c = constraint(plane[u], plane[v]);
        // Points a hair beyond the other's plane are rounding, as far as the scene's booleans
        // round.
        if (c == Plane::Unknown && tol > 1e-7) c = constraint(plane[u], plane[v], tol);
        if (c == Plane::Unknown) {
            const Nearer d = nearer(Side{*at[u], box[u], convex[u] != 0}, Side{*at[v], box[v], convex[v] != 0}, tol);
            if (d == Nearer::Split) {
                // The smaller face is cut (fewer points, then less page), by the other's plane.
                if (may_cut) cut_smaller(u, v);
                return;
            }
            c = d == Nearer::UFirst ? Plane::UFirst : (d == Nearer::VFirst ? Plane::VFirst : Plane::Either);
        }
        if (c == Plane::Either) return;
        const size_t a = c == Plane::UFirst ? u : v, b = c == Plane::UFirst ? v : u;
        edges.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        ++g_stats.constraints;
    }

    bool smaller(size_t a, size_t b) const {
        const size_t na = faces[a].points.size(), nb = faces[b].points.size();
        if (na != nb) return na < nb;
        return (box[a].x1 - box[a].x0) * (box[a].y1 - box[a].y0) <= (box[b].x1 - box[b].x0) * (box[b].y1 - box[b].y0);
    }

    // A face is asked to be cut once: a cut that leaves one side empty is not tried again.
    void ask_cut(size_t x, size_t by) {
        if (cut_asked[x]) return;
        cut_asked[x] = 1;
        cuts.push_back({x, {faces[by].normal, faces[by].points.front()}});
    }

    void cut_smaller(size_t u, size_t v) {
        if (smaller(u, v)) {
            ask_cut(u, v);
        } else {
            ask_cut(v, u);
        }
    }

    // One cut that may open a cycle: on each step of the cycle from a face to the one painted
    // after it, a face that reaches across the other's plane may be cut by it; the smallest such
    // face is.
    bool cut_for_cycle(const std::vector<size_t>& cycle) {
        size_t best = kNone, by = kNone;
        for (size_t k = 0; k < cycle.size(); ++k) {
            // cycle[k + 1] is painted before cycle[k].
            const size_t b = cycle[k], a = cycle[(k + 1) % cycle.size()];
            for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
                if (cut_asked[x] || faces[x].rings.empty() || !straddles(faces[x], faces[y], tol)) continue;
                if (best == kNone || smaller(x, best)) best = x, by = y;
            }
        }
        if (best == kNone) return false;
        ask_cut(best, by);
        return true;
    }

    // Every two faces whose closed boxes meet, compared once. The Kahn order depends only on the
    // set of constraints (the heap pops the earliest face), so the pairs are found through a
    // uniform grid instead of a sweep along x, which on a grid-like layout meets a whole column
    // of faces per face.
    void all_pairs(bool may_cut) {
        const size_t n = faces.size();
        auto meet = [](const PageBox& a, const PageBox& b) {
            return !(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1);
        };
        auto finite = [](const PageBox& b) {
            return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
        };
        std::vector<size_t> live;
        double gx0 = INFINITY, gy0 = INFINITY, gx1 = -INFINITY, gy1 = -INFINITY;
        std::vector<double> sizes;
        for (size_t i = 0; i < n; ++i) {
            if (faces[i].points.empty()) continue;
            live.push_back(i);
            const PageBox& b = box[i];
            if (!finite(b)) continue;
            gx0 = std::min(gx0, b.x0), gy0 = std::min(gy0, b.y0);
            gx1 = std::max(gx1, b.x1), gy1 = std::max(gy1, b.y1);
            sizes.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
        }
        if (live.size() < 2) return;
        double cs = 1.0;
        if (!sizes.empty()) {
            std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
            const double area = (gx1 - gx0) * (gy1 - gy0);
            cs = std::max({2.0 * sizes[sizes.size() / 2], std::sqrt(area / (4.0 * static_cast<double>(live.size()))),
                           1e-9});
        }
        const double limit = 4.0 * static_cast<double>(live.size()) + 16.0;
        double fx = sizes.empty() ? 1.0 : std::floor((gx1 - gx0) / cs) + 1.0;
        double fy = sizes.empty() ? 1.0 : std::floor((gy1 - gy0) / cs) + 1.0;
        while (!(fx * fy <= limit)) {
            cs *= 2.0;
            fx = std::floor((gx1 - gx0) / cs) + 1.0;
            fy = std::floor((gy1 - gy0) / cs) + 1.0;
        }
        const size_t nx = static_cast<size_t>(fx), ny = static_cast<size_t>(fy);
        auto cx = [&](double x) {
            const double c = std::floor((x - gx0) / cs);
            return c <= 0.0 ? size_t{0} : (c >= fx - 1.0 ? nx - 1 : static_cast<size_t>(c));
        };
        auto cy = [&](double y) {
            const double c = std::floor((y - gy0) / cs);
            return c <= 0.0 ? size_t{0} : (c >= fy - 1.0 ? ny - 1 : static_cast<size_t>(c));
        };
        // Faces over many cells (a slab's cap across the die) are compared with every face.
        std::vector<char> big(n, 0);
        std::vector<size_t> start(nx * ny + 1, 0);
        for (size_t i : live) {
            const PageBox& b = box[i];
            if (!finite(b) || (cx(b.x1) - cx(b.x0) + 1) * (cy(b.y1) - cy(b.y0) + 1) > 64) {
                big[i] = 1;
                continue;
            }
            for (size_t y = cy(b.y0); y <= cy(b.y1); ++y) {
                for (size_t x = cx(b.x0); x <= cx(b.x1); ++x) ++start[y * nx + x + 1];
            }
        }
        for (size_t c = 0; c < nx * ny; ++c) start[c + 1] += start[c];
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        std::vector<size_t> cells(start.back());
        for (size_t i : live) {
            if (big[i]) continue;
            const PageBox& b = box[i];
            for (size_t y = cy(b.y0); y <= cy(b.y1); ++y) {
                for (size_t x = cx(b.x0); x <= cx(b.x1); ++x) cells[fill[y * nx + x]++] = i;
            }
        }
        for (size_t c = 0; c < nx * ny; ++c) {
            for (size_t a = start[c]; a < start[c + 1]; ++a) {
                const size_t i = cells[a];
                for (size_t b2 = a + 1; b2 < start[c + 1]; ++b2) {
                    const size_t j = cells[b2];
                    const PageBox& bi = box[i];
                    const PageBox& bj = box[j];
                    if (!meet(bi, bj)) continue;
                    // Counted in the one cell holding the low corner of the boxes' common part.
                    if (cy(std::max(bi.y0, bj.y0)) * nx + cx(std::max(bi.x0, bj.x0)) != c) continue;
                    record(i, j, may_cut);
                }
            }
        }
        for (size_t i : live) {
            if (!big[i]) continue;
            for (size_t j : live) {
                if (j == i || (big[j] && j < i)) continue;
                if (meet(box[i], box[j])) record(i, j, may_cut);
            }
        }
    }

    // The pairs of the faces from `first` on (parts made by the last cuts) with every live face.
    void new_pairs(size_t first, bool may_cut) {
        for (size_t i = first; i < faces.size(); ++i) {
            if (dead[i] || faces[i].points.empty()) continue;
            const PageBox& a = box[i];
            for (size_t j = 0; j < faces.size(); ++j) {
                if (j == i || dead[j] || (j >= first && j < i) || faces[j].points.empty()) continue;
                const PageBox& b = box[j];
                if (!(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1)) record(i, j, may_cut);
            }
        }
    }

    // The cuts asked for: each face in two, its parts added. The number of the first part.
    size_t make_cuts() {
        const size_t first = faces.size();
        for (const auto& [i, by] : cuts) {
            auto [back, front] = split_by_plane(faces[i], by[0], by[1], tol);
            if (back.rings.empty() || front.rings.empty()) continue;
            ++g_stats.splits;
            dead[i] = 1;
            size_t o = origin[i];
            if (o == kNone) {
                o = wholes.size();
                wholes.push_back(faces[i]);
            }
            const size_t from = rank[i].first;
            add(std::move(back), {from, ++serial}, o);
            add(std::move(front), {from, ++serial}, o);
        }
        cuts.clear();
        return first;
    }
};

}  // namespace

PairStats last_pair_stats() { return g_stats; }

std::vector<Face2> cull_and_sort_with(std::vector<Face2> faces, const std::vector<solid::Solid>& solids,
                                      config::SortMode mode) {
    std::vector<Face2> kept;
    kept.reserve(faces.size());
    for (Face2& f : faces) {
        if (f.facing > 1e-9) kept.push_back(std::move(f));
    }
    faces.clear();
    faces.shrink_to_fit();
    auto order_of = [&](const Face2& f) { return solids[f.solid].draw_order; };
    std::stable_sort(kept.begin(), kept.end(), [&](const Face2& a, const Face2& b) {
        const int32_t oa = order_of(a), ob = order_of(b);
        if (oa != ob) return oa < ob;
        const int64_t da = total_key(a.depth), db = total_key(b.depth);
        if (da != db) return da < db;
        const int64_t ha = total_key(a.height), hb = total_key(b.height);
        if (ha != hb) return ha < hb;
        return a.solid < b.solid;
    });
    g_stats = PairStats{};
    // Constraints name faces by 32-bit numbers; a list beyond them (more faces than memory holds
    // anyway) keeps the depth order.
    constexpr size_t kCuts = 256;
    if (mode == config::SortMode::Depth || kept.size() >= std::numeric_limits<uint32_t>::max() - 2 * kCuts) {
        return kept;
    }

    Scene scene{.solids = solids};
    const size_t n0 = kept.size();
    for (size_t i = 0; i < n0; ++i) scene.add(std::move(kept[i]), {i, 0}, kNone);
    kept.clear();
    kept.shrink_to_fit();
    scene.tol = meeting_tolerance(scene.faces);
    // A face that no order of whole faces can place (in front of another at one part of their
    // overlap, behind it at another, or on a cycle of faces each in front of the next) is cut by
    // another's plane, and the parts are compared with the faces they meet; cuts are rare, so a
    // bounded number of rounds and of parts suffices, after which a cycle is broken as it comes.
    std::vector<size_t> order;  // face numbers in painting order
    {
        auto phase = zor_core::profile::scope("sort: pairwise constraints");
        scene.all_pairs(true);
    }
    for (int round = 0;; ++round) {
        const bool may_cut = round < 8 && scene.faces.size() < n0 + kCuts;
        if (scene.cuts.empty()) {
            // The live faces in depth order, numbered for the topological order.
            std::vector<size_t> live;
            live.reserve(scene.faces.size());
            for (size_t i = 0; i < scene.faces.size(); ++i) {
                if (!scene.dead[i]) live.push_back(i);
            }
            const bool cut_any = live.size() != scene.faces.size();
            if (cut_any) {
                std::sort(live.begin(), live.end(), [&](size_t a, size_t b) { return scene.rank[a] < scene.rank[b]; });
            }
            std::vector<uint32_t> number;
            std::vector<std::array<uint32_t, 2>> edges;
            if (cut_any) {
                number.assign(scene.faces.size(), std::numeric_limits<uint32_t>::max());
                for (size_t k = 0; k < live.size(); ++k) number[live[k]] = static_cast<uint32_t>(k);
                for (const auto& e : scene.edges) {
                    if (!scene.dead[e[0]] && !scene.dead[e[1]]) edges.push_back({number[e[0]], number[e[1]]});
                }
            }
            const auto& numbered = cut_any ? edges : scene.edges;
            std::vector<size_t> cycle;
            std::vector<size_t> ranked = kahn(live.size(), numbered, may_cut ? &cycle : nullptr);
            if (!cycle.empty()) {
                for (size_t& c : cycle) c = live[c];
                // A cycle no cut can open is broken as it comes.
                if (!scene.cut_for_cycle(cycle)) ranked = kahn(live.size(), numbered, nullptr);
            }
            if (scene.cuts.empty()) {
                order.reserve(ranked.size());
                for (size_t k : ranked) order.push_back(live[k]);
                break;
            }
        }
        const size_t first = scene.make_cuts();
        auto phase = zor_core::profile::scope("sort: pairwise constraints");
        scene.new_pairs(first, round + 1 < 8 && scene.faces.size() < n0 + kCuts);
    }

    std::vector<Face2> result;
    result.reserve(order.size());
    // The first part of a cut opaque face to be painted paints the whole face, and the later
    // parts paint over it: the same picture, without the background showing through along the
    // cut where the parts' edges are smoothed.
    std::vector<uint8_t> whole_painted(scene.wholes.size(), 0);
    for (size_t i : order) {
        const size_t o = scene.origin[i];
        if (o != kNone && !whole_painted[o] && solids[scene.wholes[o].solid].opacity >= 1.0) {
            whole_painted[o] = 1;
            result.push_back(std::move(scene.wholes[o]));
        } else {
            result.push_back(std::move(scene.faces[i]));
        }
    }
    return result;
}

}  // namespace zor_viz::sort
