// Whether a ring crosses itself. The render cache fills a crossing ring by the pieces of its
// self-union, since a triangulation of it covers ground outside the outline; a ring that only
// touches itself (a keyhole slit, two corners meeting) is already filled right as it stands and
// is left alone. All tests are exact on the integer vertices.

#include <algorithm>
#include <span>
#include <vector>

#include "zor_core/geo/segment.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

namespace {

using zor_core::geo::segment::i128;
using zor_core::geo::segment::in_box;
using zor_core::geo::segment::orient;

int sgn(i128 v) { return (v > 0) - (v < 0); }

i128 dot(Vertex o, Vertex a, Vertex b) {
    return i128(int64_t(a.x) - o.x) * (int64_t(b.x) - o.x) + i128(int64_t(a.y) - o.y) * (int64_t(b.y) - o.y);
}

// Seen from o, whether a and b leave in the same direction.
bool same_direction(Vertex o, Vertex a, Vertex b) { return orient(o, a, b) == 0 && dot(o, a, b) > 0; }

// 0 when the direction o→v lies in the half-turn that starts at o→base (base itself included).
int half(Vertex o, Vertex base, Vertex v) {
    const i128 c = orient(o, base, v);
    return (c > 0 || (c == 0 && dot(o, base, v) > 0)) ? 0 : 1;
}

// Turning counter-clockwise from o→base, whether o→u comes strictly before o→v.
bool ccw_before(Vertex o, Vertex base, Vertex u, Vertex v) {
    const int hu = half(o, base, u), hv = half(o, base, v);
    if (hu != hv) return hu < hv;
    return orient(o, u, v) > 0;
}

// The ring visits o twice, once from p1 to n1 and once from p2 to n2. It crosses itself there
// when the second visit comes in on one side of the first and leaves on the other. Visits that
// share a direction (a slit, an overlap) only touch.
bool visits_cross(Vertex o, Vertex p1, Vertex n1, Vertex p2, Vertex n2) {
    if (same_direction(o, p1, n1) || same_direction(o, p2, n2)) return false;
    for (Vertex x : {p2, n2})
        for (Vertex y : {p1, n1})
            if (same_direction(o, x, y)) return false;
    return ccw_before(o, p1, p2, n1) != ccw_before(o, p1, n2, n1);
}

struct Ring {
    std::span<const Vertex> v;
    size_t prev(size_t k) const { return k == 0 ? v.size() - 1 : k - 1; }
    size_t next(size_t k) const { return k + 1 == v.size() ? 0 : k + 1; }

    // Vertex k lies on edge e (from vertex e to its successor, not touching k's own edges):
    // whether the ring passes through that edge there.
    bool passes_through(size_t k, size_t e) const {
        const Vertex a = v[e], b = v[next(e)], p = v[k];
        if (orient(a, b, p) != 0 || !in_box(a, b, p)) return false;
        if (p == a) return visits_cross(p, v[prev(k)], v[next(k)], v[prev(e)], v[next(e)]);
        if (p == b) return visits_cross(p, v[prev(k)], v[next(k)], v[e], v[next(next(e))]);
        return sgn(orient(a, b, v[prev(k)])) * sgn(orient(a, b, v[next(k)])) < 0;
    }

    // Edges i and j share no vertex index.
    bool edges_cross(size_t i, size_t j) const {
        const Vertex a = v[i], b = v[next(i)], c = v[j], d = v[next(j)];
        const int s1 = sgn(orient(a, b, c)), s2 = sgn(orient(a, b, d));
        const int s3 = sgn(orient(c, d, a)), s4 = sgn(orient(c, d, b));
        if (s1 * s2 > 0 || s3 * s4 > 0) return false;
        if (s1 * s2 < 0 && s3 * s4 < 0) return true;
        // They meet at an end of one of them: how the ring runs through that point decides.
        return passes_through(i, j) || passes_through(next(i), j) || passes_through(j, i) ||
               passes_through(next(j), i);
    }
};

}  // namespace

bool ring_crosses_itself(std::span<const Vertex> ring) {
    // Repeated vertices (zero-length edges, a repeated closing vertex) are dropped first; most
    // rings have none and are looked at where they lie.
    std::vector<Vertex> dedup;
    const size_t given = ring.size();
    bool repeats = given > 1 && ring.front() == ring.back();
    for (size_t i = 1; i < given && !repeats; ++i) repeats = ring[i] == ring[i - 1];
    if (repeats) {
        dedup.reserve(given);
        for (const Vertex& p : ring)
            if (dedup.empty() || p != dedup.back()) dedup.push_back(p);
        while (dedup.size() > 1 && dedup.front() == dedup.back()) dedup.pop_back();
        ring = dedup;
    }
    const Ring r{ring};
    const size_t n = ring.size();
    if (n < 4) return false;  // three edges that all share ends cannot pass through each other
    auto apart = [&](size_t i, size_t j) { return r.next(i) != j && r.next(j) != i; };
    auto boxes_meet = [&](size_t i, size_t j) {
        const Vertex a = ring[i], b = ring[r.next(i)], c = ring[j], d = ring[r.next(j)];
        return std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
               std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
    };
    if (n <= 16) {
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 2; j < n; ++j)
                if (apart(i, j) && boxes_meet(i, j) && r.edges_cross(i, j)) return true;
        return false;
    }
    // Sweep the edges by their left ends; only pairs whose boxes overlap are tested.
    struct Span {
        int32_t x0, x1, y0, y1;
        size_t edge;
    };
    std::vector<Span> spans(n);
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = ring[i], b = ring[r.next(i)];
        spans[i] = {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), i};
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    for (size_t s = 0; s < n; ++s) {
        const Span& e = spans[s];
        for (size_t t = s + 1; t < n && spans[t].x0 <= e.x1; ++t) {
            const Span& f = spans[t];
            if (f.y0 > e.y1 || f.y1 < e.y0 || !apart(e.edge, f.edge)) continue;
            if (r.edges_cross(e.edge, f.edge)) return true;
        }
    }
    return false;
}

}  // namespace zor_gui::viewer
