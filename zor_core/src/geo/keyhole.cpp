#include "geo/keyhole.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace zor_core::geo::keyhole {
namespace {

using i128 = __int128;

// Coordinate differences of two 32-bit values need 33 bits; products of them 66.
struct D {
    int64_t x;
    int64_t y;
};

D sub(const Vertex& a, const Vertex& b) { return {int64_t(a.x) - b.x, int64_t(a.y) - b.y}; }

i128 cross(D a, D b) { return i128(a.x) * b.y - i128(a.y) * b.x; }

// A crossing of the ray with an edge: x = num / den, den > 0, y = M.y.
struct Crossing {
    i128 num;
    i128 den;
};

// x1/d1 < x2/d2 with positive denominators.
bool frac_less(i128 n1, i128 d1, i128 n2, i128 d2) { return n1 * d2 < n2 * d1; }

i128 doubled_area(const std::vector<Vertex>& r) {
    i128 s = 0;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex& a = r[i];
        const Vertex& b = r[(i + 1) % n];
        s += i128(a.x) * b.y - i128(b.x) * a.y;
    }
    return s;
}

size_t greatest_vertex(const std::vector<Vertex>& h) {
    size_t best = 0;
    for (size_t i = 1; i < h.size(); ++i) {
        if (h[i].x > h[best].x || (h[i].x == h[best].x && h[i].y > h[best].y)) best = i;
    }
    return best;
}

// Which of the positions of P in R the slit leaves from: the first whose corner contains the
// direction towards M (strictly, then loosely), else the first.
size_t pick_occurrence(const std::vector<Vertex>& r, const Vertex& p, const Vertex& m) {
    std::vector<size_t> pos;
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] == p) pos.push_back(i);
    if (pos.size() == 1) return pos[0];
    const size_t n = r.size();
    const D d = sub(m, p);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i : pos) {
            const D b = sub(r[i], r[(i + n - 1) % n]);
            const D a = sub(r[(i + 1) % n], r[i]);
            const bool convex = cross(b, a) >= 0;
            const i128 cb = cross(b, d);
            const i128 ca = cross(a, d);
            bool ok;
            if (pass == 0)
                ok = convex ? (cb > 0 && ca > 0) : (cb > 0 || ca > 0);
            else
                ok = convex ? (cb >= 0 && ca >= 0) : (cb >= 0 || ca >= 0);
            if (ok) return i;
        }
    }
    return pos[0];
}

