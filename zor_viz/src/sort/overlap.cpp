#include "sort/overlap.hpp"

#include <algorithm>
#include <cmath>

#include "sort/vec.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_viz::sort {

using project::Point2;
using solid::PolygonF64;
namespace bf = zor_core::geo::boolean_f64;

namespace {

// Faces of more edges than this keep their edges in a tree; pairs of convex faces of at most
// twice as many edges together are first tried by separating axes.
constexpr size_t kIndexed = 32;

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

double seg_dist(const Point2& a, const Point2& b, const Point2& p) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a[0] + t * dx - p[0], a[1] + t * dy - p[1]);
}

PageBox grown(PageBox b, double d) { return {b.x0 - d, b.y0 - d, b.x1 + d, b.y1 + d}; }

PageBox segment_box(const Point2& a, const Point2& b) {
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

enum class Sat { Apart, Overlap, Touch };

// Separating axes over every edge of both convex rings; no allocation.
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

    // Every piece of P's boundary within `common` (beyond it P lies outside Q), split where Q's
    // vertices touch it, classified against Q by its midpoint. Without proper crossings a piece
    // lies wholly inside, on or outside Q. Returns true when a piece lies inside; `all_on` stays
    // true while every piece lies on Q.
    bool boundary_enters(const PageShape& P, const PageShape& Q, const PageBox& common, bool& all_on,
                         std::vector<double>& cuts) const {
        size_t near = 0;
        bool inside = false;
        P.edges_near(common, [&](const Point2& a, const Point2& b) {
            ++near;
            if (inside) return;
            const double dx = b[0] - a[0], dy = b[1] - a[1];
            const double l2 = dx * dx + dy * dy;
            cuts.clear();
            cuts.push_back(0.0);
            if (l2 > 0.0) {
                Q.edges_near(grown(segment_box(a, b), eps), [&](const Point2& q, const Point2&) {
                    if (seg_dist(a, b, q) > eps) return;
                    const double t = ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / l2;
                    if (t > 0.0 && t < 1.0) cuts.push_back(t);
                });
            }
            cuts.push_back(1.0);
            std::sort(cuts.begin(), cuts.end());
            for (size_t k = 0; k + 1 < cuts.size() && !inside; ++k) {
                const double t = (cuts[k] + cuts[k + 1]) / 2.0;
                const int c = Q.classify({a[0] + t * dx, a[1] + t * dy}, eps);
                if (c > 0) inside = true;
                if (c < 0) all_on = false;
            }
        });
        if (near < P.edge_count()) all_on = false;
        return inside;
    }
};

enum class Exact { Yes, No, Unknown };

Exact exact(const PageShape& A, const PageShape& B, double eps) {
    const Exacting x{eps};
    if (A.rings().front().size() < 3 || B.rings().front().size() < 3) return Exact::Unknown;
    // Only edges within both boxes can cross, or lie inside the other face.
    const PageBox common = grown({std::max(A.box().x0, B.box().x0), std::max(A.box().y0, B.box().y0),
                                  std::min(A.box().x1, B.box().x1), std::min(A.box().y1, B.box().y1)},
                                 eps);
    const PageShape& few = A.edge_count() <= B.edge_count() ? A : B;
    const PageShape& many = &few == &A ? B : A;
    bool crossed = false;
    few.edges_near(common, [&](const Point2& a, const Point2& b) {
        if (crossed) return;
        many.edges_near(grown(segment_box(a, b), eps), [&](const Point2& c, const Point2& d) {
            crossed = crossed || x.proper_cross(a, b, c, d);
        });
    });
    if (crossed) return Exact::Yes;
    // Without proper crossings the interiors meet only where one boundary enters the other, or
    // where both outlines are the same region (every piece on the other's boundary).
    thread_local std::vector<double> cuts;
    bool all_on = true;
    if (x.boundary_enters(A, B, common, all_on, cuts) || x.boundary_enters(B, A, common, all_on, cuts)) {
        return Exact::Yes;
    }
    return all_on ? Exact::Unknown : Exact::No;
}

