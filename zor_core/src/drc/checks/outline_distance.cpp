#include "drc/checks/outline_distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace zor_core::drc::checks {

using geo::EdgeBox;
using geo::Vector2;

namespace {

// Rings of more edges than this get an edge index and a prepared point test.
constexpr size_t kIndexFrom = 32;
// Pairs of more edges than this are matched through an index rather than all against all.
constexpr size_t kMostPlainPairs = 4096;
// Closer than this the outlines touch: far below a database unit, above the rounding of the
// float pieces a path is cut into.
constexpr double kTouching = 1e-4;

bool meet(const EdgeBox& a, const EdgeBox& b) {
    return !(a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y || b.max_y < a.min_y);
}

EdgeBox grown(const EdgeBox& b, double d) { return {b.min_x - d, b.min_y - d, b.max_x + d, b.max_y + d}; }

EdgeBox edge_box(Vector2 a, Vector2 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

EdgeBox ring_box(const geo::PolygonF64& p) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EdgeBox b{inf, inf, -inf, -inf};
    for (const Vector2& v : p.vertices()) {
        b.min_x = std::min(b.min_x, v.x);
        b.min_y = std::min(b.min_y, v.y);
        b.max_x = std::max(b.max_x, v.x);
        b.max_y = std::max(b.max_y, v.y);
    }
    return b;
}

struct Closest {
    double d2 = std::numeric_limits<double>::infinity();
    Vector2 on_a;
    Vector2 on_b;
};

// The point of segment s0-s1 nearest to p.
Vector2 nearest_on(Vector2 p, Vector2 s0, Vector2 s1) {
    const Vector2 d = s1 - s0;
    const double dd = d.dot(d);
    if (!(dd > 0.0)) return s0;
    const double t = std::clamp((p - s0).dot(d) / dd, 0.0, 1.0);
    if (t <= 0.0) return s0;
    if (t >= 1.0) return s1;
    return s0 + t * d;
}

void consider(Closest& best, Vector2 on_a, Vector2 on_b) {
    const Vector2 d = on_b - on_a;
    const double d2 = d.dot(d);
    if (d2 < best.d2) best = {d2, on_a, on_b};
}

int sign(double v) { return (v > 0.0) - (v < 0.0); }

// The closest points of two segments. Two segments that cross meet at one point; otherwise the
// closest pair has an end of one of them.
void closest_of_segments(Closest& best, Vector2 a0, Vector2 a1, Vector2 b0, Vector2 b1) {
    const Vector2 da = a1 - a0, db = b1 - b0;
    const int c0 = sign(da.cross(b0 - a0)), c1 = sign(da.cross(b1 - a0));
    const int c2 = sign(db.cross(a0 - b0)), c3 = sign(db.cross(a1 - b0));
    if (c0 * c1 < 0 && c2 * c3 < 0) {
        const double t = da.cross(b0 - a0) / da.cross(db) * -1.0;
        // b0 + t * db lies on both; its place matters only for a marker of length zero.
        const Vector2 x = b0 + std::clamp(t, 0.0, 1.0) * db;
        best = {0.0, x, x};
        return;
    }
    consider(best, a0, nearest_on(a0, b0, b1));
    consider(best, a1, nearest_on(a1, b0, b1));
    consider(best, nearest_on(b0, a0, a1), b0);
    consider(best, nearest_on(b1, a0, a1), b1);
}

}  // namespace

Outline::Outline(std::vector<const geo::PolygonF64*> rings) : rings_(std::move(rings)) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    box_ = {inf, inf, -inf, -inf};
    info_.reserve(rings_.size());
    for (const geo::PolygonF64* r : rings_) {
        Ring info;
        info.poly = r;
        info.box = ring_box(*r);
        box_.min_x = std::min(box_.min_x, info.box.min_x);
        box_.min_y = std::min(box_.min_y, info.box.min_y);
        box_.max_x = std::max(box_.max_x, info.box.max_x);
        box_.max_y = std::max(box_.max_y, info.box.max_y);
        info_.push_back(std::move(info));
    }
}

Vector2 Outline::first_vertex() const noexcept {
    for (const geo::PolygonF64* r : rings_)
        if (!r->empty()) return r->vertices().front();
    return {};
}

