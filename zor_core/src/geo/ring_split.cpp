#include "zor_core/geo/ring_split.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/geo/segment.hpp"

namespace zor_core::geo::ring_split {
namespace {

using i128 = __int128;

// segment::orient, inlined here: the checks below take it for every pair of edges they test.
inline i128 orient(const Vertex& u, const Vertex& v, const Vertex& w) noexcept {
    const int64_t ax = int64_t(v.x) - u.x, ay = int64_t(v.y) - u.y;
    const int64_t bx = int64_t(w.x) - u.x, by = int64_t(w.y) - u.y;
    return i128(ax) * by - i128(ay) * bx;
}

// ---- sorting --------------------------------------------------------------------------------------

// Sorts `ids` by key(id), stably, and gives the keys in their sorted order. The keys are computed
// once and travel with the ids, so that no pass reads the ring out of order; passes of 11 bits
// cover only the bits in which the keys differ, and each scatters into few enough buckets to stay
// in cache.
template <class KeyOf>
std::vector<uint64_t> radix_sort(std::vector<uint32_t>& ids, const KeyOf& key) {
    std::vector<uint64_t> keys(ids.size());
    if (ids.empty()) return keys;
    uint64_t lo = UINT64_MAX, hi = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
        keys[k] = key(ids[k]);
        lo = std::min(lo, keys[k]);
        hi = std::max(hi, keys[k]);
    }
    if (ids.size() < 1024) {
        std::vector<uint32_t> order(ids.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        std::vector<uint32_t> sorted(ids.size());
        std::vector<uint64_t> sorted_keys(ids.size());
        for (size_t k = 0; k < order.size(); ++k) {
            sorted[k] = ids[order[k]];
            sorted_keys[k] = keys[order[k]];
        }
        ids.swap(sorted);
        return sorted_keys;
    }
    const int bits = std::bit_width(hi - lo);
    for (uint64_t& k : keys) k -= lo;
    constexpr int kDigit = 11;
    std::vector<uint64_t> keys_tmp(ids.size());
    std::vector<uint32_t> ids_tmp(ids.size());
    std::vector<size_t> count(size_t(1) << kDigit);
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        const uint64_t mask = (uint64_t(1) << kDigit) - 1;
        for (uint64_t k : keys) ++count[(k >> shift) & mask];
        size_t at = 0;
        for (size_t& c : count) at += std::exchange(c, at);
        for (size_t k = 0; k < keys.size(); ++k) {
            const size_t to = count[(keys[k] >> shift) & mask]++;
            keys_tmp[to] = keys[k];
            ids_tmp[to] = ids[k];
        }
        keys.swap(keys_tmp);
        ids.swap(ids_tmp);
    }
    for (uint64_t& k : keys) k += lo;
    return keys;
}

std::vector<uint32_t> iota_ids(size_t n) {
    std::vector<uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

// ---- directions -----------------------------------------------------------------------------------

struct Dir {
    int64_t x, y;
};

Dir dir(const Vertex& from, const Vertex& to) { return {int64_t(to.x) - from.x, int64_t(to.y) - from.y}; }
i128 cross(Dir a, Dir b) { return i128(a.x) * b.y - i128(a.y) * b.x; }
i128 dot(Dir a, Dir b) { return i128(a.x) * b.x + i128(a.y) * b.y; }

// Which half-turn `v` lies in, counter-clockwise from `base`: 0 for [0, π), 1 for [π, 2π).
int half(Dir base, Dir v) {
    const i128 c = cross(base, v);
    if (c != 0) return c > 0 ? 0 : 1;
    return dot(base, v) > 0 ? 0 : 1;
}

// Whether `v` comes strictly before `t`, turning counter-clockwise from `base` (which is at 0).
bool turns_before(Dir base, Dir v, Dir t) {
    const int hv = half(base, v), ht = half(base, t);
    if (hv != ht) return hv < ht;
    return cross(v, t) > 0;
}

// The ring runs straight back where it came from at this vertex.
bool turns_back(Dir out, Dir back) { return cross(out, back) == 0 && dot(out, back) > 0; }

// The material around vertex i of a counter-clockwise ring lies counter-clockwise from the edge
// out to the edge back in; whether the direction towards `t` points strictly into it.
bool opens_into(const std::vector<Vertex>& v, uint32_t i, const Vertex& t) {
    const size_t m = v.size();
    const Dir out = dir(v[i], v[(i + 1) % m]), back = dir(v[i], v[(i + m - 1) % m]), d = dir(v[i], t);
    if (turns_back(out, back)) return false;
    if (cross(out, d) == 0 && dot(out, d) > 0) return false;
    return turns_before(out, d, back);
}

// ---- weak simplicity ------------------------------------------------------------------------------

bool lex_less(const Vertex& a, const Vertex& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// Whether two segments on one line share a stretch of some length.
bool overlap_along(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
    const Vertex lo1 = lex_less(a, b) ? a : b, hi1 = lex_less(a, b) ? b : a;
    const Vertex lo2 = lex_less(c, d) ? c : d, hi2 = lex_less(c, d) ? d : c;
    const Vertex lo = lex_less(lo1, lo2) ? lo2 : lo1, hi = lex_less(hi1, hi2) ? hi1 : hi2;
    return lex_less(lo, hi);
}

// A point of the ring that lies inside one of its edges: inserted there, it turns a touch into a
// shared vertex, and a partial overlap of two edges into whole ones.
struct Incidence {
    uint32_t edge;
    Vertex p;
};

// Whether p lies strictly between a and b on the segment a–b, given that it lies on its line.
bool strictly_between(const Vertex& a, const Vertex& b, const Vertex& p) {
    return p != a && p != b && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether edges e (a–b) and f (c–d) of a ring meet only as a weakly simple ring lets them: not at
// all, at an end point of both, or as the two halves of a slit. An end point of one inside the
// other is noted in `mend` and tolerated; a crossing, or two edges along one another the same way,
// is not.
bool meet(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d, uint32_t e, uint32_t f,
          std::vector<Incidence>& mend) {
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
        std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return true;
    const i128 o1 = orient(a, b, c), o2 = orient(a, b, d);
    if ((o1 > 0 && o2 > 0) || (o1 < 0 && o2 < 0)) return true;
    const i128 o3 = orient(c, d, a), o4 = orient(c, d, b);
    if ((o3 > 0 && o4 > 0) || (o3 < 0 && o4 < 0)) return true;
    if (o1 == 0 && o2 == 0) {
        if (!overlap_along(a, b, c, d)) return true;
        if (a == d && b == c) return true;
        if (a == c && b == d) return false;
        // Along the common line the same way: a doubled stretch, never a slit.
        if ((lex_less(a, b)) == (lex_less(c, d))) return false;
        for (const auto& [p, into] : {std::pair{c, e}, std::pair{d, e}, std::pair{a, f}, std::pair{b, f}}) {
            const Vertex& s0 = into == e ? a : c;
            const Vertex& s1 = into == e ? b : d;
            if (strictly_between(s0, s1, p)) mend.push_back({into, p});
        }
        return true;
    }
    if (o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0) return false;
    if (o1 == 0 && strictly_between(a, b, c)) mend.push_back({e, c});
    if (o2 == 0 && strictly_between(a, b, d)) mend.push_back({e, d});
    if (o3 == 0 && strictly_between(c, d, a)) mend.push_back({f, a});
    if (o4 == 0 && strictly_between(c, d, b)) mend.push_back({f, b});
    return true;
}

// Whether two cuts share a point other than an end point of both.
bool segments_meet(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
    if (!segment::segments_touch_or_cross(a, b, c, d)) return false;
    if (orient(a, b, c) == 0 && orient(a, b, d) == 0) return overlap_along(a, b, c, d);
    // One point in common: fine only when it ends both.
    const bool shared = a == c || a == d || b == c || b == d;
    return !shared;
}

// The ring passes a point several times (its occurrences `occ`); weakly simple there when no pass
// crosses another. Going round the point, each edge leaving it raises the winding number by one
// and each edge arriving lowers it; passes that only touch (a slit's ends, a notch resting on an
// edge, two lobes meeting at a corner) keep it within one step of its lowest value between any
// two edges, a crossing takes it two steps.
struct Ray {
    Dir d;
    int step;
};

// Where the slits of a ring may run. The two halves of a slit leave and enter a point along one
// direction and cancel in the count above, so a slit running through empty space between two
// lobes (a bridge) passes the count as well as one running through material to a hole. A cut
// takes either; the outline builder takes a ring apart at its slits into an outer ring and holes,
// which holds only when every slit runs through material: on the side of higher winding where a
// loop passes the slit's end in a counter-clockwise ring (`Left`), of lower in a clockwise one
// (`Right`). A ring whose area cancels (`NoSide`) has no material side: no slit may end where a
// loop passes.
enum class Slits { Any, Left, Right, NoSide };

bool visits_apart(std::span<const Vertex> v, std::span<const uint32_t> occ, std::vector<Ray>& rays,
                  Slits slits) {
    const size_t m = v.size();
    rays.clear();
    for (uint32_t i : occ) {
        rays.push_back({dir(v[i], v[(i + 1) % m]), +1});
        rays.push_back({dir(v[i], v[(i + m - 1) % m]), -1});
    }
    const Dir east{1, 0};
    auto before = [&](const Ray& a, const Ray& b) { return turns_before(east, a.d, b.d); };
    if (rays.size() <= 8) {
        // A point passed twice or so: a few rays, in order by insertion.
        for (size_t k = 1; k < rays.size(); ++k)
            for (size_t j = k; j > 0 && before(rays[j], rays[j - 1]); --j) std::swap(rays[j], rays[j - 1]);
    } else {
        std::sort(rays.begin(), rays.end(), before);
    }
    int w = 0, lo = 0, hi = 0;
    bool slit = false;
    int slit_lo = INT32_MAX, slit_hi = INT32_MIN;  // the windings the slits here run in
    for (size_t k = 0; k < rays.size();) {
        // Rays along one direction bound no sector between them: their steps count together.
        size_t j = k;
        int net = 0;
        for (; j < rays.size() && cross(rays[k].d, rays[j].d) == 0 && dot(rays[k].d, rays[j].d) > 0; ++j)
            net += rays[j].step;
        w += net;
        if (net == 0) {
            slit = true;
            slit_lo = std::min(slit_lo, w);
            slit_hi = std::max(slit_hi, w);
        }
        lo = std::min(lo, w);
        hi = std::max(hi, w);
        k = j;
    }
    if (hi - lo > 1) return false;
    if (!slit || slits == Slits::Any || hi == lo) return true;
    if (slits == Slits::Left) return slit_lo == hi;
    if (slits == Slits::Right) return slit_hi == lo;
    return false;
}

// Budgets: beyond them the ring is too tangled to tell cheaply, and the caller's booleans are the
// better tool.
constexpr uint64_t kTestsPerVertex = 48;
constexpr uint64_t kCellsPerVertex = 8;
constexpr uint64_t kWalkedCells = 1 << 16;

enum class Simple { Yes, No, Mendable };

bool edges_apart(std::span<const Vertex> v, std::vector<Incidence>& mend);
bool points_apart(std::span<const Vertex> v, Slits slits);

// Whether the ring is weakly simple; Mendable, with the points to insert in `mend`, when it would
// be once its end points lying inside other edges were vertices of those edges too.
Simple weakly_simple(std::span<const Vertex> v, std::vector<Incidence>& mend, Slits slits = Slits::Any) {
    mend.clear();
    const size_t m = v.size();
    if (m < 3 || m > UINT32_MAX) return Simple::No;
    if (!edges_apart(v, mend)) return Simple::No;
    if (!mend.empty()) return Simple::Mendable;
    return points_apart(v, slits) ? Simple::Yes : Simple::No;
}

// Rings of at most this many vertices are checked pair by pair: below it the grid and the sorts
// cost more than the pairs they save.
constexpr size_t kPairwiseUpTo = 32;

// The sectors at every point the ring passes more than once.
bool points_apart(std::span<const Vertex> v, Slits slits) {
    const size_t m = v.size();
    std::vector<Ray> rays;
    if (m <= kPairwiseUpTo) {
        uint32_t occ[kPairwiseUpTo];
        for (uint32_t i = 0; i < m; ++i) {
            bool seen = false;
            for (uint32_t j = 0; j < i && !seen; ++j) seen = v[j] == v[i];
            if (seen) continue;
            size_t k = 0;
            occ[k++] = i;
            for (uint32_t j = i + 1; j < m; ++j)
                if (v[j] == v[i]) occ[k++] = j;
            if (k > 1 && !visits_apart(v, std::span<const uint32_t>(occ, k), rays, slits)) return false;
        }
        return true;
    }
    const AABB box = AABB::from_vertices(v);
    const uint64_t rows = uint64_t(int64_t(box.max.y) - box.min.y) + 1;
    std::vector<uint32_t> ids = iota_ids(m);
    const std::vector<uint64_t> keys = radix_sort(ids, [&](uint32_t i) {
        return uint64_t(int64_t(v[i].x) - box.min.x) * rows + uint64_t(int64_t(v[i].y) - box.min.y);
    });
    for (size_t a = 0; a < m;) {
        size_t b = a + 1;
        while (b < m && keys[b] == keys[a]) ++b;
        if (b - a > 1 && !visits_apart(v, std::span<const uint32_t>(ids.data() + a, b - a), rays, slits)) return false;
        a = b;
    }
    return true;
}

// Every edge against the edges near it, on a grid whose cell most edges fit in; false at the
// first pair that meets in a way no inserted vertex mends, or when that would cost too much.
bool edges_apart(std::span<const Vertex> v, std::vector<Incidence>& mend) {
    const size_t m = v.size();
    if (m <= kPairwiseUpTo) {
        struct Span {
            int32_t x0, x1, y0, y1;
        };
        Span box[kPairwiseUpTo];
        for (size_t i = 0; i < m; ++i) {
            const Vertex& a = v[i];
            const Vertex& b = v[i + 1 == m ? 0 : i + 1];
            box[i] = {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
        }
        for (size_t i = 0; i < m; ++i) {
            const Vertex& a = v[i];
            const Vertex& b = v[i + 1 == m ? 0 : i + 1];
            for (size_t j = i + 1; j < m; ++j) {
                if (box[i].x1 < box[j].x0 || box[j].x1 < box[i].x0 || box[i].y1 < box[j].y0 || box[j].y1 < box[i].y0)
                    continue;
                const Vertex& c = v[j];
                const Vertex& d = v[j + 1 == m ? 0 : j + 1];
                // Neighbours share a point and meet nowhere else unless they run along one line.
                if ((j == i + 1 || (i == 0 && j + 1 == m)) && orient(a, b, j == i + 1 ? d : c) != 0) continue;
                if (!meet(a, b, c, d, uint32_t(i), uint32_t(j), mend)) return false;
            }
        }
        return true;
    }
    auto extent = [&](size_t i) {
        const Vertex& a = v[i];
        const Vertex& b = v[(i + 1) % m];
        return uint64_t(std::max(std::abs(int64_t(b.x) - a.x), std::abs(int64_t(b.y) - a.y)));
    };
    uint64_t cell;
    {
        std::vector<uint64_t> ext(m);
        for (size_t i = 0; i < m; ++i) ext[i] = extent(i);
        const size_t at = std::min(m - 1, m * 19 / 20);
        std::nth_element(ext.begin(), ext.begin() + ptrdiff_t(at), ext.end());
        cell = std::bit_ceil(std::max<uint64_t>(ext[at], 1));
    }
    const AABB box = AABB::from_vertices(v);
    // Cells are named by one 64-bit number: over a box near the whole 32-bit range, cells of a
    // unit or so would not fit it, and are made larger.
    int shift = std::countr_zero(cell);
    auto cells_along = [&](int64_t lo, int64_t hi) { return (unsigned __int128)(((hi - lo) >> shift) + 3); };
    while (cells_along(box.min.x, box.max.x) * cells_along(box.min.y, box.max.y) >= ((unsigned __int128)1 << 63)) ++shift;
    cell = uint64_t(1) << shift;
    auto cx_of = [&](int64_t x) { return x >> shift; };
    const int64_t cx0 = cx_of(box.min.x), cy0 = cx_of(box.min.y);
    const uint64_t rows = uint64_t(cx_of(box.max.y) - cy0) + 3;
    // Cells one past each border are named too (their runs are empty).
    auto key = [&](int64_t cx, int64_t cy) { return uint64_t(cx - cx0 + 1) * rows + uint64_t(cy - cy0 + 1); };
    auto cell_of_key = [&](uint64_t k) { return std::pair{int64_t(k / rows) - 1 + cx0, int64_t(k % rows) - 1 + cy0}; };

    std::vector<uint32_t> shorts;
    std::vector<std::pair<uint64_t, uint32_t>> longs;
    std::vector<uint32_t> long_ids, huge;
    const uint64_t most_cells = kCellsPerVertex * m + 4096;
    for (size_t i = 0; i < m; ++i) {
        if (extent(i) <= cell) {
            shorts.push_back(uint32_t(i));
            continue;
        }
        long_ids.push_back(uint32_t(i));
        const Vertex& a = v[i];
        const Vertex& b = v[(i + 1) % m];
        const int64_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        const int64_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // An edge far longer than the cells is not walked along them: it meets the short edges
        // run by run below instead.
        if (uint64_t(cx_of(x1) - cx_of(x0)) + uint64_t(cx_of(y1) - cx_of(y0)) > kWalkedCells) {
            huge.push_back(uint32_t(i));
            continue;
        }
        for (int64_t cx = cx_of(x0); cx <= cx_of(x1); ++cx) {
            int64_t ylo = y0, yhi = y1;
            if (a.x != b.x && a.y != b.y) {
                // The edge's y over this column, widened by a unit against rounding.
                const double xa = double(std::max(x0, cx << shift));
                const double xb = double(std::min(x1, ((cx + 1) << shift) - 1));
                const double t = double(int64_t(b.y) - a.y) / double(int64_t(b.x) - a.x);
                const double ya = double(a.y) + (xa - double(a.x)) * t, yb = double(a.y) + (xb - double(a.x)) * t;
                ylo = std::max(y0, int64_t(std::floor(std::min(ya, yb))) - 1);
                yhi = std::min(y1, int64_t(std::ceil(std::max(ya, yb))) + 1);
            }
            for (int64_t cy = cx_of(ylo); cy <= cx_of(yhi); ++cy) {
                longs.emplace_back(key(cx, cy), uint32_t(i));
                if (longs.size() > most_cells) return false;
            }
        }
    }
    auto min_key = [&](uint32_t i) {
        const Vertex& a = v[i];
        const Vertex& b = v[(i + 1) % m];
        return key(cx_of(std::min(a.x, b.x)), cx_of(std::min(a.y, b.y)));
    };
    const std::vector<uint64_t> short_keys = radix_sort(shorts, min_key);
    std::sort(longs.begin(), longs.end());
    // The short edges in filing order, end points at hand: most pairs tested are told apart by
    // their boxes, read here from consecutive memory rather than from all over the ring.
    struct Edge {
        Vertex a, b;
        uint32_t id;
        bool apart(const Edge& o) const {
            return std::max(a.x, b.x) < std::min(o.a.x, o.b.x) || std::max(o.a.x, o.b.x) < std::min(a.x, b.x) ||
                   std::max(a.y, b.y) < std::min(o.a.y, o.b.y) || std::max(o.a.y, o.b.y) < std::min(a.y, b.y);
        }
    };
    std::vector<Edge> edges(shorts.size());
    for (size_t k = 0; k < shorts.size(); ++k) edges[k] = {v[shorts[k]], v[(shorts[k] + 1) % m], shorts[k]};
    auto edge_of = [&](uint32_t i) { return Edge{v[i], v[(i + 1) % m], i}; };

    uint64_t tests = 0;
    const uint64_t most_tests = kTestsPerVertex * m + (uint64_t(1) << 24);
    auto test_edges = [&](const Edge& e, const Edge& f) {
        ++tests;
        return e.apart(f) || meet(e.a, e.b, f.a, f.b, e.id, f.id, mend);
    };
    // The run of short edges filed under a key. Both walks below ask for keys in rising order
    // for each fixed offset, so a cursor per offset only ever moves forward.
    struct Cursor {
        size_t at = 0;
    };
    auto run_of = [&](Cursor& c, uint64_t k) {
        while (c.at < short_keys.size() && short_keys[c.at] < k) ++c.at;
        size_t hi = c.at;
        while (hi < short_keys.size() && short_keys[hi] == k) ++hi;
        return std::pair{c.at, hi};
    };
    constexpr std::pair<int, int> kAhead[] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};
    Cursor ahead[4];
    for (size_t a = 0; a < shorts.size();) {
        size_t b = a + 1;
        while (b < shorts.size() && short_keys[b] == short_keys[a]) ++b;
        for (size_t p = a; p < b; ++p)
            for (size_t q = p + 1; q < b; ++q)
                if (!test_edges(edges[p], edges[q])) return false;
        const auto [cx, cy] = cell_of_key(short_keys[a]);
        for (size_t o = 0; o < 4; ++o) {
            const auto [dx, dy] = kAhead[o];
            const auto [lo, hi] = run_of(ahead[o], key(cx + dx, cy + dy));
            for (size_t p = a; p < b; ++p)
                for (size_t q = lo; q < hi; ++q)
                    if (!test_edges(edges[p], edges[q])) return false;
        }
        if (tests > most_tests) return false;
        a = b;
    }
    // Few long edges are tested against one another directly: the edges that keyhole slits fan out
    // from one corner to each row of holes share the cells near it by the hundred, and cell by cell
    // they would meet each other once for every cell they share.
    const bool long_pairs_direct = uint64_t(long_ids.size()) * long_ids.size() <= 16 * uint64_t(m) + (uint64_t(1) << 20);
    if (!huge.empty() && !long_pairs_direct) return false;
    // Each edge too long to walk against the runs of short edges within a cell of its box.
    for (uint32_t id : huge) {
        const Edge e = edge_of(id);
        const int64_t ex0 = cx_of(std::min(e.a.x, e.b.x)) - 1, ex1 = cx_of(std::max(e.a.x, e.b.x)) + 1;
        const int64_t ey0 = cx_of(std::min(e.a.y, e.b.y)) - 1, ey1 = cx_of(std::max(e.a.y, e.b.y)) + 1;
        for (size_t a = 0; a < shorts.size();) {
            size_t b = a + 1;
            while (b < shorts.size() && short_keys[b] == short_keys[a]) ++b;
            const auto [cx, cy] = cell_of_key(short_keys[a]);
            if (cx >= ex0 && cx <= ex1 && cy >= ey0 && cy <= ey1)
                for (size_t q = a; q < b; ++q)
                    if (!test_edges(e, edges[q])) return false;
            if (tests > most_tests) return false;
            tests += 1;
            a = b;
        }
    }
    if (long_pairs_direct) {
        std::vector<Edge> ls(long_ids.size());
        for (size_t k = 0; k < long_ids.size(); ++k) ls[k] = edge_of(long_ids[k]);
        for (size_t p = 0; p < ls.size(); ++p)
            for (size_t q = p + 1; q < ls.size(); ++q)
                if (!test_edges(ls[p], ls[q])) return false;
    }
    constexpr std::pair<int, int> kBehind[] = {{-1, -1}, {-1, 0}, {0, -1}, {0, 0}};
    Cursor behind[4];
    for (size_t a = 0; a < longs.size();) {
        size_t b = a + 1;
        while (b < longs.size() && longs[b].first == longs[a].first) ++b;
        if (!long_pairs_direct)
            for (size_t p = a; p < b; ++p)
                for (size_t q = p + 1; q < b; ++q)
                    if (!test_edges(edge_of(longs[p].second), edge_of(longs[q].second))) return false;
        const auto [cx, cy] = cell_of_key(longs[a].first);
        for (size_t o = 0; o < 4; ++o) {
            const auto [dx, dy] = kBehind[o];
            const auto [lo, hi] = run_of(behind[o], key(cx + dx, cy + dy));
            for (size_t p = a; p < b; ++p) {
                const Edge e = edge_of(longs[p].second);
                for (size_t q = lo; q < hi; ++q)
                    if (!test_edges(e, edges[q])) return false;
            }
        }
        if (tests > most_tests) return false;
        a = b;
    }
    return true;
}

// ---- cutting --------------------------------------------------------------------------------------

// Lines of constant u; w runs across them, turned so that counter-clockwise stays so.
struct Axis {
    bool x;  // lines of constant x
    int64_t u(const Vertex& p) const { return x ? p.x : p.y; }
    int64_t w(const Vertex& p) const { return x ? p.y : -int64_t(p.x); }
    Vertex at(int64_t u_, int64_t w_) const {
        return x ? Vertex{int32_t(u_), int32_t(w_)} : Vertex{int32_t(-w_), int32_t(u_)};
    }
};

// A place on the ring: vertex i (d = 0), or the point on the edge from vertex i that lies d units
// along the cut axis from it.
struct Key {
    uint32_t i = 0;
    uint32_t d = 0;
    friend bool operator==(const Key&, const Key&) = default;
    friend bool operator<(const Key& a, const Key& b) { return a.i != b.i ? a.i < b.i : a.d < b.d; }
    friend bool operator<=(const Key& a, const Key& b) { return !(b < a); }
};

// A cut between two places of the ring, a before b.
struct Chord {
    Key a, b;
    Vertex pa, pb;
    // For a cut to the far end of an edge reaching past its trapezoid: that edge, else none.
    uint32_t far_base = UINT32_MAX;
    int inserted() const { return (a.d != 0) + (b.d != 0); }
};

// Where a line meets an edge: w = num / den.
struct Crossing {
    uint32_t edge;
    int8_t dir;  // +1 when the edge runs towards larger u: material on its larger-w side
    i128 num;
    int64_t den;
};

bool w_less(const Crossing& a, const Crossing& b) {
    const i128 l = a.num * b.den, r = b.num * a.den;
    if (l != r) return l < r;
    return a.dir < b.dir;  // of two edges through one point, the one leaving the material first
}

// Vertices bucketed on a grid, for the emptiness tests of the diagonal cuts.
class VertexGrid {
public:
    explicit VertexGrid(const std::vector<Vertex>& v) {
        box_ = AABB::from_vertices(v);
        // About one vertex a cell where they spread evenly over the box.
        const int64_t w = int64_t(box_.max.x) - box_.min.x, h = int64_t(box_.max.y) - box_.min.y;
        const double want = std::sqrt(double(std::max<int64_t>(w, 1)) * double(std::max<int64_t>(h, 1)) /
                                      double(std::max<size_t>(v.size(), 1)));
        shift_ = want < 1.0 ? 0 : std::bit_width(uint64_t(want)) - 1;
        for (;; ++shift_) {
            nx_ = size_t((w >> shift_) + 1);
            ny_ = size_t((h >> shift_) + 1);
            if ((unsigned __int128)nx_ * ny_ <= 4 * v.size() + 16) break;
        }
        start_.assign(nx_ * ny_ + 1, 0);
        for (const Vertex& p : v) ++start_[cell(p) + 1];
        for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        ids_.resize(v.size());
        std::vector<uint32_t> at(start_.begin(), start_.end() - 1);
        for (uint32_t i = 0; i < v.size(); ++i) ids_[at[cell(v[i])]++] = i;
    }
    // Calls visit(i) for the vertices in the box [lo, hi] (and some near it); false when that
    // would read more than `budget` cells and vertices, or when visit says stop.
    template <class Visit>
    bool each_in(Vertex lo, Vertex hi, size_t budget, const Visit& visit) const {
        lo = lo.max(box_.min);
        hi = hi.min(box_.max);
        if (lo.x > hi.x || lo.y > hi.y) return true;
        const size_t x0 = col(lo.x), x1 = col(hi.x), y0 = row(lo.y), y1 = row(hi.y);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > budget) return false;
        size_t spent = 0;
        for (size_t cy = y0; cy <= y1; ++cy)
            for (size_t cx = x0; cx <= x1; ++cx) {
                const size_t c = cy * nx_ + cx;
                spent += 1 + (start_[c + 1] - start_[c]);
                if (spent > budget) return false;
                for (uint32_t k = start_[c]; k < start_[c + 1]; ++k)
                    if (!visit(ids_[k])) return false;
            }
        return true;
    }

private:
    size_t col(int32_t x) const { return size_t((int64_t(x) - box_.min.x) >> shift_); }
    size_t row(int32_t y) const { return size_t((int64_t(y) - box_.min.y) >> shift_); }
    size_t cell(const Vertex& p) const { return row(p.y) * nx_ + col(p.x); }

    AABB box_;
    int shift_ = 0;
    size_t nx_ = 1, ny_ = 1;
    std::vector<uint32_t> start_, ids_;
};

constexpr size_t kEmptinessBudget = size_t(1) << 14;
constexpr uint64_t kCrossingsPerVertex = 16;
constexpr int kRounds = 3;

class Pass {
public:
    Pass(const std::vector<Vertex>& v, Axis axis, size_t limit) : v_(v), axis_(axis), limit_(limit), m_(v.size()) {}

    // The rings the cuts leave, grouped into pieces as large as the limit allows (some may be
    // larger: regions no line of this pass divided); nothing when no cut was found.
    std::optional<std::vector<std::vector<Vertex>>> run() {
        if (!place_lines()) return std::nullopt;
        for (int round = 0; round < kRounds && !pending_lines_.empty(); ++round) {
            if (!cut_lines()) return std::nullopt;
        }
        drop_crossing_far_cuts();
        if (chords_.empty()) return std::nullopt;
        return group();
    }

private:
    const Vertex& at(size_t i) const { return v_[i % m_]; }

    // Lines between distinct coordinates, at ranks spaced half a piece apart.
    bool place_lines() {
        std::vector<uint32_t> ids = iota_ids(m_);
        const std::vector<uint64_t> keys =
            radix_sort(ids, [&](uint32_t i) { return uint64_t(axis_.u(v_[i]) + (int64_t(1) << 32)); });
        auto u_at = [&](size_t rank) { return int64_t(keys[rank]) - (int64_t(1) << 32); };
        uniq_.clear();
        for (size_t r = 0; r < m_; ++r)
            if (uniq_.empty() || uniq_.back() != u_at(r)) uniq_.push_back(u_at(r));
        if (uniq_.size() < 2) return false;
        const size_t step = std::max<size_t>(limit_ / 2, 2);
        const size_t lines = std::max<size_t>(1, m_ / step);
        for (size_t j = 1; j <= lines; ++j) {
            const int64_t u = u_at(std::min(m_ - 1, j * m_ / (lines + 1)));
            size_t gap = size_t(std::lower_bound(uniq_.begin(), uniq_.end(), u) - uniq_.begin());
            if (gap + 1 >= uniq_.size()) gap = uniq_.size() - 2;
            if (used_gaps_.insert(gap).second) pending_lines_.push_back(gap);
        }
        return true;
    }

    // The doubled coordinate of the line in a gap: an integer coordinate when the gap holds one.
    int64_t line_in(size_t gap) const {
        const int64_t lo = uniq_[gap], hi = uniq_[gap + 1];
        return hi - lo >= 2 ? 2 * (lo + (hi - lo) / 2) : lo + hi;
    }

    bool cut_lines() {
        std::vector<size_t> gaps;
        gaps.swap(pending_lines_);
        std::sort(gaps.begin(), gaps.end());
        std::vector<int64_t> lines(gaps.size());
        for (size_t j = 0; j < gaps.size(); ++j) lines[j] = line_in(gaps[j]);
        // The crossings of every line, by line.
        std::vector<uint32_t> first(lines.size() + 1, 0);
        // No line passes through a vertex, so the lines an edge crosses are those below one end
        // and not below the other.
        std::vector<uint32_t> below(m_);
        for (size_t i = 0; i < m_; ++i)
            below[i] = uint32_t(std::lower_bound(lines.begin(), lines.end(), 2 * axis_.u(v_[i])) - lines.begin());
        auto span_of = [&](size_t e) {
            const uint32_t a = below[e], b = below[(e + 1) % m_];
            return std::pair{size_t(std::min(a, b)), size_t(std::max(a, b))};
        };
        uint64_t total = 0;
        for (size_t e = 0; e < m_; ++e) {
            const auto [j0, j1] = span_of(e);
            for (size_t j = j0; j < j1; ++j) ++first[j + 1];
            total += j1 - j0;
        }
        if (total > kCrossingsPerVertex * m_ + 4096) return false;
        for (size_t j = 1; j < first.size(); ++j) first[j] += first[j - 1];
        std::vector<Crossing> crossings(total);
        {
            std::vector<uint32_t> fill(first.begin(), first.end() - 1);
            for (size_t e = 0; e < m_; ++e) {
                const auto [j0, j1] = span_of(e);
                for (size_t j = j0; j < j1; ++j) crossings[fill[j]++] = crossing(uint32_t(e), lines[j]);
            }
        }
        struct Open {
            size_t line;
            Crossing bottom, top;
        };
        std::vector<Open> open;
        std::vector<bool> failed(lines.size(), false);
        for (size_t j = 0; j < lines.size(); ++j) {
            auto begin = crossings.begin() + first[j], end = crossings.begin() + first[j + 1];
            std::sort(begin, end, w_less);
            int wind = 0;
            const Crossing* bottom = nullptr;
            for (auto it = begin; it != end; ++it) {
                wind += it->dir;
                if (wind < 0 || wind > 1) return false;  // not the ring it was checked to be
                if (wind == 1) {
                    bottom = &*it;
                    continue;
                }
                const Crossing& top = *it;
                uint8_t& state = bands_[band_key(bottom->edge, top.edge)];
                if (lines[j] % 2 == 0 && bottom->num % bottom->den == 0 && top.num % top.den == 0) {
                    if (state == kOther) continue;
                    state = kStraight;
                    const int64_t k = lines[j] / 2;
                    add_chord(lattice_key(bottom->edge, k), axis_.at(k, int64_t(bottom->num / bottom->den)),
                              lattice_key(top.edge, k), axis_.at(k, int64_t(top.num / top.den)));
                    continue;
                }
                open.push_back({j, *bottom, top});
            }
        }
        if (!open.empty()) {
            if (!grid_) grid_.emplace(v_);
            for (const Open& o : open) {
                uint8_t& state = bands_[band_key(o.bottom.edge, o.top.edge)];
                if (state != kNone) continue;
                if (cut_across(o.bottom, o.top, lines[o.line])) {
                    state = kOther;
                } else {
                    failed[o.line] = true;
                }
            }
        }
        for (size_t j = 0; j < gaps.size(); ++j) {
            if (!failed[j]) continue;
            // The next gap over may meet the strand where its edges allow a cut.
            const size_t next = gaps[j] + 1;
            if (next + 1 < uniq_.size() && used_gaps_.insert(next).second) pending_lines_.push_back(next);
        }
        return true;
    }

    Crossing crossing(uint32_t e, int64_t line) const {
        const Vertex& a = v_[e];
        const Vertex& b = at(e + 1);
        const bool rising = axis_.u(b) > axis_.u(a);
        const Vertex& p = rising ? a : b;
        const Vertex& q = rising ? b : a;
        const int64_t du = axis_.u(q) - axis_.u(p), dw = axis_.w(q) - axis_.w(p);
        const i128 num = i128(2 * axis_.w(p)) * du + i128(line - 2 * axis_.u(p)) * dw;
        return {e, int8_t(rising ? 1 : -1), num, 2 * du};
    }

    static uint64_t band_key(uint32_t bottom, uint32_t top) { return (uint64_t(bottom) << 32) | top; }

    Key lattice_key(uint32_t e, int64_t k) const {
        return {e, uint32_t(std::abs(k - axis_.u(v_[e])))};
    }

    void add_chord(Key a, Vertex pa, Key b, Vertex pb, uint32_t far_base = UINT32_MAX) {
        if (b < a) {
            std::swap(a, b);
            std::swap(pa, pb);
        }
        chords_.push_back({a, b, pa, pb, far_base});
    }

    // A cut to the far end of an edge runs through the triangle it closes with that edge, which
    // reaches over the stretches of other lines whose cuts may start on the same edge: such a cut
    // that meets another one is dropped (it is the rare kind, taken only where no other fits).
    void drop_crossing_far_cuts() {
        if (std::none_of(chords_.begin(), chords_.end(), [](const Chord& h) { return h.far_base != UINT32_MAX; }))
            return;
        // Only the edges some such cut ends on matter.
        std::unordered_map<uint32_t, std::vector<uint32_t>> on_edge;
        for (const Chord& h : chords_)
            if (h.far_base != UINT32_MAX) on_edge.try_emplace(h.far_base);
        for (uint32_t c = 0; c < chords_.size(); ++c) {
            const Chord& h = chords_[c];
            auto note = [&](uint32_t e) {
                if (auto it = on_edge.find(e); it != on_edge.end()) it->second.push_back(c);
            };
            if (h.a.d != 0) note(h.a.i);
            if (h.b.d != 0 && h.b.i != h.a.i) note(h.b.i);
            if (h.far_base != UINT32_MAX && h.far_base != (h.a.d != 0 ? h.a.i : UINT32_MAX) &&
                h.far_base != (h.b.d != 0 ? h.b.i : UINT32_MAX))
                note(h.far_base);
        }
        std::vector<bool> dropped(chords_.size(), false);
        for (uint32_t c = 0; c < chords_.size(); ++c) {
            const Chord& f = chords_[c];
            if (f.far_base == UINT32_MAX) continue;
            for (uint32_t o : on_edge[f.far_base]) {
                if (o == c || dropped[o]) continue;
                if (segments_meet(f.pa, f.pb, chords_[o].pa, chords_[o].pb)) {
                    dropped[c] = true;
                    break;
                }
            }
        }
        size_t kept = 0;
        for (size_t c = 0; c < chords_.size(); ++c)
            if (!dropped[c]) chords_[kept++] = chords_[c];
        chords_.resize(kept);
    }

    // One end of a cut: a vertex, or the integer point where an edge meets the line.
    struct End {
        Key key;
        Vertex p;
        int64_t u;
        bool vertex;
    };

    // A cut across the stretch between the bottom and top edges at this line, or failing that
    // nothing. The two edges bound a trapezoid around the line, from the larger of their left ends
    // to the smaller of their right ends; each of its walls holds an end point of one edge (a
    // corner), and either edge may meet the line at integer coordinates. A cut joins a point of
    // the bottom edge to one of the top edge:
    //  - two such points on opposite sides of the line (or one on it): a diagonal of the
    //    trapezoid, valid when the part of it the diagonal spans holds no vertex, for then no edge
    //    enters it either;
    //  - when both corners lie on one edge, the other edge reaches past both walls and has no
    //    point there: a point of the first edge joins a far end of the other, valid when the
    //    triangle that the cut, the other edge and the wall through the near point enclose holds
    //    no vertex (and the wall is free, the trapezoid up to the line being empty).
    bool cut_across(const Crossing& bottom, const Crossing& top, int64_t line) {
        const uint32_t eb = bottom.edge, et = top.edge;
        // The bottom edge runs towards larger u, the top one towards smaller u.
        const uint32_t bl = eb, br = uint32_t((eb + 1) % m_), tl = uint32_t((et + 1) % m_), tr = et;
        const int64_t ul = std::max(axis_.u(v_[bl]), axis_.u(v_[tl]));
        const int64_t ur = std::min(axis_.u(v_[br]), axis_.u(v_[tr]));
        const bool integral = line % 2 == 0;
        const int64_t k = line / 2;
        std::vector<End> lows, highs, far_lows, far_highs;
        if (integral && bottom.num % bottom.den == 0)
            lows.push_back({lattice_key(eb, k), axis_.at(k, int64_t(bottom.num / bottom.den)), k, false});
        if (integral && top.num % top.den == 0)
            highs.push_back({lattice_key(et, k), axis_.at(k, int64_t(top.num / top.den)), k, false});
        for (const auto& [i, wall, near, far] : {std::tuple{bl, ul, &lows, &far_lows}, std::tuple{br, ur, &lows, &far_lows},
                                                 std::tuple{tl, ul, &highs, &far_highs}, std::tuple{tr, ur, &highs, &far_highs}}) {
            const End e{{i, 0}, v_[i], axis_.u(v_[i]), true};
            (e.u == wall ? near : far)->push_back(e);
        }
        const bool bottom_has_corner = std::any_of(lows.begin(), lows.end(), [](const End& e) { return e.vertex; });
        const bool top_has_corner = std::any_of(highs.begin(), highs.end(), [](const End& e) { return e.vertex; });
        enum class Kind { Diagonal, ToFarBottom, ToFarTop };
        struct Candidate {
            const End* low;
            const End* high;
            Kind kind;
            int64_t width;
        };
        std::vector<Candidate> candidates;
        for (const End& lo : lows)
            for (const End& hi : highs) {
                if (!lo.vertex && !hi.vertex) continue;  // the straight cut, taken before
                if ((lo.u < k) == (hi.u < k) && lo.u != k && hi.u != k) continue;  // not across the line
                candidates.push_back({&lo, &hi, Kind::Diagonal, std::abs(lo.u - hi.u)});
            }
        if (!bottom_has_corner)
            for (const End& lo : far_lows)
                for (const End& hi : highs)
                    if ((lo.u < k) != (hi.u < k) || hi.u == k)
                        candidates.push_back({&lo, &hi, Kind::ToFarBottom, std::abs(lo.u - hi.u)});
        if (!top_has_corner)
            for (const End& hi : far_highs)
                for (const End& lo : lows)
                    if ((lo.u < k) != (hi.u < k) || lo.u == k)
                        candidates.push_back({&lo, &hi, Kind::ToFarTop, std::abs(lo.u - hi.u)});
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.width < b.width; });
        const Vertex &b0 = v_[bl], &b1 = v_[br], &t0 = v_[tl], &t1 = v_[tr];
        for (const Candidate& c : candidates) {
            if (c.low->vertex && !opens_into(v_, c.low->key.i, c.high->p)) continue;
            if (c.high->vertex && !opens_into(v_, c.high->key.i, c.low->p)) continue;
            bool valid = false;
            if (c.kind == Kind::Diagonal) {
                valid = empty_between(std::min(c.low->u, c.high->u), std::max(c.low->u, c.high->u), b0, b1, t0, t1);
            } else {
                // near: the end in the trapezoid; far: the end point of the edge reaching past it.
                const End& near = c.kind == Kind::ToFarBottom ? *c.high : *c.low;
                const End& far = c.kind == Kind::ToFarBottom ? *c.low : *c.high;
                valid = empty_between(std::min(near.u, k), std::max(near.u, k), b0, b1, t0, t1) &&
                        empty_triangle(near, far, c.kind == Kind::ToFarTop, b0, b1, t0, t1);
            }
            if (!valid) continue;
            const uint32_t base = c.kind == Kind::ToFarBottom ? eb : c.kind == Kind::ToFarTop ? et : UINT32_MAX;
            add_chord(c.low->key, c.low->p, c.high->key, c.high->p, base);
            return true;
        }
        return false;
    }

    // Reads the vertices of the box spanned in (u, w) through the grid; false when that costs too
    // much or `test` finds one that may not be there.
    template <class Test>
    bool none_in(int64_t u0, int64_t u1, int64_t w0, int64_t w1, const Test& test) const {
        auto clamp32 = [](int64_t z) { return int32_t(std::clamp<int64_t>(z, INT32_MIN, INT32_MAX)); };
        Vertex lo, hi;
        if (axis_.x) {
            lo = {clamp32(u0), clamp32(w0)};
            hi = {clamp32(u1), clamp32(w1)};
        } else {
            lo = {clamp32(-w1), clamp32(u0)};
            hi = {clamp32(-w0), clamp32(u1)};
        }
        bool none = true;
        const bool read = grid_->each_in(lo, hi, kEmptinessBudget, [&](uint32_t i) {
            const Vertex& q = v_[i];
            const int64_t u = axis_.u(q);
            if (u < u0 || u > u1 || !test(q)) return true;
            none = false;
            return false;
        });
        return read && none;
    }

    // Whether the region between the bottom edge b0–b1 and the top edge t0–t1 (each from smaller
    // to larger u) over u in [u0, u1] holds no vertex but the edges' own end points.
    bool empty_between(int64_t u0, int64_t u1, const Vertex& b0, const Vertex& b1, const Vertex& t0,
                       const Vertex& t1) const {
        const int64_t w0 = std::min(axis_.w(b0), axis_.w(b1)), w1 = std::max(axis_.w(t0), axis_.w(t1));
        return none_in(u0, u1, w0, w1, [&](const Vertex& q) {
            if (q == b0 || q == b1 || q == t0 || q == t1) return false;
            return orient(b0, b1, q) >= 0 && orient(t0, t1, q) <= 0;
        });
    }

    // Whether the triangle between the cut near–far, the edge that `far` ends (the top edge t0–t1
    // when `far_on_top`, else the bottom edge b0–b1) and the wall through `near` holds no vertex
    // but the cut's ends and that edge's.
    bool empty_triangle(const End& near, const End& far, bool far_on_top, const Vertex& b0, const Vertex& b1,
                        const Vertex& t0, const Vertex& t1) const {
        const Vertex& e0 = far_on_top ? t0 : b0;
        const Vertex& e1 = far_on_top ? t1 : b1;
        const Vertex& c0 = near.u < far.u ? near.p : far.p;
        const Vertex& c1 = near.u < far.u ? far.p : near.p;
        const int64_t u0 = std::min(near.u, far.u), u1 = std::max(near.u, far.u);
        const int64_t w0 = std::min({axis_.w(near.p), axis_.w(e0), axis_.w(e1)});
        const int64_t w1 = std::max({axis_.w(near.p), axis_.w(e0), axis_.w(e1)});
        return none_in(u0, u1, w0, w1, [&](const Vertex& q) {
            if (q == near.p || q == far.p || q == e0 || q == e1) return false;
            // Between the cut and the edge: on the edge's side of the cut, on the cut's of the edge.
            return far_on_top ? orient(c0, c1, q) >= 0 && orient(e0, e1, q) <= 0
                              : orient(c0, c1, q) <= 0 && orient(e0, e1, q) >= 0;
        });
    }

    // The regions between the chords form a tree under the root (the region holding vertex 0);
    // subtrees are joined into pieces, smallest first, while they stay within the limit.
    std::optional<std::vector<std::vector<Vertex>>> group() {
        std::sort(chords_.begin(), chords_.end(), [](const Chord& x, const Chord& y) {
            return x.a != y.a ? x.a < y.a : y.b < x.b;
        });
        chords_.erase(std::unique(chords_.begin(), chords_.end(),
                                  [](const Chord& x, const Chord& y) { return x.a == y.a && x.b == y.b; }),
                      chords_.end());
        const size_t n = chords_.size();
        const uint32_t kRoot = uint32_t(n);
        std::vector<uint32_t> parent(n);
        {
            std::vector<uint32_t> stack;
            for (uint32_t c = 0; c < n; ++c) {
                while (!stack.empty() && chords_[stack.back()].b <= chords_[c].a) stack.pop_back();
                if (!stack.empty() && chords_[stack.back()].b < chords_[c].b) return std::nullopt;  // interleaved
                parent[c] = stack.empty() ? kRoot : stack.back();
                stack.push_back(c);
            }
        }
        // Children in ring order.
        std::vector<uint32_t> child_start(n + 2, 0), children(n);
        for (uint32_t c = 0; c < n; ++c) ++child_start[parent[c] + 1];
        for (size_t k = 1; k < child_start.size(); ++k) child_start[k] += child_start[k - 1];
        {
            std::vector<uint32_t> fill(child_start.begin(), child_start.end() - 1);
            for (uint32_t c = 0; c < n; ++c) children[fill[parent[c]]++] = c;
        }
        auto closed = [&](uint32_t c) -> int64_t {
            if (c == kRoot) return int64_t(m_);
            const Chord& h = chords_[c];
            return int64_t(h.b.i) - int64_t(h.a.d == 0 ? h.a.i : h.a.i + 1) + 1;
        };
        auto open_count = [&](uint32_t c) -> int64_t {
            const Chord& h = chords_[c];
            return int64_t(h.b.d == 0 ? h.b.i : h.b.i + 1) - int64_t(h.a.i) - 1;
        };
        auto inserted = [&](uint32_t c) -> int64_t { return c == kRoot ? 0 : chords_[c].inserted(); };
        // Size of each piece rooted at a node; whether each chord stays a cut.
        std::vector<int64_t> size(n + 1);
        std::vector<bool> kept(n, true);
        std::vector<std::pair<int64_t, uint32_t>> gains;
        // Children come after their parents in chord order; the root last of all.
        for (uint32_t step = 0; step <= n; ++step) {
            const uint32_t c = step < n ? uint32_t(n - 1 - step) : kRoot;
            int64_t base = closed(c) + inserted(c);
            gains.clear();
            for (uint32_t k = child_start[c]; k < child_start[c + 1]; ++k) {
                const uint32_t d = children[k];
                base += inserted(d) - open_count(d);
                gains.emplace_back(size[d] - 2 - inserted(d), d);
            }
            int64_t total = base;
            if (base <= int64_t(limit_)) {
                std::sort(gains.begin(), gains.end());
                for (const auto& [gain, d] : gains) {
                    if (total + gain > int64_t(limit_)) break;
                    total += gain;
                    kept[d] = false;
                }
            }
            size[c] = total;
        }
        // Each piece: the ring from its chord's first end to its second, stepping over the kept
        // chords below it.
        std::vector<std::vector<Vertex>> out;
        std::vector<uint32_t> below, todo;
        for (uint32_t top = 0; top <= n; ++top) {
            if (top != kRoot && kept[top] == false) continue;
            below.clear();
            todo.assign(children.begin() + child_start[top], children.begin() + child_start[top + 1]);
            std::reverse(todo.begin(), todo.end());
            while (!todo.empty()) {
                const uint32_t d = todo.back();
                todo.pop_back();
                if (kept[d]) {
                    below.push_back(d);
                    continue;
                }
                for (uint32_t k = child_start[d + 1]; k-- > child_start[d];) todo.push_back(children[k]);
            }
            std::vector<Vertex> ring;
            ring.reserve(size_t(size[top]));
            int64_t next = 0;  // first vertex position not yet passed
            Key cur{};
            bool have_cur = false;
            if (top != kRoot) {
                const Chord& h = chords_[top];
                ring.push_back(h.pa);
                cur = h.a;
                have_cur = true;
                next = h.a.i + 1;
            }
            auto pass_to = [&](int64_t last) {
                for (; next <= last; ++next) ring.push_back(v_[size_t(next)]);
            };
            for (uint32_t d : below) {
                const Chord& h = chords_[d];
                pass_to(h.a.i);
                if (h.a.d != 0 && !(have_cur && cur == h.a)) ring.push_back(h.pa);
                if (h.b.d != 0) {
                    ring.push_back(h.pb);
                } else {
                    ring.push_back(v_[h.b.i]);
                }
                cur = h.b;
                have_cur = true;
                next = int64_t(h.b.i) + 1;
            }
            if (top == kRoot) {
                pass_to(int64_t(m_) - 1);
            } else {
                const Chord& h = chords_[top];
                pass_to(h.b.i);
                if (h.b.d != 0 && !(have_cur && cur == h.b)) ring.push_back(h.pb);
            }
            if (int64_t(ring.size()) != size[top]) return std::nullopt;
            out.push_back(std::move(ring));
        }
        return out;
    }

    static constexpr uint8_t kNone = 0, kStraight = 1, kOther = 2;

    const std::vector<Vertex>& v_;
    Axis axis_;
    size_t limit_;
    size_t m_;
    std::vector<int64_t> uniq_;
    std::vector<size_t> pending_lines_;
    std::unordered_set<size_t> used_gaps_;
    std::unordered_map<uint64_t, uint8_t> bands_;
    std::vector<Chord> chords_;
    std::optional<VertexGrid> grid_;
};

// ---- rings simple at a glance ---------------------------------------------------------------------
//
// Most rings that are offset are simple in one of three plain ways, each settled in one pass
// without the grid above: convex (a rectangle, a regular polygon), star-shaped around the middle of
// their box (a disc drawn on the grid, whose rounding leaves dents), or monotone along an axis (a
// comb, a sawtooth, a staircase). The rings passed here hold no point twice in a row.

// Whether the ring bounds a convex region once: every corner turns the same way or runs straight
// on, and the edges' x and y components each change sign only twice round the ring, so that the
// edges turn through one whole turn.
bool convex(std::span<const Vertex> v) {
    const size_t n = v.size();
    int turn = 0, sx_first = 0, sx_last = 0, sy_first = 0, sy_last = 0, flips_x = 0, flips_y = 0;
    auto sign = [](int64_t a) { return a > 0 ? 1 : a < 0 ? -1 : 0; };
    auto flip = [](int s, int& first_s, int& last_s, int& flips) {
        if (s == 0) return;
        if (first_s == 0) first_s = s;
        else if (s != last_s) ++flips;
        last_s = s;
    };
    Dir prev = dir(v[n - 1], v[0]);
    for (size_t i = 0; i < n; ++i) {
        const Dir e = dir(v[i], v[i + 1 == n ? 0 : i + 1]);
        const i128 c = cross(prev, e);
        if (c == 0) {
            if (dot(prev, e) <= 0) return false;
        } else {
            const int t = c > 0 ? 1 : -1;
            if (turn == 0) turn = t;
            else if (t != turn) return false;
        }
        flip(sign(e.x), sx_first, sx_last, flips_x);
        flip(sign(e.y), sy_first, sy_last, flips_y);
        prev = e;
    }
    flips_x += sx_last != sx_first;
    flips_y += sy_last != sy_first;
    return turn != 0 && flips_x <= 2 && flips_y <= 2;
}

// Whether the ring runs round the middle of its box once, every edge turning strictly the same way
// about it: then the angle about that point rises along the ring through exactly one turn, and no
// two edges meet but neighbours at their shared point.
bool star_shaped(std::span<const Vertex> v) {
    const size_t n = v.size();
    const AABB box = AABB::from_vertices(v);
    const Vertex c{int32_t((int64_t(box.min.x) + box.max.x) >> 1), int32_t((int64_t(box.min.y) + box.max.y) >> 1)};
    int turn = 0, winding = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vertex& a = v[i];
        const Vertex& b = v[i + 1 == n ? 0 : i + 1];
        const i128 o = orient(a, b, c);
        if (o == 0) return false;
        const int t = o > 0 ? 1 : -1;
        if (turn == 0) turn = t;
        else if (t != turn) return false;
        if (a.y <= c.y && b.y > c.y && o > 0) ++winding;
        else if (a.y > c.y && b.y <= c.y && o < 0) --winding;
    }
    return winding == turn;
}

