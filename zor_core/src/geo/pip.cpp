#include "zor_core/geo/pip.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/segment.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::pip {

namespace {

using i128 = __int128;

// u × v and u·v with the first product unrounded.
double fcross(Vector2 u, Vector2 v) noexcept { return std::fma(u.x, v.y, -(u.y * v.x)); }
double fdot(Vector2 u, Vector2 v) noexcept { return std::fma(u.x, v.x, u.y * v.y); }

// One edge's part of the tolerant winding test: a and b are its end points relative to the probe
// point, d = b − a and m = |d.x| + |d.y|. Returns true when the point is on the edge.
bool winding_edge(Vector2 a, Vector2 b, Vector2 d, double m, double e, double f, int& w) noexcept {
    if (std::fabs(a.y) <= e && std::fabs(b.y) <= e) {
        return std::min(a.x, b.x) - e <= 0.0 && 0.0 <= std::max(a.x, b.x) + e;
    }
    double ab = a.y * b.y;
    if (ab <= 0.0) {
        double c = a.y * d.x - a.x * d.y;
        if (std::fabs(c) <= m * e + f) return true;
        int k = ab < 0.0 ? 2 : 1;
        if (d.y > 0.0 && c > 0.0) w += k;
        if (d.y <= 0.0 && c < 0.0) w -= k;
    }
    return false;
}

bool winding_test(Vector2 p, std::span<const Vector2> ring, double e, double f) noexcept {
    size_t n = ring.size();
    if (n == 0) return false;
    int w = 0;
    for (size_t i = 0; i < n; ++i) {
        Vector2 a = ring[i] - p;
        Vector2 b = ring[(i + 1) % n] - p;
        Vector2 d = b - a;
        if (winding_edge(a, b, d, std::fabs(d.x) + std::fabs(d.y), e, f, w)) return true;
    }
    return w != 0;
}

// Near the line through the edge g (from the origin r is measured from): inside when the
// projection falls on the edge, within e.
bool within_edge_span(Vector2 g, Vector2 r, double e) noexcept {
    double t = fdot(g, r);
    return -e <= t && t <= fdot(g, g) + e;
}

// Proper crossing of the segments P + sE and Q + tF (parameters strictly inside (0, 1)).
bool properly_cross(Vector2 P, Vector2 E, Vector2 Q, Vector2 F) noexcept {
    double det = fcross(E, F);
    if (!(std::fabs(det) >= 1e-10)) return false;
    Vector2 R = Q - P;
    double t = fcross(R, F) / det;
    double u = fcross(R, E) / det;
    constexpr double lo = 1e-9, hi = 0.999999999;
    return t > lo && t < hi && u > lo && u < hi;
}

int sign128(i128 v) noexcept { return (v > 0) - (v < 0); }

// Whether the ring bounds one convex region: every turn goes the same way (straight runs and
// repeated points aside) and the edge directions go round exactly once. A star drawn in one stroke
// turns one way at every vertex too, but goes round twice, and its fill is not convex.
bool turns_one_way_once(const std::vector<Vertex>& ring) noexcept {
    std::vector<std::pair<int64_t, int64_t>> dirs;
    dirs.reserve(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vertex a = ring[i], b = ring[(i + 1) % ring.size()];
        const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
        if (dx != 0 || dy != 0) dirs.emplace_back(dx, dy);
    }
    const size_t n = dirs.size();
    if (n < 3) return true;
    int turn = 0;
    int wraps = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto [ux, uy] = dirs[i];
        const auto [vx, vy] = dirs[(i + 1) % n];
        const int t = sign128(i128(ux) * vy - i128(uy) * vx);
        if (t == 0) {
            // Straight on is no turn; turning back is a slit or a spike, never convex.
            if (i128(ux) * vx + i128(uy) * vy < 0) return false;
            continue;
        }
        if (turn != 0 && t != turn) return false;
        turn = t;
        // Counting the passes of the direction through the negative x axis.
        const bool hu = uy < 0 || (uy == 0 && ux < 0);
        const bool hv = vy < 0 || (vy == 0 && vx < 0);
        wraps += turn > 0 ? (hu && !hv) : (!hu && hv);
    }
    return turn == 0 || wraps == 1;
}