// The vertex of R that the hole's greatest vertex M is bridged to, or nothing.
std::optional<Vertex> visible_vertex(const std::vector<Vertex>& r, const Vertex& m) {
    const size_t n = r.size();
    // Nearest candidate so far, as a fraction; vertex hits have denominator 1.
    bool found = false;
    bool is_vertex = false;
    size_t index = 0;
    Crossing best{0, 1};
    for (size_t i = 0; i < n; ++i) {
        if (r[i].y == m.y && r[i].x >= m.x) {
            if (!found || frac_less(r[i].x, 1, best.num, best.den)) {
                found = true;
                is_vertex = true;
                index = i;
                best = {r[i].x, 1};
            }
        }
    }
    for (size_t j = 0; j < n; ++j) {
        const Vertex& a = r[j];
        const Vertex& b = r[(j + 1) % n];
        const bool opposite = (a.y < m.y && b.y > m.y) || (a.y > m.y && b.y < m.y);
        if (!opposite) continue;
        i128 den = i128(b.y) - a.y;
        i128 num = i128(a.x) * den + (i128(m.y) - a.y) * (i128(b.x) - a.x);
        if (den < 0) {
            den = -den;
            num = -num;
        }
        if (frac_less(num, den, i128(m.x), 1)) continue;
        if (!found || frac_less(num, den, best.num, best.den)) {
            found = true;
            is_vertex = false;
            index = j;
            best = {num, den};
        }
    }
    if (!found) return std::nullopt;
    if (is_vertex) return r[index];

    const Vertex& a = r[index];
    const Vertex& b = r[(index + 1) % n];
    Vertex p;
    if (a.x != b.x) {
        p = a.x > b.x ? a : b;
    } else {
        const int64_t da = std::abs(int64_t(a.y) - m.y);
        const int64_t db = std::abs(int64_t(b.y) - m.y);
        if (da != db)
            p = da < db ? a : b;
        else
            p = a.y < b.y ? a : b;
    }

    // Reflex vertices inside the triangle M, I, P would block the bridge to P; the one seen at the
    // smallest angle from the ray is visible instead.
    const int s = p.y > m.y ? 1 : -1;
    const i128 in = best.num;
    const i128 id = best.den;
    bool have = false;
    Vertex w{};
    for (size_t k = 0; k < n; ++k) {
        const Vertex& v = r[k];
        if (v == p || v == m) continue;
        const Vertex& prev = r[(k + n - 1) % n];
        const Vertex& next = r[(k + 1) % n];
        if (!(cross(sub(v, prev), sub(next, v)) < 0)) continue;
        if (s * (int64_t(v.y) - m.y) < 0) continue;
        if (s * cross(sub(m, p), sub(v, p)) < 0) continue;
        // cross(P - I, V - I) scaled by the positive denominator of I.x.
        const i128 pix = i128(p.x) * id - in;
        const i128 vix = i128(v.x) * id - in;
        const i128 c = pix * (i128(v.y) - m.y) - (i128(p.y) - m.y) * vix;
        if (s * c < 0) continue;
        if (!have) {
            have = true;
            w = v;
            continue;
        }
        const i128 vy = i128(v.y) - m.y;
        const i128 wy = i128(w.y) - m.y;
        const i128 lhs = (vy < 0 ? -vy : vy) * (i128(w.x) - m.x);
        const i128 rhs = (wy < 0 ? -wy : wy) * (i128(v.x) - m.x);
        if (lhs < rhs) {
            w = v;
        } else if (lhs == rhs) {
            const D dv = sub(v, m);
            const D dw = sub(w, m);
            const i128 qv = i128(dv.x) * dv.x + i128(dv.y) * dv.y;
            const i128 qw = i128(dw.x) * dw.x + i128(dw.y) * dw.y;
            if (qv < qw) w = v;
        }
    }
    return have ? w : p;
}

// Total order on a float point by the bit patterns of its coordinates; it only has to name each
// undirected segment once.
struct Bits {
    uint64_t x;
    uint64_t y;
    friend bool operator==(const Bits&, const Bits&) = default;
    friend bool operator<(const Bits& a, const Bits& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
};

Bits bits_of(const Vector2& v) { return {std::bit_cast<uint64_t>(v.x), std::bit_cast<uint64_t>(v.y)}; }
Bits bits_of(const Vertex& v) {
    // Lesser means smaller x, then smaller y: bias to unsigned so the order survives the cast.
    return {uint64_t(uint32_t(v.x) ^ 0x80000000u), uint64_t(uint32_t(v.y) ^ 0x80000000u)};
}

struct SegKey {
    Bits a;
    Bits b;
    friend bool operator==(const SegKey&, const SegKey&) = default;
};

struct SegHash {
    size_t operator()(const SegKey& k) const noexcept {
        uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (uint64_t w : {k.a.x, k.a.y, k.b.x, k.b.y}) {
            h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h *= 0xff51afd7ed558ccdULL;
            h ^= h >> 33;
        }
        return size_t(h);
    }
};

template <class P>
SlitEdges find_slits(const std::vector<P>& ring) {
    SlitEdges out;
    const size_t n = ring.size();
    out.is_slit.assign(n, false);
    if (n < 2) return out;
    struct Waiting {
        std::vector<size_t> fwd;
        std::vector<size_t> bwd;
    };
    std::unordered_map<SegKey, Waiting, SegHash> open;
    open.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Bits s = bits_of(ring[i]);
        const Bits e = bits_of(ring[(i + 1) % n]);
        if (s == e) continue;
        const bool forward = s < e;
        Waiting& w = open[forward ? SegKey{s, e} : SegKey{e, s}];
        std::vector<size_t>& other = forward ? w.bwd : w.fwd;
        if (!other.empty()) {
            const size_t p = other.back();
            other.pop_back();
            out.is_slit[p] = true;
            out.is_slit[i] = true;
            out.pairs.emplace_back(p, i);
        } else {
            (forward ? w.fwd : w.bwd).push_back(i);
        }
    }
    std::sort(out.pairs.begin(), out.pairs.end());
    return out;
}

}  // namespace