// Whether the ring is simple and monotone along x (`along_x`) or y: it runs from its least
// coordinate u along that axis to its greatest on one chain and back on the other, each chain
// never turning back (straight across runs between its steps go one way only), and the two chains
// apart everywhere between the ends. Where a chain steps, the other is compared with it exactly.
bool monotone(std::span<const Vertex> v, bool along_x) {
    const size_t n = v.size();
    auto u = [&](size_t i) { return int64_t(along_x ? v[i].x : v[i].y); };
    auto w = [&](size_t i) { return int64_t(along_x ? v[i].y : v[i].x); };
    auto next = [&](size_t i) { return i + 1 == n ? 0 : i + 1; };
    auto prev = [&](size_t i) { return i == 0 ? n - 1 : i - 1; };
    auto step = [&](size_t i) {  // the sign of the edge from vertex i along u
        const int64_t d = u(next(i)) - u(i);
        return d > 0 ? 1 : d < 0 ? -1 : 0;
    };
    // The chain rising in u starts at the first vertex of a rising edge whose nearest edge before
    // it that moves along u falls; the falling chain likewise.
    size_t rise = n, fall = n;
    int changes = 0, last = 0, first = 0;
    for (size_t i = 0; i < n; ++i) {
        const int s = step(i);
        if (s == 0) continue;
        if (first == 0) first = s;
        else if (s != last) ++changes;
        last = s;
    }
    changes += last != first;
    if (changes != 2) return false;
    for (size_t i = 0; i < n && (rise == n || fall == n); ++i) {
        const int s = step(i);
        if (s == 0) continue;
        size_t j = prev(i);
        while (step(j) == 0) j = prev(j);
        if (step(j) != s) (s > 0 ? rise : fall) = i;
    }
    // Runs across the axis (edges of no step) must not turn back: within a chain a run up and down
    // again overlaps itself, and so does an end cap.
    for (size_t i = 0; i < n; ++i) {
        if (step(i) != 0 || step(next(i)) != 0) continue;
        if ((w(next(i)) - w(i) > 0) != (w(next(next(i))) - w(next(i)) > 0)) return false;
    }
    // The rising chain runs from `rise` at the least u to its last vertex `rise_end` at the greatest;
    // the falling one from `fall` at the greatest to `fall_end` at the least. Between the ends of
    // the two chains at each end lies a cap straight across the axis (or nothing).
    size_t rise_end = fall, fall_end = rise;
    while (step(prev(rise_end)) == 0) rise_end = prev(rise_end);
    while (step(prev(fall_end)) == 0) fall_end = prev(fall_end);
    const int64_t u_min = u(rise), u_max = u(fall);
    auto uw = [&](size_t i) { return Vertex{int32_t(u(i)), int32_t(w(i))}; };
    // The side of vertex p against the edge e0 -> e1 that rises in u: 1 above it in w, -1 below.
    auto side_of = [&](size_t e0, size_t e1, size_t p) {
        const i128 o = orient(uw(e0), uw(e1), uw(p));
        return o > 0 ? 1 : o < 0 ? -1 : 0;
    };
    // Walk both chains from the least u to the greatest: `a` along the rising chain, `b` backwards
    // along the falling one (which rises that way). At each u where either has a vertex (or a run
    // straight across, from `a` to `a2`), the other has one too or lies inside one of its edges.
    // The falling chain must lie on the same side of the rising one everywhere; at the two ends the
    // chains may meet at one point.
    size_t a = rise, b = fall_end;
    int side = 0;
    auto agree = [&](int s) {
        if (s == 0) return false;
        if (side == 0) side = s;
        return s == side;
    };
    for (;;) {
        size_t a2 = a, b2 = b;
        if (u(a) <= u(b))
            while (a2 != rise_end && step(a2) == 0) a2 = next(a2);
        if (u(b) <= u(a))
            while (b2 != fall && step(prev(b2)) == 0) b2 = prev(b2);
        if (u(a) == u(b)) {
            const int64_t alo = std::min(w(a), w(a2)), ahi = std::max(w(a), w(a2));
            const int64_t blo = std::min(w(b), w(b2)), bhi = std::max(w(b), w(b2));
            const int s = blo > ahi ? 1 : bhi < alo ? -1 : 0;
            const bool end = u(a) == u_min || u(a) == u_max;
            // Only the two ends may meet, and only at one point.
            if (!(s == 0 && end && a == a2 && b == b2) && !agree(s)) return false;
            if (u(a) == u_max) return side != 0;
            a = next(a2);
            b = prev(b2);
        } else if (u(a) < u(b)) {
            // The falling chain's edge from b (walked from next(b)) spans u(a).
            if (side_of(next(b), b, a) != side_of(next(b), b, a2) || !agree(-side_of(next(b), b, a))) return false;
            a = next(a2);
        } else {
            // The rising chain's edge into a spans u(b).
            if (side_of(prev(a), a, b) != side_of(prev(a), a, b2) || !agree(side_of(prev(a), a, b))) return false;
            b = prev(b2);
        }
    }
}

