// The probe half of the polygon-mode width test: rays cast from the edges near convex corners
// straight into the polygon; where one meets the opposite boundary closer than the width, a strip
// between the edge and the boundary it met is a candidate violation.

#include <algorithm>
#include <cmath>
#include <limits>

#include "drc/checks/box_index.hpp"
#include "zor_core/drc/checks/min_width.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/pip.hpp"

namespace zor_core::drc::checks::min_width {

using geo::Vector2;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRayLift = 0.0001;
constexpr double kParallel = 1e-12;
constexpr double kLeastHit = 0.000001;
constexpr double kShortestEdge = 1e-9;
constexpr double kFirstProbe = 0.25;
constexpr double kProbeSpacing = 0.5;
constexpr double kEndMargin = 0.125;
constexpr double kLeastInfluence = 0.25;
constexpr double kBisection = 0.1;
constexpr double kSmallestPiece = 1.0;
constexpr double kInside = 0.000001;
// Probes and strip samples are spaced 0.5 and `step` apart; on edges billions of DBU long behind a
// needle-sharp corner that would be billions of rays, so the spacing widens to keep each run of
// them within this count.
constexpr double kMaxRays = 1 << 12;

struct Segment {
    double min_x, max_x, min_y, max_y;
    Vector2 start;
    Vector2 direction;
};

double abs_area(const PolygonF64& p) { return std::fabs(p.signed_area()); }

}  // namespace

std::vector<double> convex_vertex_influence(const std::vector<Vector2>& ring, double min_width) {
    const size_t n = ring.size();
    std::vector<double> out(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const Vector2 p = ring[(i + n - 1) % n], v = ring[i], q = ring[(i + 1) % n];
        const Vector2 e1 = v - p, e2 = q - v;
        const double cross = e1.x * e2.y - e2.x * e1.y;
        const double dot = e1.dot(e2);
        if (!(cross > 1e-8)) continue;
        const double s = std::sin((kPi - std::atan2(cross, dot)) / 2.0);
        out[i] = s > 1e-9 ? min_width / s : 0.0;
    }
    return out;
}

