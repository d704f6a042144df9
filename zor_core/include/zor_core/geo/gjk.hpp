#pragma once
// Overlap, distance and axis travel of two convex shapes by the Gilbert–Johnson–Keerthi method on
// their Minkowski difference. The shapes are seen only through `support` (farthest point in a
// direction), so every pair of convex types of the kernel shares one implementation. Overlap always
// means overlap by more than the contact tolerance: touching shapes do not intersect.
//
// Degenerate configurations that the plain method mishandles are resolved here rather than left to
// callers: a two-point simplex whose line passes through the origin (two boxes of equal height
// overlapping along x) is decided by probing both sides of the segment, and a cast checks the
// swept shape between samples so that an obstacle lying wholly between two samples is not missed.
// Where the loop's unnormalised products cannot be trusted (a containment within the tolerance of
// the simplex's edges, a loop that does not settle) the exact depth of the hulls decides.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/triangulation.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo::gjk {

inline constexpr double kContactTolerance = 0.0001;
inline constexpr double kDegenerateSegment = 1e-8;
inline constexpr double kEndHigh = 0.9999;
inline constexpr double kEndLow = 0.0001;
inline constexpr int kDistanceIterations = 20;
inline constexpr double kFirstTravel = 0.5;
inline constexpr double kTravelLimit = 500000.0;
inline constexpr int kBisectionSteps = 20;
// The intersection loop converges in a handful of steps; a loop that runs this long is cycling on
// float noise and hands the question to the exact hull test instead.
inline constexpr int kIntersectionGuard = 256;

// v.x·d.x + v.y·d.y with the first product unrounded.
inline double fdot(Vector2 v, Vector2 d) noexcept { return std::fma(v.x, d.x, v.y * d.y); }

// ---- support -------------------------------------------------------------------------------

namespace detail {
// IEEE 754 total order "a > b" for the support tie rule: -0 < +0, +NaN above +inf.
inline int64_t total_order_key(double v) noexcept {
    int64_t bits;
    static_assert(sizeof(bits) == sizeof(v));
    __builtin_memcpy(&bits, &v, sizeof(v));
    return bits < 0 ? (bits ^ std::numeric_limits<int64_t>::max()) : bits;
}
inline bool strictly_greater(double a, double b) noexcept { return total_order_key(a) > total_order_key(b); }

template <class It, class Conv>
Vector2 support_of_list(It first, It last, Vector2 d, Conv conv) noexcept {
    if (first == last) return {0.0, 0.0};
    Vector2 best = conv(*first);
    double best_dot = fdot(best, d);
    for (++first; first != last; ++first) {
        Vector2 v = conv(*first);
        double dv = fdot(v, d);
        // Among equal maxima the later vertex wins.
        if (!strictly_greater(best_dot, dv)) {
            best = v;
            best_dot = dv;
        }
    }
    return best;
}
}  // namespace detail

inline Vector2 support(const triangulation::Triangle& t, Vector2 d) noexcept {
    return detail::support_of_list(t.begin(), t.end(), d, [](const Vertex& v) { return Vector2::from(v); });
}

inline Vector2 support(const Polygon& p, Vector2 d) noexcept {
    const auto& vs = p.vertices();
    return detail::support_of_list(vs.begin(), vs.end(), d, [](const Vertex& v) { return Vector2::from(v); });
}

inline Vector2 support(const PolygonF64& p, Vector2 d) noexcept {
    const auto& vs = p.vertices();
    return detail::support_of_list(vs.begin(), vs.end(), d, [](const Vector2& v) { return v; });
}

// The corners as stored (a -0 component counts as positive, NaN picks the lower-left side).
inline Vector2 support(const Rectangle& r, Vector2 d) noexcept {
    return {d.x >= 0.0 ? double(r.upper_right.x) : double(r.lower_left.x),
            d.y >= 0.0 ? double(r.upper_right.y) : double(r.lower_left.y)};
}

template <class S>
concept Support = requires(const S& s, Vector2 d) {
    { support(s, d) } -> std::same_as<Vector2>;
};

// ---- proximity -----------------------------------------------------------------------------

// How two shapes lie to each other. For Separated: `vector` runs from the first shape's nearest
// point to the second's, `distance` is its length and `axis` the signed travel of the first shape
// along x and along y until it would overlap the second (±infinity when it never does). `reach_pos`
// and `reach_neg` keep, per axis, the nearest travel toward + and toward − (as magnitudes,
// +infinity when nothing is met), so that a combination over many pairs loses no direction.
struct Proximity {
    enum class Kind : uint8_t { Separated, Touching, Overlapping };

