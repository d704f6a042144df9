#include "drc/checks/drawn_edges.hpp"

#include <algorithm>
#include <cmath>

#include "zor_core/geo/ring.hpp"

namespace zor_core::drc::checks {

using geo::Vector2;
using geo::Vertex;

namespace {

// How far an outline edge's ends may lie from the line of the rounded edge it runs along: a union
// that cuts a slanted edge rounds the cut to the nearest unit, by up to half a diagonal.
constexpr double kNear = 0.75;
// How far a vertex may move to where the drawn lines of its two edges meet.
constexpr double kCornerMove = 4.0;

}  // namespace

void DrawnEdges::add_piece(const geo::PolygonF64& drawn) {
    const auto& given = drawn.vertices();
    const size_t n = given.size();
    if (n < 3) return;
    std::vector<Vector2> u(given.begin(), given.end());
    std::vector<Vertex> r = drawn.to_vertex_list();
    // Material on the left, as the outlines of a union run.
    if (geo::doubled_signed_area(r) < 0) {
        std::reverse(u.begin(), u.end());
        std::reverse(r.begin(), r.end());
    }
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = r[i], b = r[(i + 1) % n];
        const Vector2 u0 = u[i], u1 = u[(i + 1) % n];
        if (a == b || (u0 == Vector2::from(a) && u1 == Vector2::from(b))) continue;
        const Vector2 d = u1 - u0;
        const double len = d.length();
        if (!(len > 0.0) || !std::isfinite(len)) continue;
        const Vector2 normal = (1.0 / len) * d.perp();
        records_.push_back({a, b, {normal, normal.dot(u0)}});
        boxes_.push_back({double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), double(std::max(a.x, b.x)),
                          double(std::max(a.y, b.y))});
    }
}

void DrawnEdges::finish() { index_ = BoxIndex(boxes_, 1.0); }

std::optional<DrawnEdges::Line> DrawnEdges::line_of(Vertex p, Vertex q) const {
    std::vector<uint32_t> found;
    return line_of(p, q, found);
}

std::optional<DrawnEdges::Line> DrawnEdges::line_of(Vertex p, Vertex q, std::vector<uint32_t>& found) const {
    if (records_.empty() || p == q) return std::nullopt;
    const Vector2 fp = Vector2::from(p), fq = Vector2::from(q);
    const geo::EdgeBox box = geo::grown({std::min(fp.x, fq.x), std::min(fp.y, fq.y), std::max(fp.x, fq.x),
                                         std::max(fp.y, fq.y)},
                                        kNear);
    index_.query(box, found);
    const Record* best = nullptr;
    double best_overlap = 0.0;
    for (uint32_t k : found) {
        const Record& rec = records_[k];
        const Vector2 a = Vector2::from(rec.a), d = Vector2::from(rec.b) - a;
        const double len = d.length();
        if (!(d.dot(fq - fp) > 0.0)) continue;
        if (!(std::fabs(d.cross(fp - a)) <= kNear * len) || !(std::fabs(d.cross(fq - a)) <= kNear * len)) continue;
        // The part of the rounded edge the outline edge runs along.
        const double tp = d.dot(fp - a) / (len * len), tq = d.dot(fq - a) / (len * len);
        const double overlap = (std::min(tq, 1.0) - std::max(tp, 0.0)) * len;
        if (overlap > best_overlap) {
            best = &rec;
            best_overlap = overlap;
        }
    }
    if (!best) return std::nullopt;
    return best->drawn;
}

std::vector<std::pair<Vector2, Vector2>> DrawnEdges::drawn_ring(std::span<const Vertex> ring) const {
    const size_t n = ring.size();
    if (records_.empty() || n < 3) return {};
    // Most rings of a layer lie apart from its paths.
    geo::EdgeBox box{double(ring[0].x), double(ring[0].y), double(ring[0].x), double(ring[0].y)};
    for (const Vertex v : ring)
        box = {std::min(box.min_x, double(v.x)), std::min(box.min_y, double(v.y)), std::max(box.max_x, double(v.x)),
               std::max(box.max_y, double(v.y))};
    std::vector<uint32_t> found;
    index_.query(geo::grown(box, kNear), found);
    if (found.empty()) return {};
    std::vector<std::optional<Line>> drawn(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        drawn[i] = line_of(ring[i], ring[(i + 1) % n], found);
        any = any || drawn[i].has_value();
    }
    if (!any) return {};
    // An edge's line: where it was drawn, else its own (none without a length).
    auto line = [&](size_t i) -> std::optional<Line> {
        if (drawn[i]) return drawn[i];
        const Vector2 a = Vector2::from(ring[i]), d = Vector2::from(ring[(i + 1) % n]) - a;
        const double len = d.length();
        if (!(len > 0.0)) return std::nullopt;
        const Vector2 normal = (1.0 / len) * d.perp();
        return Line{normal, normal.dot(a)};
    };
    auto onto = [](const std::optional<Line>& l, Vector2 v) {
        return l ? v + (l->offset - l->normal.dot(v)) * l->normal : v;
    };
    std::vector<std::pair<Vector2, Vector2>> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].first = Vector2::from(ring[i]);
        out[i].second = Vector2::from(ring[(i + 1) % n]);
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t before = (i + n - 1) % n;
        if (!drawn[before] && !drawn[i]) continue;
        const Vector2 v = Vector2::from(ring[i]);
        const auto l0 = line(before), l1 = line(i);
        if (l0 && l1) {
            const double det = l0->normal.cross(l1->normal);
            if (det != 0.0) {
                const Vector2 x{(l0->offset * l1->normal.y - l0->normal.y * l1->offset) / det,
                                (l0->normal.x * l1->offset - l0->offset * l1->normal.x) / det};
                // Two lines moved by up to half a diagonal each, at 45° or more to each other, meet
                // within two units of where their rounded forms do, and the rounding of a vertex a
                // union cut adds half a diagonal.
                if ((x - v).length() <= kCornerMove) {
                    out[before].second = x;
                    out[i].first = x;
                    continue;
                }
            }
        }
        out[before].second = onto(l0, v);
        out[i].first = onto(l1, v);
    }
    return out;
}

}  // namespace zor_core::drc::checks
