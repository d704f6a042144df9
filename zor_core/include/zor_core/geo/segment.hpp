#pragma once
// Exact predicates on integer segments, the base of the edge-pair sweeps. Differences are taken in
// 64 bits and products in 128 bits, so every signed 32-bit input is answered exactly.

#include <cstdint>

#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo::segment {

using i128 = __int128;

// (v − u) × (w − u), exact.
i128 orient(const Vertex& u, const Vertex& v, const Vertex& w) noexcept;

// Whether w lies in the closed box spanned by u and v.
bool in_box(const Vertex& u, const Vertex& v, const Vertex& w) noexcept;

// True when the segments p1–p2 and q1–q2 cross at a point inside both, each end strictly on one
// side of the other's line (touching, as keyhole slits do, is no crossing).
bool segments_cross(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2) noexcept;

// True when the closed segments p1–p2 and q1–q2 share at least one point.
bool segments_touch_or_cross(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2) noexcept;

// Squared distance from p to the segment a–b is below t.
bool point_seg_dist_sq_lt(const Vertex& p, const Vertex& a, const Vertex& b, i128 t) noexcept;

// Squared distance between the segments p1–p2 and q1–q2 is below t.
bool seg_seg_dist_sq_lt(const Vertex& p1, const Vertex& p2, const Vertex& q1, const Vertex& q2, i128 t) noexcept;

}  // namespace zor_core::geo::segment