// Whether the closed segment p–q meets the open interior of the convex ring `b` (3 or 4 points,
// `s` its orientation, +1 counter-clockwise): they are apart exactly when a line through an edge of
// `b` or through p–q leaves them on opposite closed sides.
bool segment_meets_open_block(Vertex p, Vertex q, std::span<const Vertex> b, int s) noexcept {
    const size_t n = b.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = b[i], c = b[(i + 1) % n];
        if (s * sign128(segment::orient(a, c, p)) <= 0 && s * sign128(segment::orient(a, c, q)) <= 0) return false;
    }
    if (p == q) return true;
    bool pos = false, neg = false;
    for (const Vertex& v : b) {
        const int o = sign128(segment::orient(p, q, v));
        pos = pos || o > 0;
        neg = neg || o < 0;
    }
    return pos && neg;
}

// A point of the block's open interior in quarter units, (X / 4, Y / 4), with Y / 4 halfway
// between integers so that no polygon vertex lies at its height: a quarter across and half up from
// the lower-left corner of a rectangle, or from the right-angle corner of a triangle towards its
// legs. False for any other point set.
bool interior_probe(std::span<const Vertex> b, int64_t& X, int64_t& Y) noexcept {
    if (b.size() == 4) {
        int64_t x0 = b[0].x, y0 = b[0].y, x1 = x0, y1 = y0;
        for (const Vertex& v : b) {
            x0 = std::min<int64_t>(x0, v.x);
            y0 = std::min<int64_t>(y0, v.y);
            x1 = std::max<int64_t>(x1, v.x);
            y1 = std::max<int64_t>(y1, v.y);
        }
        // The four corners of the box, each once, in order round it.
        if (x1 == x0 || y1 == y0) return false;
        for (size_t i = 0; i < 4; ++i) {
            const Vertex v = b[i], w = b[(i + 1) % 4];
            if ((v.x != x0 && v.x != x1) || (v.y != y0 && v.y != y1)) return false;
            if ((v.x == w.x) == (v.y == w.y) || v == b[(i + 2) % 4]) return false;
        }
        X = 4 * x0 + 1;
        Y = 4 * y0 + 2;
        return true;
    }
    if (b.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        const Vertex r = b[i], u = b[(i + 1) % 3], w = b[(i + 2) % 3];
        // Legs along the axes: one neighbour shares r's y, the other r's x.
        Vertex h, v;
        if (u.y == r.y && w.x == r.x) {
            h = u;
            v = w;
        } else if (w.y == r.y && u.x == r.x) {
            h = w;
            v = u;
        } else {
            continue;
        }
        if (h.x == r.x || v.y == r.y) return false;
        X = 4 * int64_t(r.x) + (h.x > r.x ? 1 : -1);
        Y = 4 * int64_t(r.y) + (v.y > r.y ? 2 : -2);
        return true;
    }
    return false;
}

// Non-zero winding of the prepared polygon at (X / 4, Y / 4), a point at no vertex's height.
bool inside_at_quarter(const PreparedPolygonInt& prepared, int64_t X, int64_t Y) noexcept {
    const auto& bands = prepared.bands();
    if (bands.empty()) return false;
    // Against mirrored bands the mirrored point, whose winding number is the point's negated.
    if (prepared.bands_mirrored()) std::swap(X, Y);
    const double k = std::floor((double(Y) / 4.0 - prepared.band_origin()) / prepared.band_height());
    size_t band = 0;
    if (k > 0.0) band = k >= double(bands.size() - 1) ? bands.size() - 1 : size_t(k);
    const auto& edges = prepared.banded_edges();
    int w = 0;
    for (uint32_t idx : bands[band]) {
        const PreparedEdgeInt& e = edges[idx];
        const int64_t y0 = 4 * int64_t(e.start.y), y1 = 4 * int64_t(e.end.y);
        if ((y0 < Y) == (y1 < Y)) continue;
        const i128 o = i128(e.dx) * (Y - y0) - i128(e.dy) * (X - 4 * int64_t(e.start.x));
        if (e.dy > 0 && o > 0) ++w;
        if (e.dy < 0 && o < 0) --w;
    }
    return w != 0;
}

}  // namespace