// Whether a ring repeats no point twice in a row and is convex, star-shaped or monotone.
bool simple_at_a_glance(std::span<const Vertex> v) {
    const size_t n = v.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i)
        if (v[i] == v[i + 1 == n ? 0 : i + 1]) return false;
    return convex(v) || star_shaped(v) || monotone(v, true) || monotone(v, false);
}

// Whether every point of the ring lies on the line through its first two distinct points: such a
// ring holds no material under any fill rule.
bool on_one_line(const std::vector<Vertex>& v) {
    for (size_t i = 2; i < v.size(); ++i)
        if (orient(v[0], v[1], v[i]) != 0) return false;
    return true;
}

// The ring with each noted point inserted into its edge, in order along it.
std::vector<Vertex> with_inserted(const std::vector<Vertex>& v, std::vector<Incidence> mend) {
    const size_t m = v.size();
    auto along = [&](const Incidence& c) {
        const Vertex& a = v[c.edge];
        const Vertex& b = v[(c.edge + 1) % m];
        return std::abs(int64_t(b.x) - a.x) >= std::abs(int64_t(b.y) - a.y) ? std::abs(int64_t(c.p.x) - a.x)
                                                                           : std::abs(int64_t(c.p.y) - a.y);
    };
    std::sort(mend.begin(), mend.end(), [&](const Incidence& x, const Incidence& y) {
        return x.edge != y.edge ? x.edge < y.edge : along(x) < along(y);
    });
    std::vector<Vertex> out;
    out.reserve(m + mend.size());
    size_t k = 0;
    for (uint32_t i = 0; i < m; ++i) {
        out.push_back(v[i]);
        for (; k < mend.size() && mend[k].edge == i; ++k)
            if (out.back() != mend[k].p) out.push_back(mend[k].p);
    }
    return out;
}

}  // namespace

