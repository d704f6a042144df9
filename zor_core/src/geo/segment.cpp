/*
 * Exact integer predicates for 2D segments, built on 128-bit cross and dot products of coordinate
 * differences widened to int64. orient feeds both crossing tests, and the point-to-segment
 * distance test picks the nearest endpoint or the perpendicular foot. The segment-to-segment
 * distance test combines the touch-or-cross check with four endpoint-to-segment checks.
 */
#include "zor_core/geo/segment.hpp"

#include <algorithm>
#include <cmath>

namespace zor_core::geo::segment {

namespace {

using u128 = unsigned __int128;

struct D64 {
    int64_t x;
    int64_t y;
};

D64 diff(const Vertex& a, const Vertex& b) noexcept {  // a − b
    return {int64_t(a.x) - int64_t(b.x), int64_t(a.y) - int64_t(b.y)};
}

i128 dot(const D64& a, const D64& b) noexcept { return i128(a.x) * b.x + i128(a.y) * b.y; }

int sign(i128 v) noexcept { return (v > 0) - (v < 0); }

// Negates in unsigned arithmetic, so the most negative i128 value does not overflow.
u128 abs128(i128 v) noexcept { return v < 0 ? u128(0) - u128(v) : u128(v); }

// a·b for non-negative 128-bit values, or false when the product leaves 128 bits.
bool mul_fits(u128 a, u128 b, u128& out) noexcept { return !__builtin_mul_overflow(a, b, &out); }

double to_double(u128 v) noexcept { return static_cast<double>(v); }

}  // namespace

// Twice the signed area of triangle uvw; positive when w is left of u→v. Example: u=(0,0),
// v=(1,0), w=(0,1) gives 1·1−0·0=1.
i128 orient(const Vertex& u, const Vertex& v, const Vertex& w) noexcept {
    D64 uv = diff(v, u);
    D64 uw = diff(w, u);
    return i128(uv.x) * uw.y - i128(uv.y) * uw.x;
}

bool in_box(const Vertex& u, const Vertex& v, const Vertex& w) noexcept {
    return std::min(u.x, v.x) <= w.x && w.x <= std::max(u.x, v.x) && std::min(u.y, v.y) <= w.y &&
           w.y <= std::max(u.y, v.y);
}

// Strict crossing only: both pairs of endpoints must lie strictly on opposite sides, so touching
// or collinear overlap gives false.
bool segments_cross(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2) noexcept {
    return sign(orient(p1, p2, q1)) * sign(orient(p1, p2, q2)) < 0 &&
           sign(orient(q1, q2, p1)) * sign(orient(q1, q2, p2)) < 0;
}

// A zero orientation means an endpoint is collinear with the other segment, and the box check then
// places it on that segment.
bool segments_touch_or_cross(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2) noexcept {
    i128 d1 = orient(p1, p2, q1);
    i128 d2 = orient(p1, p2, q2);
    i128 d3 = orient(q1, q2, p1);
    i128 d4 = orient(q1, q2, p2);
    if (sign(d1) * sign(d2) < 0 && sign(d3) * sign(d4) < 0) return true;
    return (d1 == 0 && in_box(p1, p2, q1)) || (d2 == 0 && in_box(p1, p2, q2)) || (d3 == 0 && in_box(q1, q2, p1)) ||
           (d4 == 0 && in_box(q1, q2, p2));
}

// Nonpositive t is always false because squared distances are never negative. The projection d
// selects endpoint a, endpoint b or the interior foot, where the squared distance is c²/len.
bool point_seg_dist_sq_lt(const Vertex& p, const Vertex& a, const Vertex& b, i128 t) noexcept {
    if (t <= 0) return false;
    D64 ab = diff(b, a);
    i128 len = dot(ab, ab);
    D64 ap = diff(p, a);
    if (len == 0) return dot(ap, ap) < t;
    i128 d = dot(ab, ap);
    if (d <= 0) return dot(ap, ap) < t;
    if (d >= len) {
        D64 bp = diff(p, b);
        return dot(bp, bp) < t;
    }
    // Interior foot: compare c² with t·len without losing a bit; each side may leave 128 bits.
    i128 c = i128(ab.y) * ap.x - i128(ab.x) * ap.y;
    u128 ca = abs128(c);
    u128 c2 = 0;
    u128 tl = 0;
    bool c2_fits = mul_fits(ca, ca, c2);
    bool tl_fits = mul_fits(u128(t), u128(len), tl);
    if (c2_fits && tl_fits) return c2 < tl;
    // c² fits in 128 bits while t·len does not, so c² < t·len.
    if (c2_fits) return true;
    if (tl_fits) return false;
    // Both products overflow, so this comparison is rounded rather than exact.
    double cd = to_double(ca);
    return cd * cd < to_double(u128(len)) * to_double(u128(t));
}

// Touching segments are at distance 0 < t. Otherwise the closest pair includes an endpoint, so
// four endpoint checks cover every case.
bool seg_seg_dist_sq_lt(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2, i128 t) noexcept {
    if (t <= 0) return false;
    return segments_touch_or_cross(p1, p2, q1, q2) || point_seg_dist_sq_lt(q1, p1, p2, t) ||
           point_seg_dist_sq_lt(q2, p1, p2, t) || point_seg_dist_sq_lt(p1, q1, q2, t) ||
           point_seg_dist_sq_lt(p2, q1, q2, t);
}

}  // namespace zor_core::geo::segment