bool point_in_polygon(Vector2 p, std::span<const Vector2> ring) noexcept { return winding_test(p, ring, 1e-6, 1e-12); }

bool point_in_convex_polygon(Vector2 p, std::span<const Vector2> ring, double e) noexcept {
    size_t n = ring.size();
    if (n < 3) return false;
    if (n == 3) return winding_test(p, ring, e, e * e);
    const Vector2 P0 = ring[0];
    const double ee = e * e;
    double s = fcross(ring[1] - P0, ring[2] - P0) >= 0.0 ? 1.0 : -1.0;
    Vector2 r = p - P0;

    Vector2 g = ring[1] - P0;
    double c = s * fcross(g, r);
    if (ee * fdot(g, g) >= c * c) return within_edge_span(g, r, e);
    if (c < 0.0) return false;

    Vector2 h = ring[n - 1] - P0;
    c = s * fcross(h, r);
    if (ee * fdot(h, h) >= c * c) return within_edge_span(h, r, e);
    if (c > 0.0) return false;

    size_t lo = 1, hi = n - 1;
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (s * fcross(ring[mid] - P0, r) > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    g = ring[hi] - ring[lo];
    Vector2 q = p - ring[lo];
    c = fcross(g, q);
    double sc = s * c;
    if (ee * fdot(g, g) >= sc * sc) return within_edge_span(g, q, e);
    return sc >= 0.0;
}

bool polygon_covers(const PolygonF64& outer, const PolygonF64& inner) {
    const auto& ov = outer.vertices();
    const auto& iv = inner.vertices();
    if (outer.is_convex()) {
        for (const Vector2& v : iv)
            if (!point_in_convex_polygon(v, ov, 1e-6)) return false;
        return true;
    }
    for (const Vector2& v : iv)
        if (!point_in_polygon(v, ov)) return false;
    size_t n = ov.size(), m = iv.size();
    for (size_t i = 0; i < n; ++i) {
        Vector2 P = ov[i];
        Vector2 E = ov[(i + 1) % n] - P;
        for (size_t j = 0; j < m; ++j) {
            Vector2 Q = iv[j];
            Vector2 F = iv[(j + 1) % m] - Q;
            if (properly_cross(P, E, Q, F)) return false;
        }
    }
    // An inner ring without vertices has nothing to leave the outer one.
    if (m == 0) return true;
    double sx = -0.0, sy = -0.0;
    for (const Vector2& v : iv) {
        sx += v.x;
        sy += v.y;
    }
    return point_in_polygon(Vector2{sx / double(m), sy / double(m)}, ov);
}

int block_polygon_overlap(std::span<const Vertex> block, std::span<const Vertex> poly) noexcept {
    using segment::in_box;
    using segment::orient;
    size_t nb = block.size(), np = poly.size();
    if (np == 0) return 1;
    bool touching = false;

    for (const Vertex& v : poly) {
        bool pos = false, neg = false, on = false;
        for (size_t i = 0; i < nb && !(pos && neg); ++i) {
            const Vertex& a = block[i];
            const Vertex& b = block[(i + 1) % nb];
            i128 c = orient(a, b, v);
            if (c > 0) pos = true;
            if (c < 0) neg = true;
            if (c == 0 && in_box(a, b, v)) on = true;
        }
        if (pos && neg) continue;
        if (on) {
            touching = true;
            continue;
        }
        return 0;
    }

    for (const Vertex& v : block) {
        int w = 0;
        bool on = false;
        for (size_t i = 0; i < np; ++i) {
            const Vertex& q0 = poly[i];
            const Vertex& q1 = poly[(i + 1) % np];
            i128 o = orient(q0, q1, v);
            if (o == 0 && in_box(q0, q1, v)) {
                on = true;
                break;
            }
            if (q0.y <= v.y && v.y < q1.y && o > 0) ++w;
            if (q1.y <= v.y && v.y < q0.y && o < 0) --w;
        }
        if (on) {
            touching = true;
            continue;
        }
        if (w != 0) return 0;
    }

    for (size_t i = 0; i < nb; ++i) {
        const Vertex& b1 = block[i];
        const Vertex& b2 = block[(i + 1) % nb];
        for (size_t j = 0; j < np; ++j) {
            const Vertex& q1 = poly[j];
            const Vertex& q2 = poly[(j + 1) % np];
            int o1 = sign128(orient(b1, b2, q1));
            int o2 = sign128(orient(b1, b2, q2));
            int o3 = sign128(orient(q1, q2, b1));
            int o4 = sign128(orient(q1, q2, b2));
            if (o1 * o2 < 0 && o3 * o4 < 0) return 0;
            if ((o1 == 0 && in_box(b1, b2, q1)) || (o2 == 0 && in_box(b1, b2, q2)) ||
                (o3 == 0 && in_box(q1, q2, b1)) || (o4 == 0 && in_box(q1, q2, b2)))
                touching = true;
        }
    }
    return touching ? 2 : 1;
}

// ---- PreparedPolygon ------------------------------------------------------------------------

PreparedPolygon::PreparedPolygon(const PolygonF64& poly) : vertices_(poly.vertices()) {
    size_t n = vertices_.size();
    edges_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Vector2 s = vertices_[i];
        Vector2 e = vertices_[(i + 1) % n];
        Vector2 d = e - s;
        edges_.push_back(PreparedEdge{s, e, d, std::fabs(d.x) + std::fabs(d.y)});
    }
    convex_ = poly.is_convex();
    // Bands pay off only for many tests against a large ring. Their count keeps the entries of
    // edges that span several of them to a few per edge.
    constexpr size_t kBandedFrom = 64;
    if (convex_ || n < kBandedFrom || n > UINT32_MAX) return;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, span = 0.0;
    for (const PreparedEdge& edge : edges_) {
        const double a = std::min(edge.start.y, edge.end.y), b = std::max(edge.start.y, edge.end.y);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
        span += b - a;
    }
    const double height = hi - lo;
    if (!(height > 0.0) || !std::isfinite(height) || !std::isfinite(span)) return;
    const double bands = std::min(std::floor(4.0 * double(n) * height / (span + height)), double(n));
    if (!(bands >= 2.0)) return;
    band_origin_ = lo;
    band_scale_ = bands / height;
    const size_t count = size_t(bands);
    band_starts_.assign(count + 1, 0);
    for (const PreparedEdge& edge : edges_)
        for (size_t k = band_of(std::min(edge.start.y, edge.end.y)); k <= band_of(std::max(edge.start.y, edge.end.y)); ++k)
            ++band_starts_[k + 1];
    for (size_t k = 0; k < count; ++k) band_starts_[k + 1] += band_starts_[k];
    band_edges_.resize(band_starts_[count]);
    std::vector<uint32_t> fill(band_starts_.begin(), band_starts_.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const PreparedEdge& edge = edges_[i];
        for (size_t k = band_of(std::min(edge.start.y, edge.end.y)); k <= band_of(std::max(edge.start.y, edge.end.y)); ++k)
            band_edges_[fill[k]++] = i;
    }
}

