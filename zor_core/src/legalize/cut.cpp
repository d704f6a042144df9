#include "legalize/cut.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zor_core::legalize::cut {

using geo::PolygonF64;
using geo::Vector2;

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;

// The octilinear directions counter-clockwise from east.
constexpr std::array<Vector2, 8> kDirs{{{1, 0},
                                        {kHalfSqrt2, kHalfSqrt2},
                                        {0, 1},
                                        {-kHalfSqrt2, kHalfSqrt2},
                                        {-1, 0},
                                        {-kHalfSqrt2, -kHalfSqrt2},
                                        {0, -1},
                                        {kHalfSqrt2, -kHalfSqrt2}}};

// The octilinear direction (0 east, counter-clockwise) of a segment of the merged result, found
// from its near part, whose ends the check computed in floats; none for another slope.
std::optional<int> direction_of(Vector2 from, Vector2 to) {
    const Vector2 d = to - from;
    const double len = std::hypot(d.x, d.y);
    if (!(len > 1e-9)) return std::nullopt;
    for (int k = 0; k < 8; ++k)
        if (std::fabs(d.cross(kDirs[size_t(k)])) <= 1e-6 * len && d.dot(kDirs[size_t(k)]) > 0.0) return k;
    return std::nullopt;
}

Vector2 left(Vector2 v) { return {-v.y, v.x}; }

// The rectangle of the points whose coordinates along `d` lie in [s0, s1] and along `n` in
// [m0, m1] (d and n unit and square to each other), counter-clockwise.
PolygonF64 frame_rect(Vector2 d, Vector2 n, double s0, double s1, double m0, double m1) {
    auto at = [&](double s, double m) { return Vector2{d.x * s + n.x * m, d.y * s + n.y * m}; };
    std::vector<Vector2> r{at(s0, m0), at(s1, m0), at(s1, m1), at(s0, m1)};
    if (d.cross(n) < 0.0) std::swap(r[1], r[3]);
    return PolygonF64(std::move(r), geo::Convexity::Convex);
}

struct Range {
    double lo = INFINITY, hi = -INFINITY;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// Straightens the edge of direction `cut` (near part `q`) along the direction square to `keep`
// that lies 45° from it, through its point farthest into the material; the cut spans the ribbon.
std::optional<PolygonF64> straighten(int keep, int cut, std::span<const Vector2> ribbon, std::span<const Vector2> q) {
    Vector2 d = left(kDirs[size_t(keep)]);
    if (d.dot(kDirs[size_t(cut)]) < 0.0) d = -d;
    Vector2 n = left(d);
    if (n.dot(left(kDirs[size_t(cut)])) < 0.0) n = -n;
    double far = -INFINITY;
    for (const Vector2& p : q) far = std::max(far, n.dot(p));
    Range s, m;
    for (const Vector2& p : ribbon) {
        s.add(d.dot(p));
        m.add(n.dot(p));
    }
    if (!(far > m.lo) || !(s.hi > s.lo)) return std::nullopt;
    return frame_rect(d, n, s.lo, s.hi, m.lo, far);
}

}  // namespace

std::optional<PolygonF64> cut_of_ribbon(const PolygonF64& ribbon) {
    const auto& v = ribbon.vertices();
    if (v.size() != 4) return std::nullopt;
    const auto da = direction_of(v[0], v[1]);
    auto db = direction_of(v[2], v[3]);
    if (!da || !db) return std::nullopt;
    // The other near part lists its ends in either order; the edges face each other, so the edge
    // runs against the first one.
    if (kDirs[size_t(*da)].dot(kDirs[size_t(*db)]) > 0.0) db = (*db + 4) % 8;
    const int turn = (*db - *da + 8) % 8;
    if (turn == 4) {
        // Opposite edges: cut apart across the stretch where both face each other.
        const Vector2 d = kDirs[size_t(*da)], n = left(d);
        Range a, b, m;
        for (int i = 0; i < 4; ++i) {
            (i < 2 ? a : b).add(d.dot(v[size_t(i)]));
            m.add(n.dot(v[size_t(i)]));
        }
        const double s0 = std::max(a.lo, b.lo), s1 = std::min(a.hi, b.hi);
        if (!(s1 > s0) || !(m.hi > m.lo)) return std::nullopt;
        return frame_rect(d, n, s0, s1, m.lo, m.hi);
    }
    if (turn != 3 && turn != 5) return std::nullopt;
    // An axis edge against a diagonal one: the edge with the shorter near part is straightened, the
    // other keeps its direction (a wire's side against a step of its end, or an end against a step
    // of its side).
    const std::span<const Vector2> all(v.data(), 4);
    const double la = std::hypot(v[1].x - v[0].x, v[1].y - v[0].y);
    const double lb = std::hypot(v[3].x - v[2].x, v[3].y - v[2].y);
    if (la >= lb) return straighten(*da, *db, all, all.subspan(2, 2));
    return straighten(*db, *da, all, all.subspan(0, 2));
}

}  // namespace zor_core::legalize::cut
