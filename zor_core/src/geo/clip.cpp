/*
 * Clips a polygon ring to an axis-aligned box one box side at a time (min x, max x, min y, max y),
 * and each pass feeds its output to the next. A ring left with fewer than three vertices comes
 * back empty.
 */
#include "zor_core/geo/clip.hpp"

namespace zor_core::geo {

std::vector<Vector2> clip_ring_to_box(std::vector<Vector2> ring, const EdgeBox& b) {
    for (int side = 0; side < 4 && ring.size() >= 3; ++side) {
        auto kept = [&](const Vector2& v) {
            switch (side) {
                case 0: return v.x >= b.min_x;
                case 1: return v.x <= b.max_x;
                case 2: return v.y >= b.min_y;
                default: return v.y <= b.max_y;
            }
        };
        auto crossing = [&](const Vector2& p, const Vector2& q) {
            if (side < 2) {
                const double x = side == 0 ? b.min_x : b.max_x;
                return Vector2{x, p.y + (q.y - p.y) * ((x - p.x) / (q.x - p.x))};
            }
            const double y = side == 2 ? b.min_y : b.max_y;
            return Vector2{p.x + (q.x - p.x) * ((y - p.y) / (q.y - p.y)), y};
        };
        std::vector<Vector2> out;
        out.reserve(ring.size() + 4);
        const size_t n = ring.size();
        for (size_t i = 0; i < n; ++i) {
            const Vector2& p = ring[i];
            const Vector2& q = ring[(i + 1) % n];
            const bool pin = kept(p), qin = kept(q);
            // p and q lie on opposite sides of the cutting line here, so the divisor inside
            // crossing is not zero. A vertex exactly on the line counts as kept.
            if (pin != qin) out.push_back(crossing(p, q));
            if (qin) out.push_back(q);
        }
        ring = std::move(out);
    }
    if (ring.size() < 3) ring.clear();
    return ring;
}

}  // namespace zor_core::geo
