// Randomised checks of the convex machinery against exact brute-force oracles: separating axes for
// overlap and travel, point–segment distances for separation, and exact areas for triangulation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/hull.hpp"
#include "zor_core/geo/segment.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/triangulation.hpp"

using namespace zor_core::geo;

namespace {

using i128 = __int128;
using Ring = std::vector<Vertex>;

i128 cross(Vertex o, Vertex a, Vertex b) {
    return i128(int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - i128(int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

i128 doubled_area(const Ring& r) {
    i128 s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Vertex& a = r[i];
        const Vertex& b = r[(i + 1) % r.size()];
        s += i128(a.x) * b.y - i128(b.x) * a.y;
    }
    return s;
}

struct Rng {
    std::mt19937 gen{20240613};
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
};

Ring random_convex(Rng& rng, int lo, int hi) {
    for (;;) {
        Ring pts;
        int n = rng.uniform(3, 8);
        for (int i = 0; i < n; ++i) pts.push_back({rng.uniform(lo, hi), rng.uniform(lo, hi)});
        Ring h = convex_hull(pts);
        if (h.size() >= 3) return h;
    }
}

// A ring star-shaped around `c`: points sorted by angle, every fan triangle (c, v_i, v_i+1)
// strictly counter-clockwise, so the fan is an exact decomposition independent of the triangulator.
struct Star {
    Vertex c;
    Ring ring;
};

Star random_star(Rng& rng, Vertex c, int radius, int count) {
    for (;;) {
        Ring pts;
        for (int i = 0; i < count; ++i) {
            Vertex v{c.x + rng.uniform(-radius, radius), c.y + rng.uniform(-radius, radius)};
            if (v != c) pts.push_back(v);
        }
        auto half = [&](Vertex v) { return (v.y > c.y || (v.y == c.y && v.x > c.x)) ? 0 : 1; };
        std::sort(pts.begin(), pts.end(), [&](Vertex a, Vertex b) {
            int ha = half(a), hb = half(b);
            if (ha != hb) return ha < hb;
            return cross(c, a, b) > 0;
        });
        // One point per direction.
        Ring ring;
        for (const Vertex& v : pts)
            if (ring.empty() || cross(c, ring.back(), v) != 0 || half(ring.back()) != half(v)) ring.push_back(v);
        if (ring.size() < 3) continue;
        bool ok = true;
        for (size_t i = 0; i < ring.size() && ok; ++i) ok = cross(c, ring[i], ring[(i + 1) % ring.size()]) > 0;
        if (ok) return {c, ring};
    }
}

std::vector<Ring> fan(const Star& s) {
    std::vector<Ring> out;
    for (size_t i = 0; i < s.ring.size(); ++i) out.push_back({s.c, s.ring[i], s.ring[(i + 1) % s.ring.size()]});
    return out;
}

// Exact: the interiors of two convex rings overlap when no edge normal separates them.
bool sat_overlap(const Ring& a, const Ring& b) {
    auto separated_by = [](const Ring& edges, const Ring& p, const Ring& q) {
        for (size_t i = 0; i < edges.size(); ++i) {
            const Vertex& e0 = edges[i];
            const Vertex& e1 = edges[(i + 1) % edges.size()];
            int64_t nx = -(int64_t(e1.y) - e0.y), ny = int64_t(e1.x) - e0.x;
            if (nx == 0 && ny == 0) continue;
            i128 pmin = 0, pmax = 0, qmin = 0, qmax = 0;
            for (size_t k = 0; k < p.size(); ++k) {
                i128 d = i128(nx) * p[k].x + i128(ny) * p[k].y;
                pmin = k ? std::min(pmin, d) : d;
                pmax = k ? std::max(pmax, d) : d;
            }
            for (size_t k = 0; k < q.size(); ++k) {
                i128 d = i128(nx) * q[k].x + i128(ny) * q[k].y;
                qmin = k ? std::min(qmin, d) : d;
                qmax = k ? std::max(qmax, d) : d;
            }
            if (pmax <= qmin || qmax <= pmin) return true;
        }
        return false;
    };
    return !separated_by(a, a, b) && !separated_by(b, a, b);
}

// First travel t >= 0 along (dx, dy) at which the interiors of a (moved) and b overlap, by
// separating axes: each axis leaves an open interval of t; +infinity when their intersection is
// empty or lies behind.
double sat_first_travel(const Ring& a, const Ring& b, int dx, int dy) {
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (const Ring* edges : {&a, &b}) {
        for (size_t i = 0; i < edges->size(); ++i) {
            const Vertex& e0 = (*edges)[i];
            const Vertex& e1 = (*edges)[(i + 1) % edges->size()];
            double nx = -(double(e1.y) - e0.y), ny = double(e1.x) - e0.x;
            if (nx == 0 && ny == 0) continue;
            double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
            for (const Vertex& v : a) {
                amin = std::min(amin, nx * v.x + ny * v.y);
                amax = std::max(amax, nx * v.x + ny * v.y);
            }
            for (const Vertex& v : b) {
                bmin = std::min(bmin, nx * v.x + ny * v.y);
                bmax = std::max(bmax, nx * v.x + ny * v.y);
            }
            double s = nx * dx + ny * dy;  // projection speed
            // Need amax + s t > bmin and amin + s t < bmax.
            if (s == 0) {
                if (!(amax > bmin && amin < bmax)) return INFINITY;
                continue;
            }
            double t1 = (bmin - amax) / s, t2 = (bmax - amin) / s;
            if (s < 0) std::swap(t1, t2);
            lo = std::max(lo, t1);
            hi = std::min(hi, t2);
        }
    }
    if (!(lo < hi) || hi <= 0) return INFINITY;
    return std::max(lo, 0.0);
}

double point_segment(Vertex p, Vertex a, Vertex b) {
    double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
    double apx = double(p.x) - a.x, apy = double(p.y) - a.y;
    double L = abx * abx + aby * aby;
    double t = L == 0 ? 0 : std::clamp((abx * apx + aby * apy) / L, 0.0, 1.0);
    return std::hypot(apx - t * abx, apy - t * aby);
}

double brute_distance(const Ring& a, const Ring& b) {
    double best = INFINITY;
    for (const Ring* p : {&a, &b}) {
        const Ring& q = p == &a ? b : a;
        for (const Vertex& v : *p)
            for (size_t i = 0; i < q.size(); ++i) best = std::min(best, point_segment(v, q[i], q[(i + 1) % q.size()]));
    }
    return best;
}

}  // namespace

TEST(TriangulationProperty, TrianglesCoverExactlyTheRing) {
    Rng rng;
    for (int iter = 0; iter < 300; ++iter) {
        // Mostly ear clipping (small rings); every tenth ring goes past 100 vertices.
        bool big = iter % 10 == 9;
        Star s = random_star(rng, {0, 0}, big ? 2000 : 20, big ? 160 : rng.uniform(3, 14));
        Ring ring = s.ring;
        if (iter % 2) std::reverse(ring.begin(), ring.end());
        auto tris = triangulation::triangulate(ring);
        SCOPED_TRACE(iter);
        std::set<std::pair<int, int>> pts;
        for (const Vertex& v : ring) pts.insert({v.x, v.y});
        i128 sum = 0;
        for (const auto& t : tris) {
            for (const Vertex& v : t) ASSERT_TRUE(pts.count({v.x, v.y})) << v.debug();
            i128 c = cross(t[0], t[1], t[2]);
            sum += c < 0 ? -c : c;
            // No triangle side properly crosses the ring, and its centroid is inside: it lies inside.
            for (int k = 0; k < 3; ++k) {
                const Vertex& p = t[k];
                const Vertex& q = t[(k + 1) % 3];
                for (size_t i = 0; i < ring.size(); ++i) {
                    const Vertex& r0 = ring[i];
                    const Vertex& r1 = ring[(i + 1) % ring.size()];
                    i128 d1 = cross(p, q, r0), d2 = cross(p, q, r1), d3 = cross(r0, r1, p), d4 = cross(r0, r1, q);
                    ASSERT_FALSE(((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)));
                }
            }
        }
        i128 area = doubled_area(ring);
        EXPECT_EQ(sum, area < 0 ? -area : area);
        // Pairwise disjoint interiors.
        if (tris.size() <= 20) {
            for (size_t i = 0; i < tris.size(); ++i)
                for (size_t j = i + 1; j < tris.size(); ++j)
                    ASSERT_FALSE(sat_overlap(Ring(tris[i].begin(), tris[i].end()), Ring(tris[j].begin(), tris[j].end())));
        }
    }
}

TEST(ShapeProperty, IntersectsAgreesWithSeparatingAxes) {
    Rng rng;
    int overlaps = 0, apart = 0;
    for (int iter = 0; iter < 1500; ++iter) {
        // Pieces of each shape for the oracle: the rectangle, the hull, or the star's fan.
        auto make = [&](std::vector<Ring>& pieces) -> Shape {
            int kind = rng.uniform(0, 2);
            if (kind == 0) {
                int x0 = rng.uniform(0, 24), y0 = rng.uniform(0, 24);
                int x1 = x0 + rng.uniform(1, 12), y1 = y0 + rng.uniform(1, 12);
                pieces = {Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
                // Half of them with reversed corners.
                return rng.uniform(0, 1) ? Shape(Rectangle({x0, y0}, {x1, y1})) : Shape(Rectangle({x1, y1}, {x0, y0}));
            }
            if (kind == 1) {
                Ring h = random_convex(rng, 0, 30);
                pieces = {h};
                return Shape(Polygon(h));
            }
            Star s = random_star(rng, {rng.uniform(8, 22), rng.uniform(8, 22)}, 8, rng.uniform(4, 9));
            pieces = fan(s);
            return Shape(Polygon(s.ring));
        };
        std::vector<Ring> pa, pb;
        Shape a = make(pa);
        Shape b = make(pb);
        bool oracle = false;
        for (const Ring& x : pa)
            for (const Ring& y : pb) oracle = oracle || sat_overlap(x, y);
        SCOPED_TRACE(iter);
        // The boolean engine agrees: the interiors overlap exactly when the intersection has area.
        // Its result lies on the integer grid, so the shapes are scaled up first: a thin overlap
        // would otherwise round away.
        auto scaled = [](const Shape& s) {
            std::vector<Vertex> vs = s.to_polygon().vertices();
            for (Vertex& v : vs) v = Vertex{v.x * 100000, v.y * 100000};
            return Polygon(std::move(vs));
        };
        auto common = boolean::intersection({scaled(a)}, {scaled(b)});
        ASSERT_TRUE(common);
        double area = 0.0;
        for (const Polygon& p : common->polygons) area += std::fabs(p.signed_area());
        ASSERT_EQ(area > 0.0, oracle) << a.debug() << "\n" << b.debug();
        // Rectangles that only touch count as intersecting.
        if (a.is_rectangle() && b.is_rectangle()) oracle = a.aabb().overlaps(b.aabb());
        ASSERT_EQ(a.intersects(b), oracle) << a.debug() << "\n" << b.debug();
        ASSERT_EQ(b.intersects(a), oracle);
        auto d = a.distance(b);
        // Skipping the travels changes nothing else.
        auto quick = a.try_distance(b, gjk::Travel::Skip).value();
        ASSERT_EQ(quick.kind, d.kind);
        ASSERT_EQ(quick.vector, d.vector);
        ASSERT_EQ(quick.distance, d.distance);
        if (!(a.is_rectangle() && b.is_rectangle())) {
            ASSERT_EQ(d.is_overlapping(), oracle) << d.debug();
        }
        (oracle ? overlaps : apart)++;
    }
    EXPECT_GT(overlaps, 100);
    EXPECT_GT(apart, 100);
}

TEST(ShapeProperty, SeparatedConvexDistancesAndTravels) {
    Rng rng;
    int checked = 0, travels = 0;
    for (int iter = 0; iter < 800; ++iter) {
        Ring a = random_convex(rng, 0, 40);
        Ring b = random_convex(rng, 0, 40);
        int sx = rng.uniform(-60, 60), sy = rng.uniform(-60, 60);
        for (Vertex& v : b) v = {v.x + sx, v.y + sy};
        if (sat_overlap(a, b)) continue;
        double brute = brute_distance(a, b);
        auto p = gjk::convex_distance(Polygon(a), Polygon(b));
        SCOPED_TRACE(iter);
        if (brute < 1e-4) {
            EXPECT_TRUE(p.is_touching()) << p.debug();
            continue;
        }
        ASSERT_TRUE(p.is_separated()) << p.debug();
        EXPECT_NEAR(p.distance, brute, 1e-7 * std::max(1.0, brute));
        ++checked;
        // Each axis travel against the exact first overlap along that direction.
        for (int axis = 0; axis < 2; ++axis) {
            double signed_t = axis == 0 ? p.axis.x : p.axis.y;
            int dir = std::signbit(signed_t) ? -1 : 1;
            double expect = sat_first_travel(a, b, axis == 0 ? dir : 0, axis == 0 ? 0 : dir);
            double got = std::fabs(signed_t);
            if (std::isinf(expect)) {
                EXPECT_TRUE(std::isinf(got)) << got;
            } else {
                EXPECT_GE(got, expect - 1e-9);
                // A hit needs overlap beyond the contact tolerance, which along a slanted contact is a
                // little more travel than the exact first touch.
                EXPECT_LE(got, expect + 1e-2);
                ++travels;
            }
        }
    }
    EXPECT_GT(checked, 200);
    EXPECT_GT(travels, 100);
}

TEST(ShapeProperty, AlignedPolygonsOnACoarseGrid) {
    // Boxes and right triangles on a grid of 5: equal heights, shared edges and collinear support
    // points everywhere, the configurations where the plain method loses its direction.
    Rng rng;
    int overlaps = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        auto make = [&]() -> Ring {
            int x0 = 5 * rng.uniform(0, 4), y0 = 5 * rng.uniform(0, 4);
            int x1 = x0 + 5 * rng.uniform(1, 3), y1 = y0 + 5 * rng.uniform(1, 3);
            switch (rng.uniform(0, 2)) {
                case 0:
                    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
                case 1:
                    return {{x0, y0}, {x1, y0}, {x0, y1}};
                default:
                    return {{x1, y1}, {x0, y1}, {x1, y0}};
            }
        };
        Ring a = make(), b = make();
        bool oracle = sat_overlap(a, b);
        SCOPED_TRACE(iter);
        Polygon pa(a), pb(b);
        ASSERT_EQ(gjk::convex_intersects(pa, pb), oracle) << pa.debug() << " " << pb.debug();
        ASSERT_EQ(gjk::convex_intersects(pb, pa), oracle);
        auto d = gjk::convex_distance(pa, pb);
        ASSERT_EQ(d.is_overlapping(), oracle) << d.debug();
        if (!oracle) {
            double brute = brute_distance(a, b);
            if (brute == 0.0) {
                ASSERT_TRUE(d.is_touching()) << d.debug();
            } else {
                ASSERT_TRUE(d.is_separated());
                ASSERT_NEAR(d.distance, brute, 1e-9);
            }
        }
        overlaps += oracle;
    }
    EXPECT_GT(overlaps, 500);
}
