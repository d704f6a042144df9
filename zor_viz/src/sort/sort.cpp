#include "zor_viz/sort.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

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

struct Box {
    double x0, y0, x1, y1;
};

// One face's outline, prepared once: its first ring, box and convexity.
struct Outline {
    const std::vector<Point2>* ring;
    Box box;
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

double orient(const Point2& a, const Point2& b, const Point2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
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

double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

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

// A page point lifted onto the face's plane: the projection is affine, so three page points of
// the face that span the page and their 3-D points fix it.
struct Lift {
    bool ok = false;
    Point2 q0{}, e1{}, e2{};
    Point3 p0{}, d1{}, d2{};
    double det = 0.0;
};

Lift lift_of(const Face2& f) {
    Lift l;
    size_t total = 0;
    for (const auto& r : f.rings) total += r.size();
    if (total != f.points.size() || total < 3) return l;
    std::vector<const Point2*> q;
    q.reserve(total);
    for (const auto& r : f.rings) {
        for (const auto& p : r) q.push_back(&p);
    }
    size_t i1 = 0, i2 = 0;
    double far = -1.0;
    for (size_t i = 1; i < total; ++i) {
        const double d = std::hypot((*q[i])[0] - (*q[0])[0], (*q[i])[1] - (*q[0])[1]);
        if (d > far) far = d, i1 = i;
    }
    const Point2 e1{(*q[i1])[0] - (*q[0])[0], (*q[i1])[1] - (*q[0])[1]};
    double wide = -1.0;
    for (size_t i = 1; i < total; ++i) {
        const double c = std::fabs(e1[0] * ((*q[i])[1] - (*q[0])[1]) - e1[1] * ((*q[i])[0] - (*q[0])[0]));
        if (c > wide) wide = c, i2 = i;
    }
    const Point2 e2{(*q[i2])[0] - (*q[0])[0], (*q[i2])[1] - (*q[0])[1]};
    const double det = e1[0] * e2[1] - e1[1] * e2[0];
    // A face seen almost edge-on spans no page area to lift from.
    if (!(std::fabs(det) > 1e-9 * far * far) || !std::isfinite(det)) return l;
    l.ok = true;
    l.q0 = *q[0];
    l.e1 = e1;
    l.e2 = e2;
    l.det = det;
    l.p0 = f.points[0];
    l.d1 = sub(f.points[i1], f.points[0]);
    l.d2 = sub(f.points[i2], f.points[0]);
    return l;
}

// n . (lift(q) - o): which side of a plane the face is at the page point q.
double side_at(const Lift& l, const Point2& q, const Point3& n, const Point3& o) {
    const double rx = q[0] - l.q0[0], ry = q[1] - l.q0[1];
    const double a = (rx * l.e2[1] - ry * l.e2[0]) / l.det;
    const double b = (l.e1[0] * ry - l.e1[1] * rx) / l.det;
    return dot(n, sub(l.p0, o)) + a * dot(n, l.d1) + b * dot(n, l.d2);
}

double ring_area(const std::vector<Point2>& r) {
    double a = 0.0;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += r[j][0] * r[i][1] - r[i][0] * r[j][1];
    return a / 2.0;
}

// The convex ring A clipped to the convex ring B.
std::vector<Point2> clip_convex(const std::vector<Point2>& A, const std::vector<Point2>& B) {
    std::vector<Point2> out = A, in;
    const double sign = ring_area(B) < 0.0 ? -1.0 : 1.0;
    for (size_t i = 0; i < B.size() && !out.empty(); ++i) {
        const Point2& a = B[i];
        const Point2& b = B[(i + 1) % B.size()];
        in.swap(out);
        out.clear();
        auto f = [&](const Point2& p) { return sign * orient(a, b, p); };
        for (size_t k = 0; k < in.size(); ++k) {
            const Point2& p = in[k];
            const Point2& r = in[(k + 1) % in.size()];
            const double fp = f(p), fr = f(r);
            if (fp >= 0.0) out.push_back(p);
            if ((fp > 0.0 && fr < 0.0) || (fp < 0.0 && fr > 0.0)) {
                const double t = fp / (fp - fr);
                out.push_back({p[0] + t * (r[0] - p[0]), p[1] + t * (r[1] - p[1])});
            }
        }
    }
    return out;
}

bool boxes_meet(const Box& a, const Box& b) { return !(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1); }

Box ring_box(const std::vector<Point2>& r) {
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : r) {
        b.x0 = std::min(b.x0, p[0]);
        b.y0 = std::min(b.y0, p[1]);
        b.x1 = std::max(b.x1, p[0]);
        b.y1 = std::max(b.y1, p[1]);
    }
    return b;
}

// A face's rings for the boolean, the outer ring counter-clockwise and its holes clockwise; holes
// that do not reach `near` are left out (a cap round thousands of holes meets a wall at a few).
std::vector<PolygonF64> material(const Face2& f, const Box& near) {
    std::vector<PolygonF64> out;
    for (size_t r = 0; r < f.rings.size(); ++r) {
        const auto& ring = f.rings[r];
        if (ring.size() < 3 || (r > 0 && !boxes_meet(ring_box(ring), near))) continue;
        std::vector<zor_core::geo::Vector2> v;
        v.reserve(ring.size());
        for (const auto& p : ring) v.emplace_back(p[0], p[1]);
        if ((ring_area(ring) < 0.0) == (r == 0)) std::reverse(v.begin(), v.end());
        out.emplace_back(std::move(v));
    }
    return out;
}

// The outer rings of the parts of the page where both faces have material.
std::vector<std::vector<Point2>> common_parts(const Face2& u, const Outline& U, const Face2& v, const Outline& V) {
    std::vector<std::vector<Point2>> parts;
    if (U.convex && V.convex && u.rings.size() == 1 && v.rings.size() == 1) {
        parts.push_back(clip_convex(*U.ring, *V.ring));
    } else {
        auto r = bf::intersection_f64(material(u, V.box), material(v, U.box));
        if (!r) return parts;
        for (const auto& poly : r->polygons) {
            if (!(poly.signed_area() > 0.0)) continue;
            std::vector<Point2> ring;
            ring.reserve(poly.size());
            for (const auto& p : poly.vertices()) ring.push_back({p.x, p.y});
            parts.push_back(std::move(ring));
        }
    }
    // Slivers along a shared edge are rounding, not overlap.
    const double span = std::min(std::max(U.box.x1 - U.box.x0, U.box.y1 - U.box.y0),
                                 std::max(V.box.x1 - V.box.x0, V.box.y1 - V.box.y0));
    std::erase_if(parts, [&](const std::vector<Point2>& p) {
        return p.size() < 3 || !(std::fabs(ring_area(p)) > 1e-7 * span * span);
    });
    return parts;
}

enum class Verdict { None, UFirst, VFirst, Split };

// How far apart two faces must be to count as apart where they overlap: points that passed
// through the float booleans carry errors of about a billionth of the extent of the operands
// (the die, for a solid that fills around others), so a wall's foot may lie a few tenths of a
// nanometre below the cap it stands on, far more than the plane tests' fixed tolerance.
double meeting_tolerance(const std::vector<Face2>& faces) {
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

constexpr size_t kNoOrigin = static_cast<size_t>(-1);

// Where the line through page point `o` along unit direction `d` runs inside the face's
// material, as parameters along it: each crossing of a ring's edge (an end on the line counts as
// lying on the positive side, so a crossing at a corner counts once), sorted and paired.
std::vector<double> inside_along(const Face2& f, const Point2& o, const Point2& d) {
    std::vector<double> t;
    for (const auto& ring : f.rings) {
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const Point2& a = ring[j];
            const Point2& b = ring[i];
            const double sa = d[0] * (a[1] - o[1]) - d[1] * (a[0] - o[0]);
            const double sb = d[0] * (b[1] - o[1]) - d[1] * (b[0] - o[0]);
            if ((sa >= 0.0) == (sb >= 0.0)) continue;
            const double k = sa / (sa - sb);
            const Point2 c{a[0] + k * (b[0] - a[0]), a[1] + k * (b[1] - a[1])};
            t.push_back((c[0] - o[0]) * d[0] + (c[1] - o[1]) * d[1]);
        }
    }
    std::sort(t.begin(), t.end(), total_less);
    if (t.size() % 2 != 0) t.pop_back();
    return t;
}

// Whether the faces cut through each other: the line where u meets v's plane, seen on the page,
// runs inside both faces' material over more than a point. Such faces have no order (their solids
// interpenetrate), and this needs no boolean.
bool cut_through(const Face2& u, const Face2& v, const Lift& lu) {
    const Point3& nv = v.normal;
    const Point3& pv = v.points.front();
    const double c = side_at(lu, lu.q0, nv, pv);
    const double gx = side_at(lu, {lu.q0[0] + 1.0, lu.q0[1]}, nv, pv) - c;
    const double gy = side_at(lu, {lu.q0[0], lu.q0[1] + 1.0}, nv, pv) - c;
    const double g = std::hypot(gx, gy);
    if (!(g > 0.0) || !std::isfinite(g)) return false;
    // The line c + gx (x - x0) + gy (y - y0) = 0.
    const Point2 o{lu.q0[0] - c * gx / (g * g), lu.q0[1] - c * gy / (g * g)};
    const Point2 d{-gy / g, gx / g};
    const std::vector<double> a = inside_along(u, o, d), b = inside_along(v, o, d);
    double span = 0.0;
    for (const auto& r : u.rings) {
        const Box bx = ring_box(r);
        span = std::fmax(span, std::fmax(bx.x1 - bx.x0, bx.y1 - bx.y0));
    }
    double common = 0.0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        common += std::fmax(0.0, std::fmin(a[i + 1], b[j + 1]) - std::fmax(a[i], b[j]));
        if (a[i + 1] < b[j + 1]) {
            i += 2;
        } else {
            j += 2;
        }
    }
    return common > 1e-6 * span;
}