bool is_weakly_simple(std::span<const Vertex> ring) {
    std::vector<Incidence> mend;
    return weakly_simple(without_repeated_points(ring), mend) == Simple::Yes;
}

bool holes_apart_inside(std::span<const Vertex> outer, std::span<const std::vector<Vertex>> holes) {
    if (!simple_at_a_glance(outer) || doubled_signed_area(outer) <= 0) return false;
    const bool box = rectangle_of_ring(outer).has_value();
    if (!box && !convex(outer)) return false;
    const AABB ob = AABB::from_vertices(outer);
    size_t vertices = outer.size();
    for (const auto& h : holes) vertices += h.size();
    // Past this much work the edge grid settles the ring as well.
    const uint64_t budget = 8 * uint64_t(vertices) + 4096;
    uint64_t work = 0;
    std::vector<AABB> boxes;
    boxes.reserve(holes.size());
    for (const auto& h : holes) {
        if (!simple_at_a_glance(h) || doubled_signed_area(h) >= 0) return false;
        const AABB b = AABB::from_vertices(h);
        if (!(b.min.x > ob.min.x && b.max.x < ob.max.x && b.min.y > ob.min.y && b.max.y < ob.max.y)) return false;
        if (!box) {
            // Inside a convex outline when every corner of its box is: on the inner side of every edge.
            work += 4 * outer.size();
            if (work > budget) return false;
            for (const Vertex& c : {b.min, Vertex{b.max.x, b.min.y}, b.max, Vertex{b.min.x, b.max.y}})
                for (size_t i = 0; i < outer.size(); ++i)
                    if (orient(outer[i], outer[i + 1 == outer.size() ? 0 : i + 1], c) <= 0) return false;
        }
        boxes.push_back(b);
    }
    // The boxes apart (not even touching): swept along x, the boxes the sweep line crosses must
    // lie apart along y, each checked against its neighbours there as it comes in.
    std::sort(boxes.begin(), boxes.end(), [](const AABB& a, const AABB& b) { return a.min.x < b.min.x; });
    std::map<int32_t, int32_t> across;  // min y -> max y of the boxes the line crosses
    using Leaving = std::pair<int32_t, int32_t>;  // (max x, min y)
    std::priority_queue<Leaving, std::vector<Leaving>, std::greater<>> leaving;
    for (const AABB& b : boxes) {
        while (!leaving.empty() && leaving.top().first < b.min.x) {
            across.erase(leaving.top().second);
            leaving.pop();
        }
        const auto above = across.lower_bound(b.min.y);
        if (above != across.end() && above->first <= b.max.y) return false;
        if (above != across.begin() && std::prev(above)->second >= b.min.y) return false;
        across.emplace(b.min.y, b.max.y);
        leaving.emplace(b.max.x, b.min.y);
    }
    return true;
}