size_t PreparedPolygon::band_of(double y) const noexcept {
    const double k = std::floor((y - band_origin_) * band_scale_);
    const size_t last = band_starts_.size() - 2;
    if (!(k > 0.0)) return 0;
    if (!(k < double(last))) return last;
    return size_t(k);
}

bool PreparedPolygon::contains(Vector2 p, double e) const noexcept {
    if (edges_.empty()) return false;
    if (convex_) return point_in_convex_polygon(p, vertices_, e);
    int w = 0;
    double f = e * e;
    if (band_starts_.empty()) {
        for (const PreparedEdge& edge : edges_) {
            if (winding_edge(edge.start - p, edge.end - p, edge.delta, edge.manhattan_length, e, f, w)) return true;
        }
        return w != 0;
    }
    // Only edges whose height range meets p.y ± e take part; a band either side more absorbs the
    // rounding of the band arithmetic. An edge in several of the bands is tested in the first.
    const size_t first = band_of(p.y - e) > 0 ? band_of(p.y - e) - 1 : 0;
    const size_t last = std::min(band_of(p.y + e) + 1, band_starts_.size() - 2);
    for (size_t k = first; k <= last; ++k) {
        for (uint32_t j = band_starts_[k]; j < band_starts_[k + 1]; ++j) {
            const PreparedEdge& edge = edges_[band_edges_[j]];
            if (k > first && band_of(std::min(edge.start.y, edge.end.y)) < k) continue;
            if (winding_edge(edge.start - p, edge.end - p, edge.delta, edge.manhattan_length, e, f, w)) return true;
        }
    }
    return w != 0;
}