// Two faces whose planes decide nothing: which is nearer where their pictures overlap. On each
// part of the overlap one face is nearer throughout unless the faces cut through each other
// there; faces that do not meet but overlap in parts with different faces in front need a split.
Verdict by_overlap(const Face2& u, const Outline& U, const Face2& v, const Outline& V, double tol) {
    // Measured on the face of fewer points, lifted against the other's plane.
    if (v.points.size() < u.points.size()) {
        const Verdict d = by_overlap(v, V, u, U, tol);
        return d == Verdict::UFirst ? Verdict::VFirst : (d == Verdict::VFirst ? Verdict::UFirst : d);
    }
    const Lift lu = lift_of(u);
    if (!lu.ok) return Verdict::None;
    if (cut_through(u, v, lu)) return Verdict::None;
    const auto parts = common_parts(u, U, v, V);
    if (parts.empty()) return Verdict::None;
    const Point3& nv = v.normal;
    const Point3& pv = v.points.front();
    double lo = INFINITY, hi = -INFINITY;
    bool through = false;
    for (const auto& part : parts) {
        double plo = INFINITY, phi = -INFINITY;
        for (const auto& q : part) {
            const double t = side_at(lu, q, nv, pv);
            if (std::isnan(t)) return Verdict::None;
            plo = std::min(plo, t);
            phi = std::max(phi, t);
        }
        through = through || (plo < -tol && phi > tol);
        lo = std::min(lo, plo);
        hi = std::max(hi, phi);
    }
    // u lies behind v's plane wherever they overlap: u first; in front of it: v first.
    if (hi <= tol && lo < -tol) return Verdict::UFirst;
    if (lo >= -tol && hi > tol) return Verdict::VFirst;
    if (through || (hi <= tol && lo >= -tol)) return Verdict::None;
    return Verdict::Split;
}