    Kind kind = Kind::Separated;
    Vector2 vector{};
    double distance = 0.0;
    Vector2 axis{};
    Vector2 reach_pos{};
    Vector2 reach_neg{};

    static Proximity separated(Vector2 vector, double distance, Vector2 axis) noexcept;
    static Proximity touching() noexcept { return {Kind::Touching}; }
    static Proximity overlapping() noexcept { return {Kind::Overlapping}; }
    // The result of an empty measurement; the seed of every combination.
    static Proximity empty() noexcept;

    bool is_separated() const noexcept { return kind == Kind::Separated; }
    bool is_touching() const noexcept { return kind == Kind::Touching; }
    bool is_overlapping() const noexcept { return kind == Kind::Overlapping; }

    // The same measurement seen from the second shape: vector and axis negated, reaches swapped.
    Proximity reversed() const noexcept;

    // Nearest travel along x (axis_index 0) or y (1) in the positive or negative direction, as a
    // magnitude; +infinity when nothing is met that way. Only meaningful when separated.
    double reach(int axis_index, bool positive) const noexcept;

    // Debug form for messages and tests.
    std::string debug() const;
};

// Folds one more pair into a running combination: overlapping wins, then touching; otherwise the
// smallest distance (the later pair on a tie) gives `vector`, the reaches are kept per direction,
// and `axis` reports, per axis, the nearest travel in the direction the chosen pair's axis points.
Proximity combine(const Proximity& acc, const Proximity& next) noexcept;

// Whether a distance measurement also casts along the axes (the travels of `axis`). Callers that
// only read the distance skip the casts; kind, vector and distance are the same either way.
enum class Travel : uint8_t { Measure, Skip };

// ---- simplex -------------------------------------------------------------------------------

// At most three points of the Minkowski difference, oldest first.
struct Simplex {
    std::array<Vector2, 3> pts{};
    size_t n = 0;

    void push(Vector2 p) noexcept { pts[n++] = p; }
    size_t size() const noexcept { return n; }
    const Vector2& operator[](size_t i) const noexcept { return pts[i]; }
    Vector2 newest() const noexcept { return pts[n - 1]; }
    void set(Vector2 a) noexcept { pts[0] = a; n = 1; }
    void set(Vector2 a, Vector2 b) noexcept { pts[0] = a; pts[1] = b; n = 2; }
};

// The containment step: may shorten the simplex and replaces the direction. An empty simplex is a
// broken invariant.
bool simplex_contains_origin(Simplex& simplex, Vector2& direction);

// The point of the simplex nearest the origin; shortens the simplex to the part carrying it and
// sets the direction to the negated point. An empty simplex is a broken invariant.
Vector2 simplex_closest_point(Simplex& simplex, Vector2& direction);

