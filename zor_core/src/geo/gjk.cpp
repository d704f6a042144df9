#include "geo/gjk.hpp"

#include "errors.hpp"
#include "geo/error.hpp"
#include "text.hpp"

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
    if (e2 < kDegenerateSegment) return {a, 0.0};
    double t = -fdot(a, e) / e2;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return {Vector2{a.x + t * e.x, a.y + t * e.y}, t};
}

}  // namespace

// ---- Proximity ------------------------------------------------------------------------------

Proximity Proximity::separated(Vector2 vector, double distance, Vector2 axis) noexcept {
    Proximity p{Kind::Separated, vector, distance, axis};
    reach_from_axis(axis.x, p.reach_pos.x, p.reach_neg.x);
    reach_from_axis(axis.y, p.reach_pos.y, p.reach_neg.y);
    return p;
}

Proximity Proximity::empty() noexcept {
    constexpr double m = std::numeric_limits<double>::max();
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
        Vector2 ab_perp{std::fma(ab.x, k, -(ac.x * ab2)), std::fma(ab.y, k, -(ac.y * ab2))};
        Vector2 ac_perp{std::fma(ac.x, k, -(ab.x * ac2)), std::fma(ac.y, k, -(ab.y * ac2))};
        double u = fdot(ab_perp, ao);
        double v = fdot(ac_perp, ao);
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