struct SplitRequest {
    bool wanted = false;
    Point3 normal{}, at{};
    double eps = 0.0;
};

double box_area(const Box& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); }

// One pass over every two faces whose boxes meet: the constraints into `before` and `pending`,
// and, with `split`, the faces to cut before the next pass.
void pairwise_pass(const std::vector<Face2>& kept, const std::vector<solid::Solid>& solids, double tol,
                   std::vector<std::vector<size_t>>& before, std::vector<size_t>& pending,
                   std::vector<SplitRequest>* split, size_t& requests) {
    const size_t n = kept.size();
    auto order_of = [&](const Face2& f) { return solids[f.solid].draw_order; };
    {
        auto phase = zor_core::profile::scope("sort: pairwise constraints");
        std::vector<Outline> out(n);
        std::vector<Plane3> planes(n);
        for (size_t i = 0; i < n; ++i) {
            Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
            for (const auto& ring : kept[i].rings) {
                for (const auto& p : ring) {
                    b.x0 = std::min(b.x0, p[0]);
                    b.y0 = std::min(b.y0, p[1]);
                    b.x1 = std::max(b.x1, p[0]);
                    b.y1 = std::max(b.y1, p[1]);
                }
            }
            static const std::vector<Point2> none;
            const auto& first = kept[i].rings.empty() ? none : kept[i].rings.front();
            out[i] = Outline{&first, b, is_convex(first)};
            planes[i] = Plane3{&kept[i], extent_of(kept[i].points), axis_of(kept[i].normal)};
        }
        // Every two faces whose closed boxes meet are compared once. The Kahn order below depends
        // only on the set of constraints (successors are listed by ascending index, the heap pops
        // the smallest), so the pairs are found through a uniform grid instead of a sweep along x,
        // which on a grid-like layout meets a whole column of faces per face.
        auto record = [&](size_t u, size_t v) {
            if (order_of(kept[u]) != order_of(kept[v])) return;
            ++g_stats.candidates;
            if (!overlap(out[u], out[v])) return;
            ++g_stats.overlapping;
            Plane c = constraint(planes[u], planes[v]);
            // Points a hair beyond the other's plane are rounding, as far as the scene's
            // booleans round.
            if (c == Plane::Unknown && tol > 1e-7) c = constraint(planes[u], planes[v], tol);
            if (c == Plane::Unknown) {
                const Verdict d = by_overlap(kept[u], out[u], kept[v], out[v], tol);
                if (d == Verdict::Split) {
                    // The smaller face is cut (fewer points, then less page), by the other's plane.
                    if (split) {
                        const size_t nu = kept[u].points.size(), nv = kept[v].points.size();
                        const bool cut_u = nu != nv ? nu < nv : box_area(out[u].box) <= box_area(out[v].box);
                        const size_t x = cut_u ? u : v, y = cut_u ? v : u;
                        if (!(*split)[x].wanted) {
                            (*split)[x] = SplitRequest{true, kept[y].normal, kept[y].points.front(), tol};
                            ++requests;
                        }
                    }
                    return;
                }
                c = d == Verdict::UFirst ? Plane::UFirst : (d == Verdict::VFirst ? Plane::VFirst : Plane::Either);
            }
            if (c == Plane::Either) return;
            const size_t a = c == Plane::UFirst ? u : v, b = c == Plane::UFirst ? v : u;
            before[b].push_back(a);
            ++pending[b];
            ++g_stats.constraints;
        };
        auto meet = [](const Box& a, const Box& b) {
            return !(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1);
        };
        auto finite = [](const Box& b) {
            return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
        };
        std::vector<size_t> live;
        double gx0 = INFINITY, gy0 = INFINITY, gx1 = -INFINITY, gy1 = -INFINITY;
        std::vector<double> sizes;
        for (size_t i = 0; i < n; ++i) {
            if (kept[i].points.empty()) continue;
            live.push_back(i);
            const Box& b = out[i].box;
            if (!finite(b)) continue;
            gx0 = std::min(gx0, b.x0), gy0 = std::min(gy0, b.y0);
            gx1 = std::max(gx1, b.x1), gy1 = std::max(gy1, b.y1);
            sizes.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
        }
        if (live.size() >= 2) {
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
                const Box& b = out[i].box;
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
                const Box& b = out[i].box;
                for (size_t y = cy(b.y0); y <= cy(b.y1); ++y) {
                    for (size_t x = cx(b.x0); x <= cx(b.x1); ++x) cells[fill[y * nx + x]++] = i;
                }
            }
            for (size_t c = 0; c < nx * ny; ++c) {
                for (size_t a = start[c]; a < start[c + 1]; ++a) {
                    const size_t i = cells[a];
                    for (size_t b2 = a + 1; b2 < start[c + 1]; ++b2) {
                        const size_t j = cells[b2];
                        const Box& bi = out[i].box;
                        const Box& bj = out[j].box;
                        if (!meet(bi, bj)) continue;
                        // Counted in the one cell holding the low corner of the boxes' common part.
                        if (cy(std::max(bi.y0, bj.y0)) * nx + cx(std::max(bi.x0, bj.x0)) != c) continue;
                        record(i, j);
                    }
                }
            }
            for (size_t i : live) {
                if (!big[i]) continue;
                for (size_t j : live) {
                    if (j == i || (big[j] && j < i)) continue;
                    if (meet(out[i].box, out[j].box)) record(i, j);
                }
            }
        }
    }
}

