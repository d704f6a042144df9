#include "legalize/octi_union.hpp"

#include <algorithm>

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
                if (dir != 0 && nd != dir) {
                    const Vertex a = point_at(fam, key, start), b = point_at(fam, key, pos);
                    if (dir > 0)
                        buf.dir.push_back({a, b});
                    else
                        buf.dir.push_back({b, a});
                }
                if (nd != 0 && nd != dir) start = pos;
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

std::vector<geo::Polygon> trace_polygons(UnionBuf& buf) {
    auto& d = buf.dir;
    sort_small(d, from_less);
    buf.used.assign(d.size(), 0);
    std::vector<geo::Polygon> out;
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
            for (int k : {2, 1, 0, -1, -2, -3, -4, -5}) {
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
        if (ring.size() < 3) continue;
        std::vector<Vertex> kept = drop_collinear(ring);
        if (kept.size() < 3) continue;
        out.emplace_back(std::move(kept));
    }
    return out;
}

}  // namespace

std::vector<geo::Polygon> octilinear_union(std::span<const block::Block> blocks, UnionBuf& buf) {
    if (blocks.empty()) return {};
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
    return trace_polygons(buf);
}

std::vector<geo::Polygon> to_regions(std::vector<geo::Polygon> rings) {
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
        out.emplace_back(std::move(joined));
    }
    return out;
}

}  // namespace zor_core::legalize::octi_union
