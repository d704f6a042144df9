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

EdgeBox edge_box(Vector2 a, Vector2 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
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

void OutlineSet::start_shape() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    starts_.push_back(uint32_t(rings_.size()));
    boxes_.push_back({inf, inf, -inf, -inf});
}

void OutlineSet::add_ring(const geo::PolygonF64& ring) {
    Ring r;
    r.poly = &ring;
    r.box = geo::bounds(ring.vertices());
    EdgeBox& b = boxes_.back();
    b.min_x = std::min(b.min_x, r.box.min_x);
    b.min_y = std::min(b.min_y, r.box.min_y);
    b.max_x = std::max(b.max_x, r.box.max_x);
    b.max_y = std::max(b.max_y, r.box.max_y);
    rings_.push_back(std::move(r));
}

std::span<const OutlineSet::Ring> OutlineSet::rings_of(size_t shape) const noexcept {
    const size_t from = starts_[shape];
    const size_t to = shape + 1 < starts_.size() ? starts_[shape + 1] : rings_.size();
    return {rings_.data() + from, to - from};
}

OutlineSet::Index& OutlineSet::index_of(const Ring& r) const {
    if (!r.index) r.index = std::make_unique<Index>();
    return *r.index;
}

Vector2 OutlineSet::first_vertex(size_t shape) const noexcept {
    for (const Ring& r : rings_of(shape))
        if (!r.poly->empty()) return r.poly->vertices().front();
    return {};
}

void OutlineSet::ring_starts(size_t shape, std::vector<Vector2>& out) const {
    for (const Ring& r : rings_of(shape))
        if (!r.poly->empty()) out.push_back(r.poly->vertices().front());
}

bool OutlineSet::contains(size_t shape, Vector2 p) const {
    for (const Ring& r : rings_of(shape)) {
        const auto& v = r.poly->vertices();
        if (v.size() < 3 || !geo::boxes_meet(r.box, {p.x, p.y, p.x, p.y})) continue;
        if (v.size() > kIndexFrom) {
            Index& ix = index_of(r);
            if (!ix.prepared) ix.prepared = std::make_unique<geo::pip::PreparedPolygon>(*r.poly);
            if (ix.prepared->contains(p, 1e-6)) return true;
        } else if (geo::pip::point_in_polygon(p, std::span<const Vector2>(v))) {
            return true;
        }
    }
    return false;
}

void OutlineSet::edges_near(size_t shape, const EdgeBox& box, std::vector<Edge>& out,
                            std::vector<uint32_t>& found) const {
    for (const Ring& r : rings_of(shape)) {
        const auto& v = r.poly->vertices();
        const size_t n = v.size();
        if (n < 2 || !geo::boxes_meet(r.box, box)) continue;
        if (n > kIndexFrom) {
            Index& ix = index_of(r);
            if (!ix.edges) {
                ix.edge_boxes.reserve(n);
                for (size_t i = 0; i < n; ++i) ix.edge_boxes.push_back(edge_box(v[i], v[(i + 1) % n]));
                ix.edges = std::make_unique<BoxIndex>(ix.edge_boxes, 1.0);
            }
            ix.edges->query(box, found);
            for (uint32_t i : found) out.push_back({v[i], v[(i + 1) % n]});
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const Vector2 a = v[i], b = v[(i + 1) % n];
            if (geo::boxes_meet(edge_box(a, b), box)) out.push_back({a, b});
        }
    }
}

std::optional<OutlineProximity> outline_proximity(const OutlineSet& a, size_t i, const OutlineSet& b, size_t j,
                                                  double limit, bool may_overlap, ProximityScratch& scratch) {
    const double reach0 = std::max(limit, kTouching);
    if (!(reach0 >= kTouching)) return std::nullopt;
    auto touching = [&] {
        const Vector2 f = a.first_vertex(i);
        return OutlineProximity{true, 0.0, f, f};
    };
    std::vector<OutlineSet::Edge>& ea = scratch.near_a;
    std::vector<OutlineSet::Edge>& eb = scratch.near_b;
    ea.clear();
    eb.clear();
    // Outlines that do not meet lie wholly inside or outside one another, ring by ring, so one
    // vertex of each ring tells; only shapes whose boxes overlap can hold one another.
    auto nested = [&] {
        if (!may_overlap || !geo::boxes_meet(a.box(i), b.box(j))) return false;
        std::vector<Vector2>& starts = scratch.starts;
        starts.clear();
        b.ring_starts(j, starts);
        for (const Vector2& p : starts)
            if (a.contains(i, p)) return true;
        starts.clear();
        a.ring_starts(i, starts);
        for (const Vector2& p : starts)
            if (b.contains(j, p)) return true;
        return false;
    };
    a.edges_near(i, geo::grown(b.box(j), reach0), ea, scratch.found);
    b.edges_near(j, geo::grown(a.box(i), reach0), eb, scratch.found);
    if (ea.empty() || eb.empty()) {
        if (nested()) return touching();
        return std::nullopt;
    }

    Closest best;
    best.d2 = reach0 * reach0;
    const double touch2 = kTouching * kTouching;
    if (ea.size() * eb.size() <= kMostPlainPairs) {
        for (const OutlineSet::Edge& x : ea) {
            const EdgeBox bx = edge_box(x.a, x.b);
            for (const OutlineSet::Edge& y : eb) {
                const EdgeBox by = edge_box(y.a, y.b);
                // Apart by the best so far along an axis: no closer pair here.
                const double gx = std::max(by.min_x - bx.max_x, bx.min_x - by.max_x);
                const double gy = std::max(by.min_y - bx.max_y, bx.min_y - by.max_y);
                if ((gx > 0.0 && gx * gx >= best.d2) || (gy > 0.0 && gy * gy >= best.d2)) continue;
                closest_of_segments(best, x.a, x.b, y.a, y.b);
                if (best.d2 < touch2) return touching();
            }
        }
    } else {
        std::vector<EdgeBox>& boxes = scratch.boxes;
        boxes.clear();
        for (const OutlineSet::Edge& y : eb) boxes.push_back(edge_box(y.a, y.b));
        const BoxIndex index(boxes, std::max(reach0, 1.0));
        std::vector<uint32_t>& found = scratch.found;
        for (const OutlineSet::Edge& x : ea) {
            index.query(geo::grown(edge_box(x.a, x.b), std::sqrt(best.d2)), found);
            for (uint32_t k : found) {
                closest_of_segments(best, x.a, x.b, eb[k].a, eb[k].b);
                if (best.d2 < touch2) return touching();
            }
        }
    }
    if (nested()) return touching();
    if (!(best.d2 < limit * limit)) return std::nullopt;
    return OutlineProximity{false, std::sqrt(best.d2), best.on_a, best.on_b};
}

}  // namespace zor_core::drc::checks