// The faces in painting order under the constraints: a face whose constraints are met goes
// first, the one earliest in the depth order among several. When every face left waits for
// another (a cycle), `cycle` given receives one cycle, each face preceded by the next, and the
// order is left empty; without it the earliest face left goes next.
std::vector<size_t> kahn(const std::vector<std::vector<size_t>>& before, std::vector<size_t> pending,
                         std::vector<size_t>* cycle) {
    auto phase = zor_core::profile::scope("sort: kahn");
    const size_t n = before.size();
    std::vector<std::vector<size_t>> succ(n);
    for (size_t b = 0; b < n; ++b) {
        for (size_t a : before[b]) succ[a].push_back(b);
    }
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> heap;
    for (size_t i = 0; i < n; ++i) {
        if (pending[i] == 0) heap.push(i);
    }
    std::vector<bool> emitted(n, false);
    std::vector<size_t> order;
    order.reserve(n);
    size_t cursor = 0;  // every index below it is emitted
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
                std::vector<size_t> seen(n, kNoOrigin);
                std::vector<size_t> path;
                size_t x = next;
                while (seen[x] == kNoOrigin) {
                    seen[x] = path.size();
                    path.push_back(x);
                    size_t p = n;
                    for (size_t a : before[x]) {
                        if (!emitted[a]) {
                            p = a;
                            break;
                        }
                    }
                    if (p == n) break;
                    x = p;
                }
                if (seen[x] != kNoOrigin && seen[x] < path.size() && path.back() != x) {
                    cycle->assign(path.begin() + static_cast<std::ptrdiff_t>(seen[x]), path.end());
                    return {};
                }
            }
            ++g_stats.cycle_breaks;
        }
        emitted[next] = true;
        ++done;
        order.push_back(next);
        for (size_t s : succ[next]) {
            if (pending[s] == 0) continue;
            if (--pending[s] == 0) heap.push(s);
        }
    }
    return order;
}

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