// ---- PreparedPolygonInt ---------------------------------------------------------------------

// The ring in its aligned keyhole form: a cut line written along a hole's edge becomes a slit, so
// that the tests below never read it as boundary.
PreparedPolygonInt::PreparedPolygonInt(const Polygon& poly) : vertices_(keyhole::aligned_ring(poly.vertices())) {
    size_t n = vertices_.size();
    edges_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Vertex s = vertices_[i];
        Vertex e = vertices_[(i + 1) % n];
        // In 64 bits: an edge across the whole coordinate range is longer than 32 bits can count.
        edges_.push_back(PreparedEdgeInt{s, e, int64_t(e.x) - s.x, int64_t(e.y) - s.y});
    }
    keyhole::SlitEdges slits = keyhole::find_slit_edges(vertices_);
    if (!slits.pairs.empty()) slit_flags_ = std::move(slits.is_slit);
    convex_ = turns_one_way_once(vertices_);

    std::vector<EdgeBox> boxes;
    boxes.reserve(n);
    double lx = DBL_MAX, ly = DBL_MAX, hx = -DBL_MAX, hy = -DBL_MAX;
    for (const PreparedEdgeInt& e : edges_) {
        EdgeBox b{double(std::min(e.start.x, e.end.x)), double(std::min(e.start.y, e.end.y)),
                  double(std::max(e.start.x, e.end.x)), double(std::max(e.start.y, e.end.y))};
        lx = std::min(lx, b.min_x);
        ly = std::min(ly, b.min_y);
        hx = std::max(hx, b.max_x);
        hy = std::max(hy, b.max_y);
        boxes.push_back(b);
    }
    if (n == 0) {
        grid_ = std::make_shared<const EdgeGrid>(EdgeGrid::build(boxes, 1.0));
        bands_.assign(1, {});
        return;
    }
    double W = hx - lx, H = hy - ly, E = double(n);
    const double cell = std::sqrt(std::max(W, 1.0) * std::max(H, 1.0) / E);
    grid_ = std::make_shared<const EdgeGrid>(EdgeGrid::build(boxes, cell));

    // The bands run across y unless the outline crosses a horizontal line on average over four
    // times as often as a vertical one (the edges' height ranges summed over H against their
    // width ranges summed over W): a test then reads a few edges where it would read most.
    double span_x = 0.0, span_y = 0.0;
    for (const EdgeBox& b : boxes) {
        span_x += b.max_x - b.min_x;
        span_y += b.max_y - b.min_y;
    }
    if (span_y * std::max(W, 1.0) > 4.0 * span_x * std::max(H, 1.0)) {
        mirrored_.reserve(n);
        for (const PreparedEdgeInt& e : edges_)
            mirrored_.push_back(PreparedEdgeInt{{e.start.y, e.start.x}, {e.end.y, e.end.x}, e.dy, e.dx});
    }
    const std::vector<PreparedEdgeInt>& banded = banded_edges();
    const double extent = bands_mirrored() ? W : H, span = bands_mirrored() ? span_x : span_y;
    band_origin_ = bands_mirrored() ? lx : ly;
    // Every edge is filed in each band its height range meets. Bands of extent/E suit a ring
    // whose edges climb its height a few times over; a comb whose many edges each span most of
    // the height would file nearly every edge in every band (about E² entries: billions for a
    // strip of 10^5 vertices). Bands no lower than a quarter of the edges' mean height keep the
    // entries to about six per edge.
    band_height_ = std::max({std::max(extent, 1.0) / std::max(E, 1.0), 1.0, span / (4.0 * E)});
    size_t nbands = size_t(std::ceil(extent / band_height_)) + 1;
    bands_.assign(nbands, {});
    auto band_of = [&](double y) -> size_t {
        double k = std::floor((y - band_origin_) / band_height_);
        if (!(k > 0.0)) return 0;
        if (k >= double(nbands - 1)) return nbands - 1;
        return size_t(k);
    };
    for (size_t k = 0; k < n; ++k) {
        const PreparedEdgeInt& e = banded[k];
        size_t b0 = band_of(double(std::min(e.start.y, e.end.y))), b1 = band_of(double(std::max(e.start.y, e.end.y)));
        for (size_t b = b0; b <= b1; ++b) bands_[b].push_back(uint32_t(k));
    }
}

