#include "legalize/octi_union.hpp"

#include <algorithm>
#include <unordered_map>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/legalize/error.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::legalize::octi_union {

using geo::Vertex;
using numeric::wrapping_add;
using numeric::wrapping_sub;

namespace {

enum Family { H = 0, V = 1, D = 2, A = 3 };

Vertex point_at(int fam, int32_t key, int32_t t) {
    switch (fam) {
        case H: return {t, key};
        case V: return {key, t};
        case D: return {t, wrapping_add(t, key)};
        default: return {t, wrapping_sub(key, t)};
    }
}

template <class T, class Less>
void sort_small(std::vector<T>& v, Less less) {
    if (v.size() <= 20) {
        for (size_t i = 1; i < v.size(); ++i) {
            T x = v[i];
            size_t j = i;
            while (j > 0 && less(x, v[j - 1])) {
                v[j] = v[j - 1];
                --j;
            }
            v[j] = x;
        }
    } else {
        std::sort(v.begin(), v.end(), less);
    }
}

void classify_triangle_edge(Vertex P, Vertex Q, UnionBuf& buf) {
    const int64_t dx = int64_t(Q.x) - P.x, dy = int64_t(Q.y) - P.y;
    const int8_t s = dx > 0 ? 1 : -1;
    if (dy == 0) {
        buf.fam[H].push_back({P.y, std::min(P.x, Q.x), std::max(P.x, Q.x), s});
    } else if (dx == 0) {
        buf.fam[V].push_back({P.x, std::min(P.y, Q.y), std::max(P.y, Q.y), int8_t(dy > 0 ? 1 : -1)});
    } else if (dx == dy) {
        buf.fam[D].push_back({wrapping_sub(P.y, P.x), std::min(P.x, Q.x), std::max(P.x, Q.x), s});
    } else if (dx == -dy) {
        buf.fam[A].push_back({wrapping_add(P.x, P.y), std::min(P.x, Q.x), std::max(P.x, Q.x), s});
    } else {
        errors::panic_with(error::LegalizeError(error::NonOctilinearEdge{P.x, P.y, Q.x, Q.y}));
    }
}

void per_carrier_symdiff(UnionBuf& buf) {
    for (int fam = 0; fam < 4; ++fam) {
        auto& edges = buf.fam[fam];
        sort_small(edges, [](const CarrierEdge& a, const CarrierEdge& b) { return a.key < b.key; });
        size_t i = 0;
        while (i < edges.size()) {
            size_t j = i;
            while (j < edges.size() && edges[j].key == edges[i].key) ++j;
            const int32_t key = edges[i].key;
            buf.events.clear();
            for (size_t k = i; k < j; ++k) {
                buf.events.push_back({edges[k].lo, edges[k].sign});
                buf.events.push_back({edges[k].hi, int8_t(-edges[k].sign)});
            }
            sort_small(buf.events, [](const Event& a, const Event& b) { return a.pos < b.pos; });
            int64_t w = 0;
            int dir = 0;  // 0 inactive
            int32_t start = 0;
            size_t e = 0;
            while (e < buf.events.size()) {
                const int32_t pos = buf.events[e].pos;
                while (e < buf.events.size() && buf.events[e].pos == pos) w += buf.events[e++].delta;
                const int nd = w > 0 ? 1 : (w < 0 ? -1 : 0);
                // Segments also end at every block vertex on the carrier, even where the direction
                // goes on: boundaries of disjoint blocks meet only at block vertices, so the
                // tracer then finds every meeting point as a junction instead of passing through
                // a crossing. Collinear removal takes the extra points out again.
                if (dir != 0) {
                    const Vertex a = point_at(fam, key, start), b = point_at(fam, key, pos);
                    if (dir > 0)
                        buf.dir.push_back({a, b});
                    else
                        buf.dir.push_back({b, a});
                }
                if (nd != 0) start = pos;
                dir = nd;
            }
            i = j;
        }
    }
}

int compass(const DirEdge& e) {
    const int sx = e.to.x > e.from.x ? 1 : (e.to.x < e.from.x ? -1 : 0);
    const int sy = e.to.y > e.from.y ? 1 : (e.to.y < e.from.y ? -1 : 0);
    static constexpr int table[3][3] = {
        // sy = -1, 0, +1
        {5, 4, 3},  // sx = -1
        {6, -1, 2},  // sx = 0
        {7, 0, 1},  // sx = +1
    };
    return table[sx + 1][sy + 1];
}

bool from_less(const DirEdge& a, const DirEdge& b) {
    return a.from.x != b.from.x ? a.from.x < b.from.x : a.from.y < b.from.y;
}

std::vector<Vertex> drop_collinear(const std::vector<Vertex>& ring) {
    const size_t n = ring.size();
    std::vector<Vertex> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Vertex p = ring[i], a = ring[(i + n - 1) % n], b = ring[(i + 1) % n];
        const int64_t ux = int64_t(p.x) - a.x, uy = int64_t(p.y) - a.y;
        const int64_t vx = int64_t(p.x) - b.x, vy = int64_t(p.y) - b.y;
        const __int128 c = __int128(ux) * vy - __int128(uy) * vx;
        if (c != 0) out.push_back(p);
    }
    return out;
}