std::vector<PolygonF64> edge_perp_violations(const PolygonF64& polygon, double min_width, double step) {
    std::vector<PolygonF64> out;
    const size_t n = polygon.size();
    if (n == 0 || !(step > 0.0)) return out;
    std::vector<Vector2> ring = polygon.vertices();
    if (polygon.signed_area() < 0.0) std::reverse(ring.begin(), ring.end());
    const std::vector<bool> slit = geo::keyhole::find_slit_edges_f64(ring).is_slit;
    auto is_slit = [&](size_t i) { return i < slit.size() && slit[i]; };

    std::vector<Segment> segs;
    std::vector<geo::EdgeBox> seg_boxes;
    for (size_t i = 0; i < n; ++i) {
        if (is_slit(i)) continue;
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        Segment s{std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), a, b - a};
        segs.push_back(s);
        seg_boxes.push_back({s.min_x, s.min_y, s.max_x, s.max_y});
    }
    const std::vector<double> influence = convex_vertex_influence(ring, min_width);
    const double reach = 2.0 + min_width;
    const double short_threshold = min_width - 0.000001;
    const BoxIndex index(seg_boxes, reach);

    std::vector<PolygonF64> strips;
    std::vector<uint32_t> found;
    std::vector<const Segment*> cands;
    for (size_t i = 0; i < n; ++i) {
        if (is_slit(i)) continue;
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        const double L = (b - a).length();
        if (!(L >= kShortestEdge)) continue;
        const Vector2 d = (b - a) * (1.0 / L);
        const Vector2 m{-d.y, d.x};

        cands.clear();
        index.query({std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                     std::max(a.y, b.y) + reach},
                    found);
        for (uint32_t k : found) {
            const Segment& s = segs[k];
            if (m.dot(s.start - a) >= 0.0 || m.dot(s.start + s.direction - a) >= 0.0) cands.push_back(&s);
        }

        auto ray = [&](double t, double& best) {
            const Vector2 P = a + t * d + kRayLift * m;
            best = std::numeric_limits<double>::infinity();
            for (const Segment* s : cands) {
                const Vector2 E = s->direction;
                const double den = m.x * E.y - m.y * E.x;
                if (std::fabs(den) < kParallel) continue;
                const Vector2 SP = s->start - P;
                const double h = SP.cross(E) / den;
                if (h <= kLeastHit) continue;
                const double u = SP.cross(m) / den;
                if (h <= reach && u >= -1e-9 && u <= 1.000000001) best = std::min(best, h);
            }
            const double len = best + kRayLift;
            return std::isfinite(len) && len < short_threshold;
        };
        auto is_short = [&](double t) {
            double best;
            return ray(t, best);
        };
        auto bisect = [&](double short_end, double other_end) {
            while (std::fabs(short_end - other_end) > kBisection) {
                const double mid = 0.5 * (short_end + other_end);
                if (is_short(mid))
                    short_end = mid;
                else
                    other_end = mid;
            }
            return short_end;
        };

        std::vector<double> probes;
        const double f = influence[i];
        auto add_probes = [&](double start, double limit) {
            const double spacing = std::max(kProbeSpacing, (limit - start) / kMaxRays);
            for (size_t k = 0;; ++k) {
                const double t = start + spacing * double(k);
                if (!(t <= limit)) break;
                probes.push_back(t);
            }
        };
        if (f > kLeastInfluence) add_probes(kFirstProbe, std::min(f, L - kEndMargin));
        const double g = influence[(i + 1) % n];
        if (g > kLeastInfluence) add_probes(std::max(L - g, kFirstProbe), L - kEndMargin);
        if (probes.empty()) continue;
        std::vector<bool> shorts(probes.size());
        for (size_t k = 0; k < probes.size(); ++k) shorts[k] = is_short(probes[k]);

        size_t p = 0;
        while (p < probes.size()) {
            if (!shorts[p]) {
                ++p;
                continue;
            }
            double s = probes[p];
            if (p > 0)
                s = bisect(probes[p], probes[p - 1]);
            else if (probes[p] > kBisection)
                s = bisect(probes[p], 0.0);
            size_t q = p;
            while (q + 1 < probes.size() && shorts[q + 1]) ++q;
            double e = probes[q];
            if (q + 1 == probes.size()) {
                if (L - probes[q] > kBisection) e = bisect(probes[q], L);
            } else if (std::fabs(probes[q + 1] - probes[q]) > kBisection) {
                e = bisect(probes[q], probes[q + 1]);
            }

            std::vector<Vector2> near, far;
            const double sample = std::max(step, (e - s) / kMaxRays);
            for (size_t k = 0;; ++k) {
                const double t = s + sample * double(k);
                if (!(t <= e + 0.5 * sample)) break;
                double best;
                if (!ray(t, best)) continue;
                const Vector2 pn = a + t * d;
                near.push_back(pn);
                far.push_back(pn + (best + kRayLift) * m);
            }
            if (near.size() >= 2) {
                std::vector<Vector2> strip = near;
                strip.insert(strip.end(), far.rbegin(), far.rend());
                strips.emplace_back(std::move(strip));
            }
            p = q + 1;
        }
    }
    if (strips.empty()) return out;

    // Merge overlapping strips group by group.
    std::vector<PolygonF64> merged;
    if (strips.size() == 1) {
        merged = errors::or_panic(geo::boolean_f64::union_f64(strips)).polygons;
    } else {
        std::vector<geo::EdgeBox> boxes;
        for (const PolygonF64& s : strips) {
            geo::EdgeBox b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
            for (const Vector2& v : s.vertices()) {
                b.min_x = std::min(b.min_x, v.x);
                b.min_y = std::min(b.min_y, v.y);
                b.max_x = std::max(b.max_x, v.x);
                b.max_y = std::max(b.max_y, v.y);
            }
            boxes.push_back(b);
        }
        std::vector<size_t> parent(strips.size());
        for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
        auto find = [&](size_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        const BoxIndex strip_index(boxes, 1.0);
        for (size_t k = 0; k < strips.size(); ++k) {
            strip_index.query(boxes[k], found, int64_t(k));
            for (uint32_t j : found) {
                const size_t rk = find(k), rj = find(j);
                if (rk != rj) parent[std::max(rk, rj)] = std::min(rk, rj);
            }
        }
        std::vector<std::vector<size_t>> groups;
        std::vector<size_t> slot(strips.size(), SIZE_MAX);
        for (size_t k = 0; k < strips.size(); ++k) {
            const size_t r = find(k);
            if (slot[r] == SIZE_MAX) {
                slot[r] = groups.size();
                groups.emplace_back();
            }
            groups[slot[r]].push_back(k);
        }
        for (const auto& g : groups) {
            if (g.size() == 1) {
                merged.push_back(strips[g[0]]);
                continue;
            }
            std::vector<PolygonF64> members;
            for (size_t k : g) members.push_back(strips[k]);
            for (PolygonF64& r : errors::or_panic(geo::boolean_f64::union_f64(members)).polygons)
                merged.push_back(std::move(r));
        }
    }

    const geo::pip::PreparedPolygon prepared(polygon);
    std::vector<PolygonF64> outside;
    for (PolygonF64& piece : merged) {
        const bool inside = std::all_of(piece.vertices().begin(), piece.vertices().end(),
                                        [&](const Vector2& v) { return prepared.contains(v, kInside); });
        if (inside) {
            if (abs_area(piece) > kSmallestPiece) out.push_back(std::move(piece));
        } else {
            outside.push_back(std::move(piece));
        }
    }
    for (const PolygonF64& piece : outside) {
        if (piece.size() < 3) continue;
        for (PolygonF64& r : errors::or_panic(geo::boolean_f64::intersection_f64({piece}, {polygon})).polygons)
            if (abs_area(r) > kSmallestPiece) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace zor_core::drc::checks::min_width