bool PreparedPolygonInt::contains(Vertex q) const noexcept {
    if (bands_.empty()) return false;
    // Against mirrored bands the mirrored point: on the outline, or winding round, as the point is.
    const Vertex p = bands_mirrored() ? Vertex{q.y, q.x} : q;
    const std::vector<PreparedEdgeInt>& edges = banded_edges();
    double k = std::floor((double(p.y) - band_origin_) / band_height_);
    size_t band = 0;
    if (k > 0.0) band = k >= double(bands_.size() - 1) ? bands_.size() - 1 : size_t(k);
    const auto& list = bands_[band];
    if (list.empty()) return false;
    int w = 0;
    for (uint32_t idx : list) {
        const PreparedEdgeInt& e = edges[idx];
        int64_t x0 = e.start.x, y0 = e.start.y, x1 = e.end.x, y1 = e.end.y;
        if (y0 == p.y && y1 == p.y) {
            if (std::min(x0, x1) <= p.x && p.x <= std::max(x0, x1)) return true;
            continue;
        }
        i128 l = i128(y1 - p.y) * (y0 - p.y);
        if (l > 0) continue;
        i128 o = i128(y0 - p.y) * e.dx + i128(p.x - x0) * e.dy;
        if (o == 0) return true;
        int kk = l != 0 ? 2 : 1;
        if (e.dy > 0 && o > 0) w += kk;
        if (e.dy <= 0 && o < 0) w -= kk;
    }
    return w != 0;
}

BlockRelation relate_block(const PreparedPolygonInt& prepared, std::span<const Vertex> block) {
    int64_t X = 0, Y = 0;
    if (!interior_probe(block, X, Y)) return BlockRelation::Crosses;
    i128 area = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        const Vertex a = block[i], b = block[(i + 1) % block.size()];
        area += i128(int64_t(a.x) * b.y) - i128(int64_t(b.x) * a.y);
    }
    const int s = sign128(area);
    int32_t x0 = block[0].x, y0 = block[0].y, x1 = x0, y1 = y0;
    for (const Vertex& v : block) {
        x0 = std::min(x0, v.x);
        y0 = std::min(y0, v.y);
        x1 = std::max(x1, v.x);
        y1 = std::max(y1, v.y);
    }
    const auto& edges = prepared.edges();
    const auto& slits = prepared.slit_flags();
    const EdgeBox box{double(x0), double(y0), double(x1), double(y1)};
    bool crosses = false;
    prepared.grid().for_each_near(box, [&](uint32_t idx) {
        if (crosses || (slits && (*slits)[idx])) return;
        const PreparedEdgeInt& e = edges[idx];
        // The open interior lies strictly inside the block's box.
        if (std::max(e.start.x, e.end.x) <= x0 || std::min(e.start.x, e.end.x) >= x1 ||
            std::max(e.start.y, e.end.y) <= y0 || std::min(e.start.y, e.end.y) >= y1)
            return;
        crosses = segment_meets_open_block(e.start, e.end, block, s);
    });
    if (crosses) return BlockRelation::Crosses;
    return inside_at_quarter(prepared, X, Y) ? BlockRelation::Inside : BlockRelation::Outside;
}

bool polygon_covers_int_slice(const PreparedPolygonInt& prepared, std::span<const Vertex> pts) {
    if (prepared.convex()) {
        // Every corner inside one convex region: so is the block.
        for (const Vertex& v : pts)
            if (!prepared.contains(v)) return false;
        return !pts.empty();
    }
    return relate_block(prepared, pts) == BlockRelation::Inside;
}

}  // namespace zor_core::geo::pip