// Where a vertex of the boundary lies inside another boundary segment (a tip touching an edge),
// the segment is cut there, so that the tracer finds the touching point as a junction.
void split_at_junctions(UnionBuf& buf) {
    auto carrier_of = [](int fam, Vertex p) -> std::pair<uint64_t, int32_t> {
        int32_t key = 0, t = p.x;
        switch (fam) {
            case H: key = p.y; break;
            case V: key = p.x; t = p.y; break;
            case D: key = wrapping_sub(p.y, p.x); break;
            default: key = wrapping_add(p.x, p.y); break;
        }
        return {(uint64_t(fam) << 32) | uint32_t(key), t};
    };
    auto family_of = [](const DirEdge& e) {
        const int64_t dx = int64_t(e.to.x) - e.from.x, dy = int64_t(e.to.y) - e.from.y;
        return dy == 0 ? H : (dx == 0 ? V : (dx == dy ? D : A));
    };
    std::unordered_map<uint64_t, std::vector<int32_t>> points;
    for (const DirEdge& e : buf.dir)
        for (const Vertex p : {e.from, e.to})
            for (int fam = 0; fam < 4; ++fam) {
                const auto [c, t] = carrier_of(fam, p);
                points[c].push_back(t);
            }
    for (auto& [c, ts] : points) {
        std::sort(ts.begin(), ts.end());
        ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    }
    std::vector<DirEdge> out;
    out.reserve(buf.dir.size());
    for (const DirEdge& e : buf.dir) {
        const int fam = family_of(e);
        const auto [c, t0] = carrier_of(fam, e.from);
        const int32_t t1 = carrier_of(fam, e.to).second;
        const auto& ts = points[c];
        const int32_t lo = std::min(t0, t1), hi = std::max(t0, t1);
        auto first = std::upper_bound(ts.begin(), ts.end(), lo);
        auto last = std::lower_bound(ts.begin(), ts.end(), hi);
        if (first >= last) {
            out.push_back(e);
            continue;
        }
        const int32_t key = int32_t(uint32_t(c));
        Vertex prev = e.from;
        if (t0 < t1) {
            for (auto it = first; it != last; ++it) {
                const Vertex q = point_at(fam, key, *it);
                out.push_back({prev, q});
                prev = q;
            }
        } else {
            for (auto it = last; it != first;) {
                --it;
                const Vertex q = point_at(fam, key, *it);
                out.push_back({prev, q});
                prev = q;
            }
        }
        out.push_back({prev, e.to});
    }
    buf.dir.swap(out);
}

std::vector<std::vector<Vertex>> trace_rings(UnionBuf& buf) {
    auto& d = buf.dir;
    sort_small(d, from_less);
    buf.used.assign(d.size(), 0);
    std::vector<std::vector<Vertex>> out;
    std::vector<Vertex> ring;
    for (size_t s = 0; s < d.size(); ++s) {
        if (buf.used[s]) continue;
        buf.used[s] = 1;
        const Vertex start = d[s].from;
        size_t cur = s;
        ring.clear();
        while (true) {
            ring.push_back(d[cur].from);
            if (d[cur].to == start) break;
            const int dir = compass(d[cur]);
            const Vertex at = d[cur].to;
            const auto lo = std::lower_bound(d.begin(), d.end(), DirEdge{at, at}, from_less) - d.begin();
            size_t hi = size_t(lo);
            while (hi < d.size() && d[hi].from == at) ++hi;
            size_t next = d.size();
            // The sharpest left turn first: at a point where the boundary touches itself, the
            // ring then keeps to the wedge of material it arrived along, so rings cut at such
            // points never cross (trying 90° left first can pass a 45° wedge and cross over).
            for (int k : {3, 2, 1, 0, -1, -2, -3, -4}) {
                const int want = ((dir + k) % 8 + 8) % 8;
                for (size_t m = size_t(lo); m < hi; ++m) {
                    if (!buf.used[m] && compass(d[m]) == want) {
                        next = m;
                        break;
                    }
                }
                if (next != d.size()) break;
            }
            if (next == d.size()) break;
            buf.used[next] = 1;
            cur = next;
        }
        if (ring.size() >= 3) out.push_back(ring);
    }
    return out;
}

// A traced ring passes a vertex where the boundary touches itself more than once and can then
// hold outline and hole loops in one walk; cut it there into loops without repeated vertices,
// each of one orientation.
std::vector<std::vector<Vertex>> split_loops(const std::vector<Vertex>& ring) {
    std::vector<std::vector<Vertex>> loops;
    std::vector<Vertex> stack;
    std::unordered_map<Vertex, size_t> at;
    for (const Vertex& v : ring) {
        auto it = at.find(v);
        if (it == at.end()) {
            at.emplace(v, stack.size());
            stack.push_back(v);
            continue;
        }
        const size_t p = it->second;
        std::vector<Vertex> loop(stack.begin() + std::ptrdiff_t(p), stack.end());
        for (size_t k = p + 1; k < stack.size(); ++k) at.erase(stack[k]);
        stack.resize(p + 1);
        loops.push_back(std::move(loop));
    }
    loops.push_back(std::move(stack));
    return loops;
}

