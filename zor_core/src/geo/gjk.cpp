/*
 * Provides the GJK building blocks. Two simplex steps shrink a simplex of up to three points and
 * set the next search direction in place. They report an empty simplex through errors::panic_with.
 * A Proximity result records a separation vector and the nearest reach in each axis direction, and
 * combine merges such results over several shape pairs. A hull depth routine measures how deep the
 * origin lies inside the Minkowski difference of two point sets.
 */
#include "zor_core/geo/gjk.hpp"

#include <algorithm>
#include <utility>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/geo/hull.hpp"
#include "zor_core/text.hpp"

namespace zor_core::geo::gjk {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Smaller of two values; a NaN on either side leaves the other in place.
double min_keep(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

// The nearest reach of a single pair along one axis from its signed travel.
void reach_from_axis(double axis, double& pos, double& neg) noexcept {
    // NaN travel poisons both reaches. Otherwise the travel fills the reach on its own side and
    // the other side gets infinity; e.g. −2.5 gives pos ∞ and neg 2.5. signbit sends −0.0 to the
    // negative side.
    if (std::isnan(axis)) {
        pos = neg = axis;
    } else if (std::signbit(axis)) {
        pos = kInf;
        neg = -axis;
    } else {
        pos = axis;
        neg = kInf;
    }
}

// Segment rule from the newest point a toward q: (closest point, parameter).
std::pair<Vector2, double> closest_on_segment(Vector2 a, Vector2 q) noexcept {
    Vector2 e = q - a;
    double e2 = fdot(e, e);
    // A segment whose squared length is below kDegenerateSegment collapses to a with t 0.
    // Otherwise t projects the origin onto a + t·e and is clamped to the segment; e.g. a (1,1) and
    // q (1,−1) give e (0,−2), t 0.5 and point (1,0).
    if (e2 < kDegenerateSegment) return {a, 0.0};
    double t = -fdot(a, e) / e2;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return {Vector2{a.x + t * e.x, a.y + t * e.y}, t};
}

}  // namespace

namespace detail {

HullDepth hull_depth(std::vector<Vector2> a, std::vector<Vector2> b) {
    // An empty set stands in as the single point at the origin.
    if (a.empty()) a.push_back({0.0, 0.0});
    if (b.empty()) b.push_back({0.0, 0.0});
    double scale = 0.0;
    for (const auto* set : {&a, &b}) {
        for (const Vector2& p : *set) {
            // A NaN or infinite coordinate yields depth −∞ with scale ∞ and skips the walk.
            if (std::isnan(p.x) || std::isnan(p.y)) return {-kInf, kInf};
            scale = std::max({scale, std::fabs(p.x), std::fabs(p.y)});
        }
    }
    if (!std::isfinite(scale)) return {-kInf, kInf};
    for (Vector2& p : b) p = -p;
    // A − B is the Minkowski sum of A and −B: both hulls start at their lowest (then leftmost)
    // vertex, so their edges are already in angle order and merge in one pass. Each vertex of the
    // sum is formed from the two hull vertices directly, so nothing drifts along the walk.
    auto from_lowest = [](std::vector<Vector2> hull) {
        auto low = std::min_element(hull.begin(), hull.end(),
                                    [](Vector2 p, Vector2 q) { return p.y < q.y || (p.y == q.y && p.x < q.x); });
        std::rotate(hull.begin(), low, hull.end());
        return hull;
    };
    const std::vector<Vector2> ha = from_lowest(convex_hull(std::move(a)));
    const std::vector<Vector2> hb = from_lowest(convex_hull(std::move(b)));
    const size_t na = ha.size(), nb = hb.size();
    auto edge = [](const std::vector<Vector2>& h, size_t i) { return h[(i + 1) % h.size()] - h[i]; };
    // half puts directions with angle in [0, π) in group 0 and the rest in group 1. before orders
    // edges by group and then by cross product, so edges merge by polar angle.
    auto half = [](Vector2 v) { return (v.y < 0.0 || (v.y == 0.0 && v.x < 0.0)) ? 1 : 0; };
    auto before = [&](Vector2 u, Vector2 v) {
        if (half(u) != half(v)) return half(u) < half(v);
        return u.x * v.y - u.y * v.x > 0.0;
    };
    // A one-point hull has no edges, so the walk only advances the other hull, translated by that
    // point.
    const size_t ea = na < 2 ? 0 : na, eb = nb < 2 ? 0 : nb;
    std::vector<Vector2> sum;
    sum.reserve(ea + eb + 1);
    size_t i = 0, j = 0;
    sum.push_back(ha[0] + hb[0]);
    while (i < ea || j < eb) {
        if (j == eb || (i < ea && before(edge(ha, i), edge(hb, j))))
            ++i;
        else
            ++j;
        // After ea + eb steps both indices wrap to 0, so the last point pushed repeats the first.
        sum.push_back(ha[i % na] + hb[j % nb]);
    }
    sum.pop_back();  // the walk ends where it began
    // Depth: the smallest signed distance of the origin to the sum's edge lines, positive inside.
    double depth = kInf;
    for (size_t k = 0; k < sum.size(); ++k) {
        Vector2 p = sum[k];
        Vector2 e = sum[(k + 1) % sum.size()] - p;
        double len = std::hypot(e.x, e.y);
        if (!(len > 0.0)) continue;
        // The numerator is the cross product of the edge with the vector from p to the origin. For
        // the square [−1,1]², the edge p (−1,−1), e (2,0) gives 2/2 = 1.
        depth = std::min(depth, (e.y * p.x - e.x * p.y) / len);
    }
    // A sum without extent (two points) has nothing inside.
    if (depth == kInf) depth = 0.0;
    return {depth, scale};
}

}  // namespace detail

// ---- Proximity ------------------------------------------------------------------------------

Proximity Proximity::separated(Vector2 vector, double distance, Vector2 axis) noexcept {
    Proximity p{Kind::Separated, vector, distance, axis};
    reach_from_axis(axis.x, p.reach_pos.x, p.reach_neg.x);
    reach_from_axis(axis.y, p.reach_pos.y, p.reach_neg.y);
    return p;
}

Proximity Proximity::empty() noexcept {
    constexpr double m = std::numeric_limits<double>::max();
    // empty starts a combine chain: its maximum distance yields to any ordinary next distance, and
    // its infinite reaches give way under min_keep.
    return separated(Vector2{m, m}, m, Vector2{kInf, kInf});
}

Proximity Proximity::reversed() const noexcept {
    if (kind != Kind::Separated) return *this;
    Proximity p = *this;
    p.vector = -vector;
    p.axis = -axis;
    p.reach_pos = reach_neg;
    p.reach_neg = reach_pos;
    return p;
}

double Proximity::reach(int axis_index, bool positive) const noexcept {
    const Vector2& r = positive ? reach_pos : reach_neg;
    return axis_index == 0 ? r.x : r.y;
}

std::string Proximity::debug() const {
    switch (kind) {
        case Kind::Touching:
            return "Touching";
        case Kind::Overlapping:
            return "Overlapping";
        case Kind::Separated:
            break;
    }
    return "Separated { vector: " + vector.debug() + ", distance: " + text::fmt_debug(distance) +
           ", axis: " + axis.debug() + " }";
}

Proximity combine(const Proximity& acc, const Proximity& next) noexcept {
    using Kind = Proximity::Kind;
    // Overlapping outranks touching, which outranks separated, so only two separated results are
    // merged below.
    if (acc.kind == Kind::Overlapping || next.kind == Kind::Overlapping) return Proximity::overlapping();
    if (acc.kind == Kind::Touching || next.kind == Kind::Touching) return Proximity::touching();
    Proximity out = acc;
    // The later pair wins a tie.
    if (next.distance <= acc.distance) {
        out.vector = next.vector;
        out.distance = next.distance;
        out.axis = next.axis;
    }
    out.reach_pos = {min_keep(acc.reach_pos.x, next.reach_pos.x), min_keep(acc.reach_pos.y, next.reach_pos.y)};
    out.reach_neg = {min_keep(acc.reach_neg.x, next.reach_neg.x), min_keep(acc.reach_neg.y, next.reach_neg.y)};
    // The reported travel keeps the direction of the chosen pair and takes the nearest obstacle met
    // that way by any pair.
    auto pick = [](double axis, double pos, double neg) {
        if (std::isnan(axis)) return axis;
        // For example, if the chosen axis x is −3 but another pair met an obstacle 1 away in that
        // direction, reach_neg.x is 1 and the reported x becomes −1.
        return std::signbit(axis) ? -neg : pos;
    };
    out.axis = {pick(out.axis.x, out.reach_pos.x, out.reach_neg.x), pick(out.axis.y, out.reach_pos.y, out.reach_neg.y)};
    return out;
}

// ---- simplex steps --------------------------------------------------------------------------

bool simplex_contains_origin(Simplex& simplex, Vector2& d) {
    if (simplex.size() == 0) errors::panic_with(GjkError::empty_simplex());
    Vector2 a = simplex.newest();
    Vector2 ao = -a;
    if (simplex.size() == 3) {
        Vector2 c = simplex[0];
        Vector2 b = simplex[1];
        Vector2 ab = b - a;
        Vector2 ac = c - a;
        double k = fdot(ab, ac);
        double ab2 = fdot(ab, ab);
        double ac2 = fdot(ac, ac);
        // ab_perp is (ab·ac)ab − |ab|²ac, which is perpendicular to ab, points away from c and is
        // scaled by |ab|². fma folds one product into each subtraction. ac_perp is built the same
        // way for ac.
        Vector2 ab_perp{std::fma(ab.x, k, -(ac.x * ab2)), std::fma(ab.y, k, -(ac.y * ab2))};
        Vector2 ac_perp{std::fma(ac.x, k, -(ab.x * ac2)), std::fma(ac.y, k, -(ab.y * ac2))};
        double u = fdot(ab_perp, ao);
        double v = fdot(ac_perp, ao);
        // A u above tolerance puts the origin outside edge ab, so c is dropped and the search
        // continues along ab_perp.
        if (u > kContactTolerance) {
            simplex.set(b, a);
            d = ab_perp;
            return false;
        }
        if (v > kContactTolerance) {
            simplex.set(c, a);
            d = ac_perp;
            return false;
        }
        // NaN products end here as well.
        if (!(u > -kContactTolerance) && !(v > -kContactTolerance)) return true;
        // Here the origin lies within tolerance of an edge line. The edge whose product is not
        // clearly negative is kept.
        if (v <= -kContactTolerance) {
            simplex.set(b, a);
            d = ab_perp;
            return false;
        }
        simplex.set(c, a);
        d = ac_perp;
        return false;
    }
    if (simplex.size() == 2) {
        Vector2 b = simplex[0];
        Vector2 ab = b - a;
        double ab2 = fdot(ab, ab);
        double abao = fdot(ab, ao);
        // d is |ab|²·ao − (ab·ao)·ab, the part of ao perpendicular to ab scaled by |ab|².
        d = Vector2{std::fma(ao.x, ab2, -(ab.x * abao)), std::fma(ao.y, ab2, -(ab.y * abao))};
        return false;
    }
    d = ao;
    return false;
}

Vector2 simplex_closest_point(Simplex& simplex, Vector2& d) {
    if (simplex.size() == 0) errors::panic_with(GjkError::empty_simplex());
    Vector2 a = simplex.newest();
    Vector2 c = a;
    if (simplex.size() == 2) {
        Vector2 q = simplex[0];
        auto [cc, t] = closest_on_segment(a, q);
        c = cc;
        // A parameter at or past kEndHigh puts the nearest point at q, so a is dropped; at or
        // below kEndLow, only a stays.
        if (t >= kEndHigh)
            simplex.set(q);
        else if (t <= kEndLow)
            simplex.set(a);
    } else if (simplex.size() == 3) {
        Vector2 r = simplex[0];
        Vector2 q = simplex[1];
        auto [c1, t1] = closest_on_segment(a, q);
        auto [c0, t0] = closest_on_segment(a, r);
        Vector2 older;
        double t;
        // Only the two edges through the newest point a are tried. The nearer one is kept, and a
        // tie keeps the edge to r.
        if (fdot(c0, c0) > fdot(c1, c1)) {
            simplex.set(q, a);
            older = q;
            c = c1;
            t = t1;
        } else {
            simplex.set(r, a);
            older = r;
            c = c0;
            t = t0;
        }
        if (t >= kEndHigh)
            simplex.set(older);
        else if (t <= kEndLow)
            simplex.set(a);
    }
    d = -c;
    return c;
}

}  // namespace zor_core::geo::gjk
