#include "drc/checks/outline_distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace zor_core::drc::checks {

using geo::EdgeBox;
using geo::Vector2;
using Node = OutlineSet::Node;

namespace {

// Rings of more edges than this get a prepared point test.
constexpr size_t kPreparedFrom = 32;
// Pairs of shapes with more edge pairs than this are measured through their trees rather than
// all against all.
constexpr uint64_t kMostPlainPairs = 4096;
// Edges of a leaf of a shape's tree.
constexpr uint32_t kLeafEdges = 8;
// Closer than this the outlines touch: far below a database unit, above the rounding of the
// float pieces a path is cut into.
constexpr double kTouching = 1e-4;

EdgeBox edge_box(Vector2 a, Vector2 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

EdgeBox box_union(const EdgeBox& a, const EdgeBox& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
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

double distance_to(Vector2 p, Vector2 s0, Vector2 s1) {
    const Vector2 d = nearest_on(p, s0, s1) - p;
    return std::sqrt(d.dot(d));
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

// What float rounding may take off a distance measured near `box`: the radii are widened by it,
// so that no bound ever passes the true distance.
double slack(const EdgeBox& box) {
    const double scale = std::max(std::max(std::fabs(box.min_x), std::fabs(box.max_x)),
                                  std::max(std::fabs(box.min_y), std::fabs(box.max_y)));
    return 1e-12 * scale + 1e-9;
}

// A run of `count` edges of ring `v` from edge `first`, children before parents; its index.
uint32_t build_run(std::vector<Node>& nodes, uint32_t ring, std::span<const Vector2> v, uint32_t first,
                   uint32_t count) {
    const size_t n = v.size();
    Node node;
    if (count <= kLeafEdges) {
        node.ring = ring;
        node.first = first;
        node.count = count;
        node.a = v[first];
        node.b = v[(size_t(first) + count) % n];
        constexpr double inf = std::numeric_limits<double>::infinity();
        node.box = {inf, inf, -inf, -inf};
        double radius = 0.0;
        for (uint32_t k = 0; k <= count; ++k) {
            const Vector2 p = v[(size_t(first) + k) % n];
            node.box = box_union(node.box, {p.x, p.y, p.x, p.y});
            radius = std::max(radius, distance_to(p, node.a, node.b));
        }
        node.radius = radius + slack(node.box);
    } else {
        const uint32_t half = count / 2;
        const uint32_t l = build_run(nodes, ring, v, first, half);
        const uint32_t r = build_run(nodes, ring, v, first + half, count - half);
        const Node& left = nodes[l];
        const Node& right = nodes[r];
        node.left = l;
        node.right = r;
        node.box = box_union(left.box, right.box);
        node.a = left.a;
        node.b = right.b;
        // Each child's run lies within its radius of its chord, and its chord within the farther
        // of its two ends of this chord (the distance to a segment is convex along a segment).
        double radius = 0.0;
        for (const Node* c : {&left, &right})
            radius = std::max(radius, std::max(distance_to(c->a, node.a, node.b), distance_to(c->b, node.a, node.b)) +
                                          c->radius);
        node.radius = radius + slack(node.box);
    }
    nodes.push_back(node);
    return uint32_t(nodes.size() - 1);
}

// Nodes over the trees of several rings, split by the middle of their boxes along the longer side.
uint32_t join_rings(std::vector<Node>& nodes, std::span<uint32_t> roots) {
    if (roots.size() == 1) return roots[0];
    EdgeBox all = nodes[roots[0]].box;
    for (uint32_t r : roots) all = box_union(all, nodes[r].box);
    const bool by_x = all.max_x - all.min_x >= all.max_y - all.min_y;
    auto centre = [&](uint32_t r) {
        const EdgeBox& b = nodes[r].box;
        return by_x ? b.min_x + b.max_x : b.min_y + b.max_y;
    };
    const size_t mid = roots.size() / 2;
    std::nth_element(roots.begin(), roots.begin() + ptrdiff_t(mid), roots.end(),
                     [&](uint32_t p, uint32_t q) { return centre(p) < centre(q); });
    const uint32_t l = join_rings(nodes, roots.first(mid));
    const uint32_t r = join_rings(nodes, roots.subspan(mid));
    Node node;
    node.left = l;
    node.right = r;
    node.box = box_union(nodes[l].box, nodes[r].box);
    nodes.push_back(node);
    return uint32_t(nodes.size() - 1);
}

// A lower bound on the squared distance between anything under `x` and anything under `y`: the
// gap between their boxes, and where both are runs of one ring and the boxes leave it below
// `best2`, the distance between their chords less both radii.
double bound2(const Node& x, const Node& y, double best2) {
    const double gx = std::max(y.box.min_x - x.box.max_x, x.box.min_x - y.box.max_x);
    const double gy = std::max(y.box.min_y - x.box.max_y, x.box.min_y - y.box.max_y);
    const double box2 = (gx > 0.0 ? gx * gx : 0.0) + (gy > 0.0 ? gy * gy : 0.0);
    if (!(box2 < best2) || !std::isfinite(x.radius) || !std::isfinite(y.radius)) return box2;
    Closest chords;
    closest_of_segments(chords, x.a, x.b, y.a, y.b);
    const double d = std::sqrt(chords.d2) - x.radius - y.radius;
    return d > 0.0 ? std::max(box2, d * d) : box2;
}

double extent(const EdgeBox& b) { return std::max(b.max_x - b.min_x, b.max_y - b.min_y); }

}  // namespace

void OutlineSet::start_shape() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    starts_.push_back(uint32_t(rings_.size()));
    boxes_.push_back({inf, inf, -inf, -inf});
    edges_.push_back(0);
}

void OutlineSet::add_ring(const geo::PolygonF64& ring) {
    Ring r;
    r.poly = &ring;
    r.box = geo::bounds(ring.vertices());
    boxes_.back() = box_union(boxes_.back(), r.box);
    if (ring.size() >= 2) edges_.back() += ring.size();
    rings_.push_back(std::move(r));
}

std::span<const OutlineSet::Ring> OutlineSet::rings_of(size_t shape) const noexcept {
    const size_t from = starts_[shape];
    const size_t to = shape + 1 < starts_.size() ? starts_[shape + 1] : rings_.size();
    return {rings_.data() + from, to - from};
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

void OutlineSet::rings(size_t shape, std::vector<const geo::PolygonF64*>& out) const {
    for (const Ring& r : rings_of(shape)) out.push_back(r.poly);
}

bool OutlineSet::contains(size_t shape, Vector2 p) const {
    for (const Ring& r : rings_of(shape)) {
        const auto& v = r.poly->vertices();
        if (v.size() < 3 || !geo::boxes_meet(r.box, {p.x, p.y, p.x, p.y})) continue;
        if (v.size() > kPreparedFrom) {
            if (!r.prepared) r.prepared = std::make_unique<geo::pip::PreparedPolygon>(*r.poly);
            if (r.prepared->contains(p, 1e-6)) return true;
        } else if (geo::pip::point_in_polygon(p, std::span<const Vector2>(v))) {
            return true;
        }
    }
    return false;
}

void OutlineSet::edges_near(size_t shape, const EdgeBox& box, std::vector<Edge>& out) const {
    for (const Ring& r : rings_of(shape)) {
        const auto& v = r.poly->vertices();
        const size_t n = v.size();
        if (n < 2 || !geo::boxes_meet(r.box, box)) continue;
        for (size_t i = 0; i < n; ++i) {
            const Vector2 a = v[i], b = v[(i + 1) % n];
            if (geo::boxes_meet(edge_box(a, b), box)) out.push_back({a, b});
        }
    }
}

OutlineSet::Edge OutlineSet::edge_of(uint32_t ring, uint32_t k) const {
    const auto& v = rings_[ring].poly->vertices();
    return {v[k % v.size()], v[(size_t(k) + 1) % v.size()]};
}

const std::vector<Node>& OutlineSet::tree(size_t shape) const {
    if (trees_.size() < boxes_.size()) trees_.resize(boxes_.size());
    std::unique_ptr<std::vector<Node>>& t = trees_[shape];
    if (t) return *t;
    t = std::make_unique<std::vector<Node>>();
    std::vector<uint32_t> roots;
    const size_t from = starts_[shape];
    for (const Ring& r : rings_of(shape)) {
        const auto& v = r.poly->vertices();
        if (v.size() < 2) continue;
        const uint32_t ring = uint32_t(from + size_t(&r - rings_of(shape).data()));
        roots.push_back(build_run(*t, ring, std::span<const Vector2>(v), 0, uint32_t(v.size())));
    }
    if (roots.size() > 1) join_rings(*t, roots);
    return *t;
}

std::optional<OutlineProximity> outline_proximity(const OutlineSet& a, size_t i, const OutlineSet& b, size_t j,
                                                  double limit, bool may_overlap, ProximityScratch& scratch) {
    const double reach0 = std::max(limit, kTouching);
    if (!(reach0 >= kTouching) || scratch.exhausted()) return std::nullopt;
    ++scratch.steps;
    auto touching = [&] {
        const Vector2 f = a.first_vertex(i);
        return OutlineProximity{true, 0.0, f, f};
    };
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

    Closest best;
    best.d2 = reach0 * reach0;
    const double touch2 = kTouching * kTouching;
    // Measures two edges, unless they lie apart by the best so far along an axis; true once the
    // outlines touch.
    auto measure = [&](const OutlineSet::Edge& x, const EdgeBox& bx, const OutlineSet::Edge& y) {
        const EdgeBox by = edge_box(y.a, y.b);
        const double gx = std::max(by.min_x - bx.max_x, bx.min_x - by.max_x);
        const double gy = std::max(by.min_y - bx.max_y, bx.min_y - by.max_y);
        if ((gx > 0.0 && gx * gx >= best.d2) || (gy > 0.0 && gy * gy >= best.d2)) return false;
        closest_of_segments(best, x.a, x.b, y.a, y.b);
        return best.d2 < touch2;
    };

    if (a.edge_count(i) * b.edge_count(j) <= kMostPlainPairs) {
        std::vector<OutlineSet::Edge>& ea = scratch.near_a;
        std::vector<OutlineSet::Edge>& eb = scratch.near_b;
        ea.clear();
        eb.clear();
        a.edges_near(i, geo::grown(b.box(j), reach0), ea);
        b.edges_near(j, geo::grown(a.box(i), reach0), eb);
        scratch.steps += ea.size() * eb.size();
        for (const OutlineSet::Edge& x : ea) {
            const EdgeBox bx = edge_box(x.a, x.b);
            for (const OutlineSet::Edge& y : eb)
                if (measure(x, bx, y)) return touching();
        }
    } else {
        // Both trees walked together, nearest pairs of nodes first, leaving every pair whose
        // bound is no closer than the best pair so far: the search narrows as pairs are found.
        const std::vector<Node>& ta = a.tree(i);
        const std::vector<Node>& tb = b.tree(j);
        if (ta.empty() || tb.empty()) return nested() ? std::optional(touching()) : std::nullopt;
        auto& stack = scratch.stack;
        auto& children = scratch.children;
        stack.clear();
        const uint32_t ra = uint32_t(ta.size() - 1), rb = uint32_t(tb.size() - 1);
        const double root2 = bound2(ta[ra], tb[rb], best.d2);
        if (root2 < best.d2) stack.push_back({ra, rb, root2});
        OutlineSet::Edge leaf_edges[kLeafEdges];
        EdgeBox leaf_boxes[kLeafEdges];
        while (!stack.empty()) {
            const ProximityScratch::Pair p = stack.back();
            stack.pop_back();
            if (!(p.bound2 < best.d2)) continue;
            if (++scratch.steps > scratch.most) return std::nullopt;
            const Node& x = ta[p.a];
            const Node& y = tb[p.b];
            const bool x_leaf = x.left == UINT32_MAX, y_leaf = y.left == UINT32_MAX;
            if (x_leaf && y_leaf) {
                for (uint32_t k = 0; k < x.count; ++k) {
                    leaf_edges[k] = a.edge_of(x.ring, x.first + k);
                    leaf_boxes[k] = edge_box(leaf_edges[k].a, leaf_edges[k].b);
                }
                scratch.steps += uint64_t(x.count) * y.count;
                for (uint32_t m = 0; m < y.count; ++m) {
                    const OutlineSet::Edge e = b.edge_of(y.ring, y.first + m);
                    for (uint32_t k = 0; k < x.count; ++k)
                        if (measure(leaf_edges[k], leaf_boxes[k], e)) return touching();
                }
                continue;
            }
            children.clear();
            if (!x_leaf && (y_leaf || extent(x.box) >= extent(y.box))) {
                for (uint32_t c : {x.left, x.right}) children.push_back({c, p.b, bound2(ta[c], y, best.d2)});
            } else {
                for (uint32_t c : {y.left, y.right}) children.push_back({p.a, c, bound2(x, tb[c], best.d2)});
            }
            // The nearer pair goes on top of the stack, to be looked at first.
            if (children[0].bound2 < children[1].bound2) std::swap(children[0], children[1]);
            for (const ProximityScratch::Pair& c : children)
                if (c.bound2 < best.d2) stack.push_back(c);
        }
    }
    if (best.d2 < touch2) return touching();
    if (nested()) return touching();
    if (!(best.d2 < limit * limit)) return std::nullopt;
    return OutlineProximity{false, std::sqrt(best.d2), best.on_a, best.on_b};
}

}  // namespace zor_core::drc::checks