bool Outline::contains(Vector2 p) const {
    for (const Ring& r : info_) {
        const auto& v = r.poly->vertices();
        if (v.size() < 3 || !meet(r.box, {p.x, p.y, p.x, p.y})) continue;
        if (v.size() > kIndexFrom) {
            if (!r.prepared) r.prepared = std::make_unique<geo::pip::PreparedPolygon>(*r.poly);
            if (r.prepared->contains(p, 1e-6)) return true;
        } else if (geo::pip::point_in_polygon(p, std::span<const Vector2>(v))) {
            return true;
        }
    }
    return false;
}

void Outline::edges_near(const EdgeBox& box, std::vector<Edge>& out) const {
    std::vector<uint32_t> found;
    for (const Ring& r : info_) {
        const auto& v = r.poly->vertices();
        const size_t n = v.size();
        if (n < 2 || !meet(r.box, box)) continue;
        if (n > kIndexFrom) {
            if (!r.edges) {
                r.edge_boxes.reserve(n);
                for (size_t i = 0; i < n; ++i) r.edge_boxes.push_back(edge_box(v[i], v[(i + 1) % n]));
                r.edges = std::make_unique<BoxIndex>(r.edge_boxes, 1.0);
            }
            r.edges->query(box, found);
            for (uint32_t i : found) out.push_back({v[i], v[(i + 1) % n]});
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const Vector2 a = v[i], b = v[(i + 1) % n];
            if (meet(edge_box(a, b), box)) out.push_back({a, b});
        }
    }
}

std::optional<OutlineProximity> outline_proximity(const Outline& a, const Outline& b, double limit,
                                                  bool may_overlap) {
    // Outlines that touch are found whatever the limit, even 0.
    const double reach0 = std::max(limit, kTouching);
    if (!(reach0 >= kTouching)) return std::nullopt;
    auto touching = [&] {
        const Vector2 f = a.first_vertex();
        return OutlineProximity{true, 0.0, f, f};
    };
    // Outlines that do not cross lie wholly inside or outside one another, ring by ring, so one
    // vertex of each ring tells.
    if (may_overlap) {
        for (const geo::PolygonF64* r : b.rings())
            if (!r->empty() && a.contains(r->vertices().front())) return touching();
        for (const geo::PolygonF64* r : a.rings())
            if (!r->empty() && b.contains(r->vertices().front())) return touching();
    }
    std::vector<Outline::Edge> ea, eb;
    a.edges_near(grown(b.box(), reach0), ea);
    if (ea.empty()) return std::nullopt;
    b.edges_near(grown(a.box(), reach0), eb);
    if (eb.empty()) return std::nullopt;

    Closest best;
    best.d2 = reach0 * reach0;
    const double touch2 = kTouching * kTouching;
    auto reach = [&] { return std::sqrt(best.d2); };
    if (ea.size() * eb.size() <= kMostPlainPairs) {
        for (const Outline::Edge& x : ea) {
            const EdgeBox bx = edge_box(x.a, x.b);
            for (const Outline::Edge& y : eb) {
                if (!meet(grown(bx, reach()), edge_box(y.a, y.b))) continue;
                closest_of_segments(best, x.a, x.b, y.a, y.b);
                if (best.d2 < touch2) return touching();
            }
        }
    } else {
        std::vector<EdgeBox> boxes;
        boxes.reserve(eb.size());
        for (const Outline::Edge& y : eb) boxes.push_back(edge_box(y.a, y.b));
        const BoxIndex index(boxes, std::max(reach0, 1.0));
        std::vector<uint32_t> found;
        for (const Outline::Edge& x : ea) {
            index.query(grown(edge_box(x.a, x.b), reach()), found);
            for (uint32_t j : found) {
                closest_of_segments(best, x.a, x.b, eb[j].a, eb[j].b);
                if (best.d2 < touch2) return touching();
            }
        }
    }
    if (!(best.d2 < limit * limit)) return std::nullopt;
    return OutlineProximity{false, std::sqrt(best.d2), best.on_a, best.on_b};
}

}  // namespace zor_core::drc::checks