expected<std::vector<Vertex>, KeyholeError> join_with_keyholes(std::vector<Vertex> outer,
                                                               std::vector<std::vector<Vertex>> holes) {
    struct Item {
        size_t index;
        size_t m;  // position of the greatest vertex in the hole
    };
    std::vector<Item> items;
    for (size_t i = 0; i < holes.size(); ++i) {
        const auto& h = holes[i];
        if (h.size() < 3 || doubled_area(h) == 0) continue;
        items.push_back({i, greatest_vertex(h)});
    }
    if (items.empty()) return outer;
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        const Vertex& ma = holes[a.index][a.m];
        const Vertex& mb = holes[b.index][b.m];
        if (ma.x != mb.x) return ma.x > mb.x;
        return ma.y > mb.y;
    });

    std::vector<Vertex> r = std::move(outer);
    for (const Item& it : items) {
        const auto& h = holes[it.index];
        const Vertex m = h[it.m];
        if (r.empty()) return unexpected(KeyholeError::hole_not_inside_outer(it.index));
        const std::optional<Vertex> p = visible_vertex(r, m);
        if (!p) return unexpected(KeyholeError::hole_not_inside_outer(it.index));
        const size_t v = pick_occurrence(r, *p, m);
        std::vector<Vertex> next;
        next.reserve(r.size() + h.size() + 2);
        next.insert(next.end(), r.begin(), r.begin() + std::ptrdiff_t(v) + 1);
        for (size_t k = 0; k < h.size(); ++k) next.push_back(h[(it.m + k) % h.size()]);
        next.push_back(m);
        next.push_back(*p);
        next.insert(next.end(), r.begin() + std::ptrdiff_t(v) + 1, r.end());
        r = std::move(next);
    }
    return r;
}

SlitEdges find_slit_edges(const std::vector<Vertex>& ring) { return find_slits(ring); }

SlitEdges find_slit_edges_f64(const std::vector<Vector2>& ring) { return find_slits(ring); }

std::optional<std::pair<std::vector<Vector2>, std::vector<std::vector<Vector2>>>> split_keyhole_f64(
    const std::vector<Vector2>& ring) {
    if (find_slit_edges_f64(ring).pairs.empty()) return std::nullopt;
    std::vector<Vector2> w = ring;
    std::vector<std::vector<Vector2>> holes;
    // Rotations only move the ring onto a non-slit closing edge; bound them so a ring whose
    // matching shifts under rotation cannot spin.
    size_t rotations = 0;
    for (;;) {
        const SlitEdges se = find_slit_edges_f64(w);
        const size_t n = w.size();
        if (n > 0 && se.is_slit[n - 1]) {
            size_t i = 0;
            while (i < n && se.is_slit[i]) ++i;
            if (i == n || rotations > n) break;
            ++rotations;
            std::rotate(w.begin(), w.begin() + std::ptrdiff_t(i) + 1, w.end());
            continue;
        }
        if (se.pairs.empty()) break;
        bool found = false;
        size_t a = 0, b = 0;
        for (const auto& [pa, pb] : se.pairs) {
            bool clear = true;
            for (size_t k = pa + 1; k < pb; ++k) {
                if (se.is_slit[k]) {
                    clear = false;
                    break;
                }
            }
            if (clear) {
                found = true;
                a = pa;
                b = pb;
                break;
            }
        }
        if (!found) break;
        if (b - a - 1 >= 3) holes.emplace_back(w.begin() + std::ptrdiff_t(a) + 1, w.begin() + std::ptrdiff_t(b));
        w.erase(w.begin() + std::ptrdiff_t(a) + 1, w.begin() + std::ptrdiff_t(b) + 2);
    }
    return std::make_pair(std::move(w), std::move(holes));
}

}  // namespace zor_core::geo::keyhole