bool holds_material_as_drawn(std::span<const Vertex> ring) {
    // Copied only when a point repeats the one before it (or the last the first).
    const size_t n = ring.size();
    bool repeats = n > 1 && ring.front() == ring.back();
    for (size_t i = 1; i < n && !repeats; ++i) repeats = ring[i] == ring[i - 1];
    std::vector<Vertex> copy;
    if (repeats) copy = without_repeated_points(ring);
    std::span<const Vertex> v = repeats ? std::span<const Vertex>(copy) : ring;
    if (v.size() < 3) return true;
    if (simple_at_a_glance(v)) return true;
    const i128 area = doubled_signed_area(v);
    const Slits slits = area > 0 ? Slits::Left : area < 0 ? Slits::Right : Slits::NoSide;
    std::vector<Incidence> mend;
    Simple simple = weakly_simple(v, mend, slits);
    for (int round = 0; simple == Simple::Mendable && round < 2; ++round) {
        copy = with_inserted(std::vector<Vertex>(v.begin(), v.end()), std::move(mend));
        v = copy;
        simple = weakly_simple(v, mend, slits);
    }
    return simple == Simple::Yes;
}

std::optional<Pieces> split(std::span<const Vertex> ring, size_t limit) {
    limit = std::max<size_t>(limit, 4);
    std::vector<Vertex> v = without_repeated_points(ring);
    Pieces out;
    if (v.size() < 3 || on_one_line(v)) return out;
    const i128 area = doubled_signed_area(v);
    if (area < 0) std::reverse(v.begin(), v.end());
    if (area != 0 && v.size() <= limit) {
        out.pieces.push_back(std::move(v));
        return out;
    }
    // A vertex lying on another edge, as snap rounding may leave one, or a slit drawn in pieces:
    // the point joins that edge, which changes no material, and the ring is judged again.
    std::vector<Incidence> mend;
    Simple simple = weakly_simple(v, mend);
    for (int round = 0; simple == Simple::Mendable && round < 2; ++round) {
        v = with_inserted(v, std::move(mend));
        simple = weakly_simple(v, mend);
    }
    if (simple != Simple::Yes) return std::nullopt;
    // Only now does a signed area of 0 mean no material: lobes that turn opposite ways (a figure
    // eight, two discs drawn one after the other through a shared point) cancel in the sum while
    // each holds material, and such a ring crosses itself, which was refused above.
    if (area == 0) return out;
    struct Work {
        std::vector<Vertex> ring;
        int depth;
    };
    std::vector<Work> work;
    work.push_back({std::move(v), 0});
    while (!work.empty()) {
        Work item = std::move(work.back());
        work.pop_back();
        if (item.ring.size() <= limit) {
            out.pieces.push_back(std::move(item.ring));
            continue;
        }
        const AABB box = AABB::from_vertices(item.ring);
        // Lines along x first, the way the booleans' slits run to join holes: such lines pass
        // between rows of holes without crossing the slits that tie each row together. Across
        // a box much wider than tall, lines across x; every other round of a region that did not
        // shrink much tries the other axis first.
        const bool wide = int64_t(box.max.x) - box.min.x > 4 * (int64_t(box.max.y) - box.min.y);
        const bool first_x = (item.depth % 2 == 0) == wide;
        // Lines across slits of one direction leave regions that only the material beyond the
        // slits ties together, and the pieces come out small: the other axis is tried as well
        // when the first leaves more than twice the pieces the ring needs, and the fewer taken.
        const size_t needed = (item.ring.size() + limit - 1) / limit;
        std::optional<std::vector<std::vector<Vertex>>> faces = Pass(item.ring, Axis{first_x}, limit).run();
        if (!faces || faces->size() > 2 * needed + 4) {
            auto other = Pass(item.ring, Axis{!first_x}, limit).run();
            if (other && (!faces || other->size() < faces->size())) faces = std::move(other);
        }
        if (!faces || item.depth > 48) {
            out.uncut.push_back(std::move(item.ring));
            continue;
        }
        for (auto& f : *faces) {
            if (f.size() <= limit) {
                out.pieces.push_back(std::move(f));
            } else {
                const bool shrank = f.size() * 10 < item.ring.size() * 9;
                work.push_back({std::move(f), shrank ? 0 : item.depth + 1});
            }
        }
    }
    // Every piece lies inside the ring and none overlaps another, so their areas add up to the
    // ring's exactly; anything else is a fault here, and the caller's own cut takes over.
    i128 sum = 0;
    for (const auto& p : out.pieces) {
        const i128 a = doubled_signed_area(p);
        if (a <= 0) return std::nullopt;
        sum += a;
    }
    for (const auto& p : out.uncut) sum += doubled_signed_area(p);
    if (sum != (area < 0 ? -area : area)) return std::nullopt;
    return out;
}

}  // namespace zor_core::geo::ring_split