PolygonF64 to_poly(const std::vector<Point2>& r) {
    std::vector<zor_core::geo::Vector2> v;
    v.reserve(r.size());
    for (const auto& p : r) v.emplace_back(p[0], p[1]);
    return PolygonF64(std::move(v));
}

// A face's rings for the boolean, the outer ring counter-clockwise and its holes clockwise.
std::vector<PolygonF64> material(const PageShape& s) {
    std::vector<PolygonF64> out;
    const auto& rings = s.rings();
    for (size_t r = 0; r < rings.size(); ++r) {
        PolygonF64 poly = to_poly(rings[r]);
        if ((poly.signed_area() < 0.0) == (r == 0)) {
            std::vector<zor_core::geo::Vector2> back(poly.vertices().rbegin(), poly.vertices().rend());
            poly = PolygonF64(std::move(back));
        }
        out.push_back(std::move(poly));
    }
    return out;
}

}  // namespace

PageShape::PageShape(const std::vector<std::vector<Point2>>& rings)
    : rings_(&rings), box_{INFINITY, INFINITY, -INFINITY, -INFINITY}, convex_(rings.size() == 1 && is_convex(rings[0])) {
    bool all_finite = true;
    for (const auto& ring : rings) {
        edges_ += ring.size();
        for (const auto& p : ring) {
            box_.x0 = std::min(box_.x0, p[0]);
            box_.y0 = std::min(box_.y0, p[1]);
            box_.x1 = std::max(box_.x1, p[0]);
            box_.y1 = std::max(box_.y1, p[1]);
            all_finite = all_finite && std::isfinite(p[0]) && std::isfinite(p[1]);
        }
    }
    // The tree sorts by coordinates: only finite ones order.
    if (edges_ <= kIndexed || !all_finite || edges_ >= (size_t{1} << 31)) return;
    segments_.reserve(edges_);
    std::vector<EdgeBox> boxes;
    boxes.reserve(edges_);
    for (const auto& ring : rings) {
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const Point2& a = ring[i];
            const Point2& b = ring[(i + 1) % n];
            segments_.push_back({a, b});
            boxes.push_back({std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])});
        }
    }
    tree_ = BoxTree(boxes);
}

int PageShape::classify(const Point2& p, double eps) const {
    bool on = false;
    edges_near(grown({p[0], p[1], p[0], p[1]}, eps), [&](const Point2& a, const Point2& b) {
        on = on || seg_dist(a, b, p) <= eps;
    });
    if (on) return 0;
    // The edges crossing the point's height, each counted where it crosses to the right.
    bool inside = false;
    edges_near({p[0], p[1], INFINITY, p[1]}, [&](const Point2& a, const Point2& b) {
        if ((a[1] <= p[1]) == (b[1] <= p[1])) return;
        const double o = orient(a, b, p);
        if (b[1] > a[1] ? o > 0 : o < 0) inside = !inside;
    });
    return inside ? 1 : -1;
}

bool overlap(const PageShape& A, const PageShape& B) {
    // A face without rings has no material; the tests below start from the first ring.
    if (A.rings().empty() || B.rings().empty()) return false;
    if (A.convex() && B.convex() && A.edge_count() + B.edge_count() <= 2 * kIndexed) {
        const Sat s = sat(A.rings().front(), B.rings().front());
        if (s == Sat::Apart) return false;
        if (s == Sat::Overlap) return true;
    }
    const PageBox& a = A.box();
    const PageBox& b = B.box();
    const double span = std::max({std::fabs(a.x0), std::fabs(a.x1), std::fabs(a.y0), std::fabs(a.y1),
                                  std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0), std::fabs(b.y1), 1.0});
    const Exact e = exact(A, B, 1e-9 * span);
    if (e != Exact::Unknown) return e == Exact::Yes;
    if (A.rings().size() == 1 && B.rings().size() == 1) {
        return bf::polygons_overlap_f64(to_poly(A.rings().front()), to_poly(B.rings().front()));
    }
    auto r = bf::intersection_f64(material(A), material(B));
    if (!r) return false;
    for (const auto& poly : r->polygons) {
        if (poly.signed_area() > 0.0) return true;
    }
    return false;
}

}  // namespace zor_viz::sort
