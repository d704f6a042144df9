#include "sort/nearer.hpp"
#include "sort/vec.hpp"

#include <algorithm>
#include <cmath>

#include "total_order.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_viz::sort {

using project::Face2;
using project::Point2;
using project::Point3;
using solid::PolygonF64;
namespace bf = zor_core::geo::boolean_f64;

namespace {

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
    // Page points in the order of the 3-D points: ring after ring.
    auto each = [&](auto&& visit) {
        size_t k = 0;
        for (const auto& r : f.rings) {
            for (const auto& p : r) visit(k++, p);
        }
    };
    const Point2 q0 = f.rings.front().front();
    size_t i1 = 0, i2 = 0;
    Point2 q1 = q0, q2 = q0;
    double far = -1.0;
    each([&](size_t k, const Point2& q) {
        const double d = (q[0] - q0[0]) * (q[0] - q0[0]) + (q[1] - q0[1]) * (q[1] - q0[1]);
        if (d > far) far = d, i1 = k, q1 = q;
    });
    const Point2 e1{q1[0] - q0[0], q1[1] - q0[1]};
    double wide = -1.0;
    each([&](size_t k, const Point2& q) {
        const double c = std::fabs(e1[0] * (q[1] - q0[1]) - e1[1] * (q[0] - q0[0]));
        if (c > wide) wide = c, i2 = k, q2 = q;
    });
    const Point2 e2{q2[0] - q0[0], q2[1] - q0[1]};
    const double det = e1[0] * e2[1] - e1[1] * e2[0];
    // A face seen almost edge-on spans no page area to lift from.
    if (!(std::fabs(det) > 1e-9 * far) || !std::isfinite(det)) return l;
    l.ok = true;
    l.q0 = q0;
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

// The convex ring A clipped to the convex ring B, into `out` (`in` is working room).
void clip_convex(const std::vector<Point2>& A, const std::vector<Point2>& B, std::vector<Point2>& out,
                 std::vector<Point2>& in) {
    out.assign(A.begin(), A.end());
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
}

bool boxes_meet(const PageBox& a, const PageBox& b) { return !(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1); }

PageBox ring_box(const std::vector<Point2>& r) {
    PageBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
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
std::vector<PolygonF64> material(const Face2& f, const PageBox& near) {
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

// Whether a part of the overlap has area: slivers along a shared edge are rounding.
bool substantial(const std::vector<Point2>& part, const PageBox& a, const PageBox& b) {
    const double span = std::min(std::max(a.x1 - a.x0, a.y1 - a.y0), std::max(b.x1 - b.x0, b.y1 - b.y0));
    return part.size() >= 3 && std::fabs(ring_area(part)) > 1e-7 * span * span;
}

// The outer rings of the parts of the page where both faces have material.
std::vector<std::vector<Point2>> common_parts(const Side& U, const Side& V) {
    std::vector<std::vector<Point2>> parts;
    auto r = bf::intersection_f64(material(U.face, V.box), material(V.face, U.box));
    if (!r) return parts;
    for (const auto& poly : r->polygons) {
        if (!(poly.signed_area() > 0.0)) continue;
        std::vector<Point2> ring;
        ring.reserve(poly.size());
        for (const auto& p : poly.vertices()) ring.push_back({p.x, p.y});
        if (substantial(ring, U.box, V.box)) parts.push_back(std::move(ring));
    }
    return parts;
}

// Where the line through page point `o` along unit direction `d` runs inside the face's
// material, as parameters along it: each crossing of a ring's edge (an end on the line counts as
// lying on the positive side, so a crossing at a corner counts once), sorted and paired.
void inside_along(const Face2& f, const Point2& o, const Point2& d, std::vector<double>& t) {
    t.clear();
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
}

// Whether the faces cut through each other: the line where u meets v's plane, seen on the page,
// runs inside both faces' material over more than a point, with material of both on either side
// of it. Such faces have no order (their solids interpenetrate), and this needs no boolean. A
// face that reaches through the other's plane only where the other ends (a pad's wall through the
// hole in an oxide's top, a wire's top through the hole in the oxide's wall at the die's edge)
// meets the line along the other's edge, with the other's material on one side only: such faces
// are ordered part by part.
bool cut_through(const Face2& u, const PageBox& ubox, const Face2& v, const Lift& lu, double tol) {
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
    thread_local std::vector<double> a, b;
    inside_along(u, o, d, a);
    inside_along(v, o, d, b);
    const double span = std::fmax(ubox.x1 - ubox.x0, ubox.y1 - ubox.y0);
    // Points of the common runs are looked at a little to each side of the line: far enough that
    // u lies beyond v's plane by more than the scene's rounding, which an edge of v that came from
    // the same boolean as u's does not.
    const double aside = std::fmax(10.0 * tol / g, 1e-6 * span);
    const Point2 across{gx / g, gy / g};
    auto both_sides = [&](double t) {
        for (const double k : {-aside, aside}) {
            const Point2 q{o[0] + t * d[0] + k * across[0], o[1] + t * d[1] + k * across[1]};
            if (!project::in_material(u.rings, q) || !project::in_material(v.rings, q)) return false;
        }
        return true;
    };
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const double lo = std::fmax(a[i], b[j]), hi = std::fmin(a[i + 1], b[j + 1]);
        if (hi - lo > 1e-6 * span) {
            for (const double f : {0.25, 0.5, 0.75}) {
                if (both_sides(lo + f * (hi - lo))) return true;
            }
        }
        if (a[i + 1] < b[j + 1]) {
            i += 2;
        } else {
            j += 2;
        }
    }
    return false;
}

}  // namespace

Nearer nearer(const Side& U, const Side& V, double tol) {
    const Face2& u = U.face;
    const Face2& v = V.face;
    // Measured on the face of fewer points, lifted against the other's plane.
    if (v.points.size() < u.points.size()) {
        const Nearer d = nearer(V, U, tol);
        return d == Nearer::UFirst ? Nearer::VFirst : (d == Nearer::VFirst ? Nearer::UFirst : d);
    }
    if (u.points.empty() || v.points.empty() || u.rings.empty() || v.rings.empty()) return Nearer::Unknown;
    const Lift lu = lift_of(u);
    if (!lu.ok) return Nearer::Unknown;
    const Point3& nv = v.normal;
    const Point3& pv = v.points.front();
    double lo = INFINITY, hi = -INFINITY;
    // The range of n_v . (lift(q) - p_v) over one part of the overlap.
    auto part = [&](const std::vector<Point2>& ring) {
        for (const auto& q : ring) {
            const double t = side_at(lu, q, nv, pv);
            if (std::isnan(t)) return false;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        return true;
    };
    if (U.convex && V.convex && u.rings.size() == 1 && v.rings.size() == 1) {
        // Two convex faces overlap in one convex part; faces that cut through each other take
        // both sides in it.
        thread_local std::vector<Point2> common, work;
        clip_convex(u.rings.front(), v.rings.front(), common, work);
        if (!substantial(common, U.box, V.box) || !part(common)) return Nearer::Unknown;
        if (lo < -tol && hi > tol) return Nearer::Unknown;
    } else {
        // Parts of the overlap may meet at a corner of a hole, or a part reach round one, on both
        // sides of v's plane where u does not cut through v: u is then cut.
        if (cut_through(u, U.box, v, lu, tol)) return Nearer::Unknown;
        const auto parts = common_parts(U, V);
        if (parts.empty()) return Nearer::Unknown;
        for (const auto& p : parts) {
            if (!part(p)) return Nearer::Unknown;
        }
    }
    // u lies behind v's plane wherever they overlap: u first; in front of it: v first.
    if (hi <= tol && lo < -tol) return Nearer::UFirst;
    if (lo >= -tol && hi > tol) return Nearer::VFirst;
    if (hi <= tol && lo >= -tol) return Nearer::Unknown;
    return Nearer::Split;
}

}  // namespace zor_viz::sort
