#include "zor_core/geo/hull.hpp"

#include <algorithm>

#include "zor_core/geo/segment.hpp"

namespace zor_core::geo {

namespace {

// Monotone chain over points sorted by x, then y, without repeats; `turn` is positive for a left
// turn.
template <class P, class Turn>
std::vector<P> chain(std::vector<P> pts, Turn turn) {
    std::vector<P> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    hull.resize(k - 1);
    return hull;
}

template <class P>
void sort_unique(std::vector<P>& pts) {
    std::sort(pts.begin(), pts.end(), [](P p, P q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
}

}  // namespace

std::vector<Vector2> convex_hull(std::vector<Vector2> pts) {
    sort_unique(pts);
    if (pts.size() < 3) return pts;
    return chain(std::move(pts), [](Vector2 o, Vector2 p, Vector2 q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    });
}

std::vector<Vertex> convex_hull(std::vector<Vertex> pts) {
    sort_unique(pts);
    if (pts.size() < 3) return {};
    return chain(std::move(pts), [](Vertex o, Vertex p, Vertex q) { return segment::orient(o, p, q); });
}

}  // namespace zor_core::geo