// A hole that touches its outline at a vertex is bridged there by a slit of no length, which
// leaves that point twice in a row at both ends of the splice; the ring then simply passes the
// point twice, once around the hole.
std::vector<Vertex> drop_repeats(std::vector<Vertex> ring) {
    auto end = std::unique(ring.begin(), ring.end());
    ring.erase(end, ring.end());
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    return ring;
}

}  // namespace

namespace {
// Classification, the per-carrier sums and the cuts at junctions: buf.dir holds the boundary.
bool octilinear_union_raw(std::span<const block::Block> blocks, UnionBuf& buf) {
    for (auto& f : buf.fam) f.clear();
    buf.dir.clear();
    buf.events.clear();
    buf.carrier.clear();
    buf.used.clear();
    for (const block::Block& b : blocks) {
        if (const auto* r = b.as_square()) {
            const int32_t x0 = r->lower_left.x, y0 = r->lower_left.y, x1 = r->upper_right.x, y1 = r->upper_right.y;
            buf.fam[H].push_back({y0, x0, x1, 1});
            buf.fam[H].push_back({y1, x0, x1, -1});
            buf.fam[V].push_back({x1, y0, y1, 1});
            buf.fam[V].push_back({x0, y0, y1, -1});
        } else {
            const auto& t = b.as_triangle()->v;
            for (int i = 0; i < 3; ++i) classify_triangle_edge(t[i], t[(i + 1) % 3], buf);
        }
    }
    per_carrier_symdiff(buf);
    split_at_junctions(buf);
    return true;
}
}  // namespace

std::vector<geo::Polygon> octilinear_union(std::span<const block::Block> blocks, UnionBuf& buf) {
    if (blocks.empty()) return {};
    (void)octilinear_union_raw(blocks, buf);
    std::vector<geo::Polygon> out;
    for (const auto& ring : trace_rings(buf)) {
        std::vector<Vertex> kept = drop_collinear(ring);
        if (kept.size() >= 3) out.emplace_back(std::move(kept));
    }
    return out;
}

std::vector<geo::Polygon> octilinear_regions(std::span<const block::Block> blocks, UnionBuf& buf) {
    if (blocks.empty()) return {};
    (void)octilinear_union_raw(blocks, buf);
    std::vector<geo::Polygon> rings;
    for (const auto& traced : trace_rings(buf)) {
        for (std::vector<Vertex>& loop : split_loops(traced)) {
            if (loop.size() < 3) continue;
            std::vector<Vertex> kept = drop_collinear(loop);
            if (kept.size() >= 3) rings.emplace_back(std::move(kept));
        }
    }
    std::vector<size_t> outers, holes;
    std::vector<__int128> area(rings.size());
    for (size_t i = 0; i < rings.size(); ++i) {
        const auto& v = rings[i].vertices();
        __int128 a = 0;
        for (size_t k = 0; k < v.size(); ++k) {
            const Vertex p = v[k], q = v[(k + 1) % v.size()];
            a += __int128(int64_t(p.x) * q.y) - __int128(int64_t(q.x) * p.y);
        }
        area[i] = a;
        if (a > 0)
            outers.push_back(i);
        else if (a < 0)
            holes.push_back(i);
    }
    std::vector<std::vector<std::vector<Vertex>>> held(rings.size());
    if (!holes.empty()) {
        std::vector<std::optional<geo::pip::PreparedPolygonInt>> prepared(rings.size());
        for (size_t h : holes) {
            const auto& hv = rings[h].vertices();
            const geo::AABB hb = rings[h].aabb();
            size_t best = rings.size();
            for (size_t o : outers) {
                const geo::AABB ob = rings[o].aabb();
                if (hb.min.x < ob.min.x || hb.min.y < ob.min.y || hb.max.x > ob.max.x || hb.max.y > ob.max.y) continue;
                if (best != rings.size() && area[o] >= area[best]) continue;
                if (!prepared[o]) prepared[o].emplace(rings[o]);
                bool inside = true;
                for (const Vertex& p : hv)
                    if (!prepared[o]->contains(p)) {
                        inside = false;
                        break;
                    }
                if (inside) best = o;
            }
            if (best == rings.size()) errors::panic_text("legalize: a traced hole lies in no traced outline");
            held[best].push_back(hv);
        }
    }
    std::vector<geo::Polygon> out;
    out.reserve(outers.size());
    for (size_t o : outers) {
        if (held[o].empty()) {
            out.push_back(std::move(rings[o]));
            continue;
        }
        auto joined = errors::or_panic(geo::keyhole::join_with_keyholes(rings[o].vertices(), std::move(held[o])));
        out.emplace_back(drop_repeats(std::move(joined)));
    }
    return out;
}

}  // namespace zor_core::legalize::octi_union