// One cut that may open a cycle: on each step of the cycle from a face to the one painted after
// it, a face that reaches across the other's plane may be cut by it; the smallest such face is.
size_t cut_for_cycle(const std::vector<Face2>& kept, const std::vector<size_t>& cycle, double tol,
                     std::vector<SplitRequest>& split) {
    size_t best_face = kNoOrigin, best_by = kNoOrigin;
    auto smaller = [&](size_t a, size_t b) {
        if (b == kNoOrigin) return true;
        const size_t na = kept[a].points.size(), nb = kept[b].points.size();
        if (na != nb) return na < nb;
        auto area = [&](size_t i) {
            double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
            for (const auto& p : kept[i].rings.front()) {
                x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
                x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
            }
            return (x1 - x0) * (y1 - y0);
        };
        return area(a) < area(b);
    };
    for (size_t k = 0; k < cycle.size(); ++k) {
        // cycle[k + 1] is painted before cycle[k].
        const size_t b = cycle[k], a = cycle[(k + 1) % cycle.size()];
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            if (kept[x].rings.empty() || !straddles(kept[x], kept[y], tol)) continue;
            if (smaller(x, best_face)) best_face = x, best_by = y;
        }
    }
    if (best_face == kNoOrigin) return 0;
    split[best_face] = SplitRequest{true, kept[best_by].normal, kept[best_by].points.front(), tol};
    return 1;
}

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
    if (mode == config::SortMode::Depth) return kept;

    g_stats = PairStats{};
    const double tol = meeting_tolerance(kept);
    std::vector<std::vector<size_t>> before;
    std::vector<size_t> pending;
    // A face that no order of whole faces can place (in front of another at one part of their
    // overlap, behind it at another, or on a cycle of faces each in front of the next) is cut by
    // another's plane, and the pass runs again on the new list; cuts are rare, so a bounded
    // number of rounds and of new faces suffices, after which a cycle is broken as it comes.
    const size_t budget = kept.size() + 256;
    // The faces that were cut, whole, and which of them each face of the list is a part of.
    std::vector<Face2> wholes;
    std::vector<size_t> origin(kept.size(), kNoOrigin);
    std::vector<size_t> order;
    for (int round = 0;; ++round) {
        const size_t n = kept.size();
        const bool may_split = round < 8 && n < budget;
        before.assign(n, {});
        pending.assign(n, 0);
        std::vector<SplitRequest> split(may_split ? n : 0);
        size_t requests = 0;
        pairwise_pass(kept, solids, tol, before, pending, may_split ? &split : nullptr, requests);
        if (requests == 0) {
            std::vector<size_t> cycle;
            order = kahn(before, pending, may_split ? &cycle : nullptr);
            if (!cycle.empty()) requests = cut_for_cycle(kept, cycle, tol, split);
            if (requests == 0) {
                if (order.empty()) order = kahn(before, pending, nullptr);
                break;
            }
        }
        std::vector<Face2> next;
        std::vector<size_t> next_origin;
        next.reserve(n + requests);
        next_origin.reserve(n + requests);
        for (size_t i = 0; i < n; ++i) {
            if (split[i].wanted) {
                auto [back, front] = split_by_plane(kept[i], split[i].normal, split[i].at, split[i].eps);
                if (!back.rings.empty() && !front.rings.empty()) {
                    ++g_stats.splits;
                    size_t o = origin[i];
                    if (o == kNoOrigin) {
                        o = wholes.size();
                        wholes.push_back(kept[i]);
                    }
                    next.push_back(std::move(back));
                    next.push_back(std::move(front));
                    next_origin.push_back(o);
                    next_origin.push_back(o);
                    continue;
                }
            }
            next.push_back(std::move(kept[i]));
            next_origin.push_back(origin[i]);
        }
        kept = std::move(next);
        origin = std::move(next_origin);
    }
    std::vector<Face2> result;
    result.reserve(order.size());
    // The first part of a cut opaque face to be painted paints the whole face, and the later
    // parts paint over it: the same picture, without the background showing through along the
    // cut where the parts' edges are smoothed.
    std::vector<uint8_t> whole_painted(wholes.size(), 0);
    for (size_t i : order) {
        const size_t o = origin[i];
        if (o != kNoOrigin && !whole_painted[o] && solids[wholes[o].solid].opacity >= 1.0) {
            whole_painted[o] = 1;
            result.push_back(std::move(wholes[o]));
        } else {
            result.push_back(std::move(kept[i]));
        }
    }
    return result;
}

}  // namespace zor_viz::sort