namespace detail {

// Decides a two-point simplex whose line passes through the origin (the containment step then
// gives no direction). Returns 1 for overlap, 0 for no overlap, -1 to go on with the simplex and
// direction it leaves.
template <class S>
int resolve_collinear(const S& s, Simplex& simplex, Vector2& d) {
    Vector2 b = simplex[0];
    Vector2 a = simplex[1];
    Vector2 ab = b - a;
    Vector2 ao = -a;
    double ab2 = fdot(ab, ab);
    double tpar = ab2 > 0.0 ? fdot(ao, ab) / ab2 : 0.0;
    if (!(tpar > 0.0)) {
        simplex.set(a);
        d = ao;
        return (d.x == 0.0 && d.y == 0.0) ? 0 : -1;
    }
    if (tpar >= 1.0) {
        simplex.set(b);
        d = -b;
        return (d.x == 0.0 && d.y == 0.0) ? 0 : -1;
    }
    // The origin lies on the segment: it is inside exactly when the difference reaches beyond the
    // segment's line on both sides.
    Vector2 perp{-ab.y, ab.x};
    Vector2 nperp = -perp;
    bool left = fdot(s(perp), perp) >= kContactTolerance;
    bool right = fdot(s(nperp), nperp) >= kContactTolerance;
    return (left && right) ? 1 : 0;
}

inline bool direction_degenerate(Vector2 d, const Simplex& simplex) noexcept {
    if (d.x == 0.0 && d.y == 0.0) return true;
    if (simplex.size() != 2) return false;
    // The two-point direction is the off-line part of the origin scaled by |ab|²; rounding leaves a
    // residue of about 2^-52·|ao|·|ab|² when the origin is on the line.
    Vector2 ab = simplex[0] - simplex[1];
    double ab2 = fdot(ab, ab);
    double ao = std::sqrt(fdot(simplex[1], simplex[1]));
    double limit = 1e-14 * ao * ab2;
    return std::fabs(d.x) <= limit && std::fabs(d.y) <= limit;
}

// How deep the origin lies inside the Minkowski difference of the convex hulls of two point sets,
// measured along every edge normal of both hulls (the difference's edges are among them): negative
// or zero when it is outside or on the boundary. `scale` is the largest coordinate magnitude met,
// which bounds the rounding of `depth`. An empty set is the origin; a NaN gives no depth.
struct HullDepth {
    double depth;
    double scale;
};
HullDepth hull_depth(std::vector<Vector2> a, std::vector<Vector2> b);

// Overlap by more than the contact tolerance.
inline bool hulls_overlap(std::vector<Vector2> a, std::vector<Vector2> b) {
    return hull_depth(std::move(a), std::move(b)).depth > kContactTolerance;
}

// Whether a positive depth is more than rounding noise: the shapes then really overlap.
inline bool beyond_rounding(const HullDepth& h) noexcept { return h.depth > 1e-13 * std::max(1.0, h.scale); }

// Whether the origin lies deeper than the contact tolerance inside the triangle [c, b, a] (which
// holds it): then the difference, which contains the triangle, holds it at least as deep.
inline bool deep_in_triangle(const Simplex& simplex) noexcept {
    // The origin is on the inner side of every edge, by more than the tolerance: cross(e, o − p)
    // carries the triangle's turning sense.
    Vector2 ab = simplex[1] - simplex[0];
    Vector2 ac = simplex[2] - simplex[0];
    double turn = ab.x * ac.y - ab.y * ac.x;
    double sense = turn > 0.0 ? 1.0 : (turn < 0.0 ? -1.0 : 0.0);
    for (size_t i = 0; i < 3; ++i) {
        Vector2 p = simplex[i];
        Vector2 q = simplex[(i + 1) % 3];
        Vector2 e = q - p;
        double len = std::sqrt(fdot(e, e));
        double cross = sense * (e.y * p.x - e.x * p.y);
        if (!(cross > kContactTolerance * len)) return false;
    }
    return true;
}

// The points whose hull is the shape, as `support` sees them.
inline std::vector<Vector2> hull_points(const triangulation::Triangle& t) {
    return {Vector2::from(t[0]), Vector2::from(t[1]), Vector2::from(t[2])};
}
inline std::vector<Vector2> hull_points(const Polygon& p) {
    std::vector<Vector2> out;
    out.reserve(p.vertices().size());
    for (const Vertex& v : p.vertices()) out.push_back(Vector2::from(v));
    return out;
}
inline std::vector<Vector2> hull_points(const PolygonF64& p) { return p.vertices(); }
inline std::vector<Vector2> hull_points(const Rectangle& r) {
    Vector2 lo = Vector2::from(r.lower_left), hi = Vector2::from(r.upper_right);
    return {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
}

// The points of `pts` moved by each of the given travels along dir (one copy per travel).
inline std::vector<Vector2> moved_points(const std::vector<Vector2>& pts, Vector2 dir,
                                         std::initializer_list<double> travels) {
    std::vector<Vector2> out;
    out.reserve(pts.size() * travels.size());
    for (double t : travels)
        for (const Vector2& p : pts) out.push_back(Vector2{p.x + t * dir.x, p.y + t * dir.y});
    return out;
}

// The intersection test over a Minkowski support function s. `exact` gives the HullDepth of the
// same pair; it answers when the loop has not settled within the guard, and it confirms a
// containment that lies within the tolerance of the simplex's boundary, where the unnormalised
// products of the loop are at the mercy of rounding for large coordinates (shapes that only share
// a slanted edge would otherwise count as overlapping).
template <class S, class Exact>
bool intersects_by(const S& s, const Exact& exact, int guard = kIntersectionGuard) {
    Simplex simplex;
    Vector2 p = s(Vector2{1.0, 0.0});
    simplex.push(p);
    Vector2 d = -p;
    for (int iter = 0; iter < guard; ++iter) {
        Vector2 w = s(d);
        double f = fdot(w, d);
        if (f < kContactTolerance) return false;
        simplex.push(w);
        if (simplex_contains_origin(simplex, d)) return deep_in_triangle(simplex) || beyond_rounding(exact());
        if (simplex.size() == 2 && direction_degenerate(d, simplex)) {
            int r = resolve_collinear(s, simplex, d);
            if (r == 1) return beyond_rounding(exact());
            if (r == 0) return false;
        }
    }
    return exact().depth > kContactTolerance;
}

template <Support A, Support B>
auto difference(const A& a, const B& b) {
    return [&a, &b](Vector2 d) { return support(a, d) - support(b, -d); };
}

// `a` moved by t·dir.
template <Support A, Support B>
auto difference_at(const A& a, const B& b, Vector2 dir, double t) {
    return [&a, &b, dir, t](Vector2 d) {
        Vector2 sa = support(a, d);
        Vector2 moved{sa.x + t * dir.x, sa.y + t * dir.y};
        return moved - support(b, -d);
    };
}

// `a` swept from lo·dir to hi·dir (the hull of both positions).
template <Support A, Support B>
auto difference_swept(const A& a, const B& b, Vector2 dir, double lo, double hi) {
    return [&a, &b, dir, lo, hi](Vector2 d) {
        Vector2 sa = support(a, d);
        double t = fdot(dir, d) >= 0.0 ? hi : lo;
        Vector2 moved{sa.x + t * dir.x, sa.y + t * dir.y};
        return moved - support(b, -d);
    };
}

}  // namespace detail

// ---- the three routines ----------------------------------------------------------------------

template <Support A, Support B>
bool convex_intersects(const A& a, const B& b) {
    return detail::intersects_by(detail::difference(a, b), [&] {
        return detail::hull_depth(detail::hull_points(a), detail::hull_points(b));
    });
}

// Travel t >= 0 at which `a`, moved by t·dir, overlaps `b`; +infinity when none is found.
template <Support A, Support B>
double cast_axis(const A& a, const B& b, Vector2 dir) {
    auto hit_at = [&](double t) {
        return detail::intersects_by(detail::difference_at(a, b, dir, t), [&] {
            return detail::hull_depth(detail::moved_points(detail::hull_points(a), dir, {t}),
                                         detail::hull_points(b));
        });
    };
    auto hit_between = [&](double lo, double hi) {
        return detail::intersects_by(detail::difference_swept(a, b, dir, lo, hi), [&] {
            return detail::hull_depth(detail::moved_points(detail::hull_points(a), dir, {lo, hi}),
                                         detail::hull_points(b));
        });
    };
    // The whole reach of the samples at once: most casts meet nothing, and a miss of the full sweep
    // is a miss of every sample and of every sweep between them.
    double last = kFirstTravel;
    while (!(last > kTravelLimit)) last *= 2.0;
    if (!hit_between(0.0, last)) return std::numeric_limits<double>::infinity();
    double lo = 0.0;
    double t = kFirstTravel;
    bool swept = false;
    while (true) {
        if (hit_at(t)) break;
        // Between two samples the shape may pass an obstacle entirely.
        if (hit_between(lo, t)) {
            swept = true;
            break;
        }
        if (t > kTravelLimit) return std::numeric_limits<double>::infinity();
        lo = t;
        t = 2.0 * t;
    }
    double hi = t;
    // A swept hit narrows down to the first contact itself, so it may take a few more halvings
    // than a sample hit to reach the contact tolerance.
    int steps = swept ? 64 : kBisectionSteps;
    for (int i = 0; i < steps; ++i) {
        if (hi - lo < kContactTolerance) break;
        double mid = (hi + lo) * 0.5;
        bool hit = swept ? hit_between(lo, mid) : hit_at(mid);
        if (hit)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// With Travel::Skip the axis travels are left at +infinity.
template <Support A, Support B>
Proximity convex_distance(const A& a, const B& b, Travel travel = Travel::Measure) {
    if (convex_intersects(a, b)) return Proximity::overlapping();
    auto s = detail::difference(a, b);
    Simplex simplex;
    Vector2 c = s(Vector2{1.0, 0.0});
    simplex.push(c);
    Vector2 d = -c;
    for (int i = 0; i < kDistanceIterations; ++i) {
        Vector2 w = s(d);
        double progress = fdot(w - c, d);
        if (progress <= kContactTolerance) break;
        simplex.push(w);
        c = simplex_closest_point(simplex, d);
    }
    double dist = std::sqrt(fdot(c, c));
    if (dist < kContactTolerance) return Proximity::touching();
    if (travel == Travel::Skip) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return Proximity::separated(-c, dist, Vector2{inf, inf});
    }
    double sx = (c.x > 0.0 || std::isnan(c.x)) ? -1.0 : 1.0;
    double sy = (c.y > 0.0 || std::isnan(c.y)) ? -1.0 : 1.0;
    double tx = cast_axis(a, b, Vector2{sx, 0.0});
    double ty = cast_axis(a, b, Vector2{0.0, sy});
    return Proximity::separated(-c, dist, Vector2{sx * tx, sy * ty});
}

}  // namespace zor_core::geo::gjk
