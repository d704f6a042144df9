#include "zor_core/drc/checks/enclosure.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "drc/checks/box_index.hpp"
#include "geo/boolean_snap.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/clip.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::enclosure {

using geo::PolygonF64;
using geo::Vector2;

// What the check measures. A point of the inner layer is enclosed when it lies in the outer layer
// and the outer layer, shrunk by the threshold with mitred corners, still holds it. The shrink of
// one merged region of the outer layer takes from its material:
// - a strip along each edge (outer ring or hole alike): the points whose foot on the edge's line
//   falls on the edge and that lie less than the threshold inside it;
// - at each concave corner the kite between the corner and the point where the two edges' shifted
//   lines meet (the mitre; a corner sharper than the offset engine's mitre limit is squared off at
//   that limit).
// Every piece lies within reach of the edge or corner it belongs to, so a finding depends only on
// the outer shapes within reach of the inner shape, and an island in a hole of another region is
// shrunk by its own outline alone. On rectilinear outlines the strips and kites are the points
// whose square of half-side threshold leaves the layer, and the check of a rectangle among
// rectangles needs nothing but rectangle arithmetic.

namespace {

struct Box64 {
    int64_t x0, y0, x1, y1;
    bool has_area() const { return x0 < x1 && y0 < y1; }
    Box64 grown(int64_t d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
    geo::EdgeBox edge_box() const { return {double(x0), double(y0), double(x1), double(y1)}; }
};

Box64 box_of(const geo::AABB& b) { return {b.min.x, b.min.y, b.max.x, b.max.y}; }

Box64 meet(const Box64& a, const Box64& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Whether the interiors share area.
bool overlaps(const Box64& a, const Box64& b) { return meet(a, b).has_area(); }

// The pieces less the rectangle: each piece it overlaps becomes what is left of it below, above,
// left and right of it.
void subtract(std::vector<Box64>& pieces, const Box64& r) {
    const size_t n = pieces.size();
    for (size_t i = 0; i < n; ++i) {
        const Box64 p = pieces[i];
        if (!overlaps(p, r)) continue;
        pieces[i] = {0, 0, 0, 0};
        const int64_t y0 = std::max(p.y0, r.y0), y1 = std::min(p.y1, r.y1);
        for (const Box64& q : {Box64{p.x0, p.y0, p.x1, r.y0}, Box64{p.x0, r.y1, p.x1, p.y1},
                               Box64{p.x0, y0, r.x0, y1}, Box64{r.x1, y0, p.x1, y1}})
            if (q.has_area()) pieces.push_back(q);
    }
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const Box64& b) { return !b.has_area(); }),
                 pieces.end());
}

geo::Polygon box_polygon(const Box64& b) {
    // The box of an inner shape grown by a threshold of up to 2^32 can leave the 32-bit range; such
    // pieces are clamped, and only their part inside the inner shape is ever drawn.
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return geo::Polygon({{c(b.x0), c(b.y0)}, {c(b.x1), c(b.y0)}, {c(b.x1), c(b.y1)}, {c(b.x0), c(b.y1)}});
}

double perimeter(const PolygonF64& p) {
    double s = 0.0;
    const auto& v = p.vertices();
    for (size_t i = 0; i < v.size(); ++i) s += (v[(i + 1) % v.size()] - v[i]).length();
    return s;
}

// A convex polygon cut by the half-plane (p - o)·n <= 0.
std::vector<Vector2> cut(const std::vector<Vector2>& poly, Vector2 o, Vector2 n) {
    std::vector<Vector2> out;
    const size_t k = poly.size();
    for (size_t i = 0; i < k; ++i) {
        const Vector2 p = poly[i], q = poly[(i + 1) % k];
        const double sp = (p - o).dot(n), sq = (q - o).dot(n);
        if (sp <= 0.0) out.push_back(p);
        if ((sp < 0.0 && sq > 0.0) || (sp > 0.0 && sq < 0.0)) out.push_back(p + (sp / (sp - sq)) * (q - p));
    }
    return out;
}

// The outer layer's merged regions as the pieces their shrink takes away, indexed for the windows
// of the inner shapes that need them.
class OuterShrink {
public:
    OuterShrink(const std::vector<geo::Polygon>& regions, double d) : d_(d) {
        for (const geo::Polygon& region : regions) {
            if (region.size() < 3) continue;
            std::vector<Vector2> ring;
            ring.reserve(region.size());
            for (const geo::Vertex v : region.vertices()) ring.push_back(Vector2::from(v));
            std::vector<std::vector<Vector2>> rings;
            if (auto split = geo::keyhole::split_keyhole_f64(ring)) {
                rings.push_back(std::move(split->first));
                for (auto& h : split->second) rings.push_back(std::move(h));
            } else {
                rings.push_back(std::move(ring));
            }
            // A region no wider than twice the threshold across its box holds no point that far
            // inside: its shrink is empty, and it encloses nothing. Left out, it costs nothing, where
            // the strips of a threshold far beyond its size would cross one another everywhere.
            const geo::EdgeBox outline = geo::bounds(rings.front());
            if (d_ > 0.0 && std::min(outline.max_x - outline.min_x, outline.max_y - outline.min_y) <= 2.0 * d_) continue;
            // Material on the left of every edge: the outer ring counter-clockwise, holes clockwise.
            for (size_t k = 0; k < rings.size(); ++k) {
                PolygonF64 r(std::move(rings[k]));
                const bool ccw = r.signed_area() >= 0.0;
                if (ccw != (k == 0)) r = PolygonF64(std::vector<Vector2>(r.vertices().rbegin(), r.vertices().rend()));
                add_ring(r.vertices());
                rings_.push_back(std::move(r));
                ring_region_.push_back(region_count_);
                ring_boxes_.push_back(geo::bounds(rings_.back().vertices()));
            }
            ++region_count_;
        }
        const double cell = std::max(1.0, d_);
        edge_index_ = BoxIndex(edge_boxes_, cell);
        piece_index_ = BoxIndex(piece_boxes_, cell);
        ring_index_ = BoxIndex(ring_boxes_, cell);
    }

    // The edges, pieces and vertices the residues have looked at.
    uint64_t work() const noexcept { return work_; }
    // Edges of the outer layer's rings.
    uint64_t edges() const noexcept { return edges_.size(); }

    // The residue of one inner region (rings of one keyhole polygon, or any ring set) against the
    // outer layer: its rings, outer rings counter-clockwise, holes after their outer ring.
    std::vector<PolygonF64> residue(const std::vector<PolygonF64>& inner, const geo::EdgeBox& inner_box) const {
        // Every piece that can reach the inner region lies in its box grown by the threshold (the
        // strips) or is found by its own box (the kites).
        const geo::EdgeBox window = geo::grown(inner_box, 1.0);
        std::vector<uint32_t> found;
        std::vector<PolygonF64> taken;
        if (d_ > 0.0) {
            edge_index_.query(geo::grown(inner_box, d_), found);
            work_ += found.size();
            for (uint32_t k : found)
                if (PolygonF64 q = strip(k); !apart(q, inner_box)) taken.push_back(std::move(q));
            piece_index_.query(window, found);
            work_ += found.size();
            for (uint32_t k : found)
                if (!apart(pieces_[k], inner_box)) taken.push_back(pieces_[k]);
            if (taken.size() > kManyPieces) return shrunk_by_engine(inner, inner_box);
            // Only their parts near the inner region matter: a strip as long as a threshold that
            // reaches across the layer, handed whole to the engine, crosses its neighbours all along.
            for (PolygonF64& q : taken)
                if (!within(geo::bounds(q.vertices()), window))
                    q = PolygonF64(geo::clip_ring_to_box(q.vertices(), window));
            taken.erase(std::remove_if(taken.begin(), taken.end(), [](const PolygonF64& q) { return q.size() < 3; }),
                        taken.end());
        }
        // Where no outer edge comes near the inner region, all of it lies in the outer layer or all
        // of it outside: one point tells, and the region loses only what the pieces take.
        edge_index_.query(window, found);
        if (found.empty()) {
            if (!inside_outer({0.5 * (window.min_x + window.max_x), window.min_y})) return inner;
            if (taken.empty()) return {};
            geo::boolean_snap::CrossingLimit limit(kMostPieceCrossings);
            auto left = errors::or_panic(geo::boolean_f64::intersection_f64(inner, taken)).polygons;
            if (limit.exceeded()) return shrunk_by_engine(inner, inner_box);
            return left;
        }
        // Otherwise the outer layer within the window, less the pieces, is what encloses.
        std::vector<PolygonF64> kept;
        ring_index_.query(window, found);
        for (uint32_t k : found) {
            const geo::EdgeBox& rb = ring_boxes_[k];
            const bool within = rb.min_x >= window.min_x && rb.max_x <= window.max_x && rb.min_y >= window.min_y &&
                                rb.max_y <= window.max_y;
            if (within) {
                kept.push_back(rings_[k]);
            } else if (auto part = geo::clip_ring_to_box(rings_[k].vertices(), window); part.size() >= 3) {
                kept.emplace_back(std::move(part));
            }
            work_ += rings_[k].size();
        }
        if (kept.empty()) return inner;
        if (!taken.empty()) {
            geo::boolean_snap::CrossingLimit limit(kMostPieceCrossings);
            kept = errors::or_panic(geo::boolean_f64::difference_f64(kept, taken)).polygons;
            if (limit.exceeded()) return shrunk_by_engine(inner, inner_box);
        }
        if (kept.empty()) return inner;
        return errors::or_panic(geo::boolean_f64::difference_f64(inner, kept)).polygons;
    }

private:
    // Thousands of strips meet one inner region when the threshold reaches across a finely drawn
    // outline (a disc of thousands of edges under a threshold near its radius), and the strips of
    // neighbouring edges cross each other all along: such a window is shrunk by the offset engine,
    // region by region (each outer ring less its own holes, grown), which draws the same mitred
    // outline and whose work a bounded run limits.
    static constexpr size_t kManyPieces = 4096;
    // Fewer strips cross one another everywhere as well where the threshold reaches past the
    // centre of a finely drawn round part of the outline (a bump of 3,000 edges under twice its
    // radius: every strip crosses every other there, ten million crossings and gigabytes in the
    // union). Past this many crossings the union stops, and the window goes to the offset engine,
    // which draws only the shrunk outline.
    static constexpr uint64_t kMostPieceCrossings = uint64_t(1) << 20;

    std::vector<PolygonF64> shrunk_by_engine(const std::vector<PolygonF64>& inner, const geo::EdgeBox& inner_box) const {
        // Wide enough that the window's own edges, shrunk, stay away from the inner region and
        // every mitre that reaches it is drawn.
        const double reach = d_ / std::sin(0.5 * geo::offset::kMiterLimitAngle) + d_ + 2.0;
        const geo::EdgeBox wanted = geo::grown(inner_box, reach);
        if (!engine_ || !within(wanted, engine_->window)) engine_ = shrink_by_engine(wanted, reach);
        // Only the shrink near the inner region takes from it.
        const geo::EdgeBox near = geo::grown(inner_box, 1.0);
        std::vector<PolygonF64> eroded;
        for (const PolygonF64& q : engine_->eroded) {
            work_ += q.size();
            if (!geo::boxes_meet(geo::bounds(q.vertices()), near)) continue;
            if (std::vector<Vector2> part = geo::clip_ring_to_box(q.vertices(), near); part.size() >= 3)
                eroded.emplace_back(std::move(part));
        }
        if (eroded.empty()) return inner;
        return errors::or_panic(geo::boolean_f64::difference_f64(inner, eroded)).polygons;
    }

    static bool within(const geo::EdgeBox& a, const geo::EdgeBox& b) {
        return a.min_x >= b.min_x && a.min_y >= b.min_y && a.max_x <= b.max_x && a.max_y <= b.max_y;
    }

    // The outer layer within a window shrunk by the engine, region by region (each outer ring less
    // its own holes, grown). Where the window takes in most of the rings it meets (a threshold near
    // the size of a finely drawn outline), it takes them whole, so that the shrink serves every
    // inner region among them: drawn again for each, the same rings made the check quadratic.
    struct EngineShrink {
        geo::EdgeBox window;
        std::vector<PolygonF64> eroded;
    };
    EngineShrink shrink_by_engine(geo::EdgeBox window, double reach) const {
        std::vector<uint32_t> found;
        ring_index_.query(window, found);
        if (!found.empty()) {
            geo::EdgeBox rings = ring_boxes_[found.front()];
            for (uint32_t k : found) rings = geo::joined(rings, ring_boxes_[k]);
            auto area = [](const geo::EdgeBox& b) {
                return std::max(0.0, b.max_x - b.min_x) * std::max(0.0, b.max_y - b.min_y);
            };
            const geo::EdgeBox common{std::max(window.min_x, rings.min_x), std::max(window.min_y, rings.min_y),
                                      std::min(window.max_x, rings.max_x), std::min(window.max_y, rings.max_y)};
            if (2.0 * area(common) >= area(rings)) {
                window = geo::grown(rings, reach);
                ring_index_.query(window, found);
            }
        }
        std::sort(found.begin(), found.end());
        const auto join = geo::offset::OutlineJoin::miter();
        EngineShrink out{window, {}};
        for (size_t a = 0; a < found.size();) {
            size_t b = a;
            std::vector<PolygonF64> shrunk, grown_holes;
            for (; b < found.size() && ring_region_[found[b]] == ring_region_[found[a]]; ++b) {
                const PolygonF64& ring = rings_[found[b]];
                work_ += ring.size();
                std::vector<Vector2> part = within(ring_boxes_[found[b]], window)
                                                ? ring.vertices()
                                                : geo::clip_ring_to_box(ring.vertices(), window);
                if (part.size() < 3) continue;
                const bool hole = PolygonF64(part).signed_area() < 0.0;
                if (hole) std::reverse(part.begin(), part.end());
                for (PolygonF64& q : geo::offset::stroke_contour(std::move(part), join, hole ? d_ : -d_))
                    (hole ? grown_holes : shrunk).push_back(std::move(q));
            }
            a = b;
            if (shrunk.empty()) continue;
            if (!grown_holes.empty())
                shrunk = errors::or_panic(geo::boolean_f64::difference_f64(shrunk, grown_holes)).polygons;
            for (PolygonF64& q : shrunk) out.eroded.push_back(std::move(q));
        }
        return out;
    }

    struct Edge {
        Vector2 a, b;
        uint32_t ring;  // index into rings_
    };

    // Whether a convex piece lies clearly apart from a box: separated along an axis or along one of
    // the piece's edge normals by more than rounding could close. Pieces that only touch the box
    // pass as well, whatever the rounding: they take no area from it.
    static bool apart(const PolygonF64& piece, const geo::EdgeBox& b) {
        const auto& v = piece.vertices();
        const geo::EdgeBox pb = geo::bounds(v);
        const double scale = std::max({std::fabs(b.min_x), std::fabs(b.max_x), std::fabs(b.min_y), std::fabs(b.max_y),
                                       std::fabs(pb.min_x), std::fabs(pb.max_x), std::fabs(pb.min_y),
                                       std::fabs(pb.max_y), 1.0});
        const double eps = 1e-9 * scale;
        if (pb.max_x <= b.min_x + eps || pb.min_x >= b.max_x - eps || pb.max_y <= b.min_y + eps ||
            pb.min_y >= b.max_y - eps)
            return true;
        const Vector2 corners[4] = {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
        const double orientation = piece.signed_area() >= 0.0 ? 1.0 : -1.0;
        for (size_t i = 0; i < v.size(); ++i) {
            const Vector2 e = v[(i + 1) % v.size()] - v[i];
            const double len = e.length();
            if (!(len > 0.0)) continue;
            // Every corner of the box on the outer side of this edge: apart.
            bool all_out = true;
            for (const Vector2& c : corners) all_out = all_out && orientation * e.cross(c - v[i]) <= eps * len;
            if (all_out) return true;
        }
        return false;
    }

    // Whether a point that no outer edge passes near lies in the outer layer: the winding of the
    // edges a ray from it to the right crosses, up to the end of the rings round it (so that a
    // ring of a million edges is not walked for every inner shape).
    bool inside_outer(Vector2 p) const {
        std::vector<uint32_t> round;
        ring_index_.query({p.x, p.y, p.x, p.y}, round);
        double reach = p.x;
        for (uint32_t k : round) reach = std::max(reach, ring_boxes_[k].max_x);
        if (!(reach > p.x)) return false;
        std::vector<uint32_t> found;
        edge_index_.query({p.x, p.y, reach, p.y}, found);
        int winding = 0;
        for (uint32_t k : found) {
            // Only the rings round the point: the ray stops inside the others.
            if (!std::binary_search(round.begin(), round.end(), edges_[k].ring)) continue;
            const Vector2 a = edges_[k].a, b = edges_[k].b;
            if (a.y <= p.y && b.y > p.y && (b - a).cross(p - a) > 0.0) ++winding;
            if (b.y <= p.y && a.y > p.y && (b - a).cross(p - a) < 0.0) --winding;
        }
        return winding != 0;
    }

    void add_ring(const std::vector<Vector2>& v) {
        const size_t n = v.size();
        for (size_t i = 0; i < n; ++i) {
            const Vector2 a = v[i], b = v[(i + 1) % n];
            if (a.x == b.x && a.y == b.y) continue;
            edges_.push_back({a, b, uint32_t(rings_.size())});
            edge_boxes_.push_back({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
        }
        if (!(d_ > 0.0)) return;
        // Kites at the concave corners: the previous and next distinct vertices around each one.
        for (size_t i = 0; i < n; ++i) {
            const Vector2 v0 = v[i];
            size_t p = (i + n - 1) % n, q = (i + 1) % n;
            while (p != i && v[p].x == v0.x && v[p].y == v0.y) p = (p + n - 1) % n;
            while (q != i && v[q].x == v0.x && v[q].y == v0.y) q = (q + 1) % n;
            if (p == i || q == i) continue;
            const Vector2 e1 = v0 - v[p], e2 = v[q] - v0;
            if (!(e1.cross(e2) < 0.0)) continue;
            if (auto k = kite(v0, e1, e2)) {
                piece_boxes_.push_back(geo::bounds(k->vertices()));
                pieces_.push_back(std::move(*k));
            }
        }
    }

    // The part a concave corner loses beyond the two strips: from the corner out to the mitre.
    std::optional<PolygonF64> kite(Vector2 v, Vector2 e1, Vector2 e2) const {
        const double l1 = e1.length(), l2 = e2.length();
        if (!(l1 > 0.0) || !(l2 > 0.0)) return std::nullopt;
        const Vector2 u1 = (1.0 / l1) * e1, u2 = (1.0 / l2) * e2;
        const Vector2 n1{-u1.y, u1.x}, n2{-u2.y, u2.x};
        const Vector2 p1 = v + d_ * n1, p2 = v + d_ * n2;
        // The shifted lines p1 + t u1 and p2 + s u2 meet at the mitre.
        const double den = u1.cross(u2);
        if (den == 0.0) return std::nullopt;
        const double t = (p2 - p1).cross(u2) / den;
        const Vector2 m = p1 + t * u1;
        std::vector<Vector2> ring{v, p2, m, p1};
        // Squared off where the engine's mitre limit would cut a sharper corner.
        const double limit = d_ / std::sin(0.5 * geo::offset::kMiterLimitAngle);
        const Vector2 towards = m - v;
        const double reach = towards.length();
        if (!(reach <= limit)) {
            const Vector2 b = (1.0 / reach) * towards;
            ring = cut(ring, v + limit * b, b);
        }
        if (ring.size() < 3) return std::nullopt;
        return PolygonF64(std::move(ring));
    }

    PolygonF64 strip(uint32_t k) const {
        const Edge& e = edges_[k];
        const Vector2 d = e.b - e.a;
        const Vector2 n = (d_ / d.length()) * Vector2{-d.y, d.x};
        return PolygonF64({e.a, e.b, e.b + n, e.a + n});
    }

    double d_;
    std::vector<Edge> edges_;
    std::vector<geo::EdgeBox> edge_boxes_;
    BoxIndex edge_index_;
    std::vector<PolygonF64> pieces_;
    std::vector<geo::EdgeBox> piece_boxes_;
    BoxIndex piece_index_;
    std::vector<PolygonF64> rings_;
    std::vector<uint32_t> ring_region_;
    uint32_t region_count_ = 0;
    std::vector<geo::EdgeBox> ring_boxes_;
    BoxIndex ring_index_;
    mutable std::optional<EngineShrink> engine_;
    // Edges, pieces and vertices looked at so far: a threshold reaching across an outline of a
    // million edges from each of thousands of inner shapes is refused by it.
    mutable uint64_t work_ = 0;
};

struct Finding {
    PolygonF64 ring;
    double area;
};

// The steps a bounded check may take beyond its base for each edge of the outer outline.
constexpr uint64_t kStepsPerEdge = 64;

// The rings of a residue as findings: each outer ring with its area less the holes after it.
// Pieces thinner than the float engine's grid steps are what its rounding leaves along a boundary
// the residue only touches, and are dropped.
void collect(std::vector<PolygonF64> rings, double sliver, std::vector<Finding>& out) {
    std::vector<std::pair<size_t, double>> found;  // ring, net area
    std::vector<double> around;                    // the perimeter of each finding, holes included
    for (size_t i = 0; i < rings.size(); ++i) {
        const double a = rings[i].signed_area();
        if (a >= 0.0 || found.empty()) {
            found.emplace_back(i, std::fabs(a));
            around.push_back(perimeter(rings[i]));
        } else {
            found.back().second = std::max(0.0, found.back().second - std::fabs(a));
            around.back() += perimeter(rings[i]);
        }
    }
    for (size_t k = 0; k < found.size(); ++k) {
        const auto [i, area] = found[k];
        if (!(2.0 * area > sliver * around[k])) continue;
        out.push_back({std::move(rings[i]), area});
    }
}

}  // namespace

std::vector<Violation> check_min_enclosure(shared::LayerSelection& sel, const Technology& tech,
                                           shared::LayerId outer, shared::LayerId inner,
                                           const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_enclosure_bounded(sel, tech, outer, inner, rule, threshold, UINT64_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_enclosure_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId outer, shared::LayerId inner,
    const shared::DRCRule& rule, uint32_t threshold, uint64_t most_steps) {
    std::vector<Violation> out;
    const std::vector<geo::Shape> inner_shapes = sel.shapes(inner.layer);
    if (inner_shapes.empty()) return out;
    const std::vector<geo::Shape> outer_shapes = sel.shapes(outer.layer);
    const int64_t d = threshold;

    // Inner shapes whose boxes touch are merged first: a via drawn as two rectangles is one via.
    std::vector<geo::EdgeBox> inner_boxes;
    inner_boxes.reserve(inner_shapes.size());
    for (const geo::Shape& s : inner_shapes) inner_boxes.push_back(box_of(s.aabb()).edge_box());
    std::vector<uint32_t> parent(inner_shapes.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    {
        const BoxIndex index(inner_boxes, 1.0);
        std::vector<uint32_t> near;
        for (uint32_t i = 0; i < inner_boxes.size(); ++i) {
            index.query(inner_boxes[i], near, int64_t(i));
            for (uint32_t j : near) parent[find(j)] = find(i);
        }
    }

    std::vector<geo::EdgeBox> outer_boxes;
    outer_boxes.reserve(outer_shapes.size());
    for (const geo::Shape& s : outer_shapes) outer_boxes.push_back(box_of(s.aabb()).edge_box());
    const BoxIndex outer_index(outer_boxes, std::max(1.0, double(d)));
    std::optional<OuterShrink> shrink;
    auto general = [&]() -> const OuterShrink& {
        if (!shrink) shrink.emplace(sel.regions(outer.layer), double(d));
        return *shrink;
    };

    std::vector<Finding> findings;
    std::vector<uint32_t> near;
    std::vector<Box64> pieces;

    // Among rectangles: the points of the inner region whose square of half-side d meets a part of
    // the region's box, grown by d, that no outer rectangle covers. False when an outer shape near it
    // is not a rectangle. `region` absent: the inner region is the box itself.
    auto among_rectangles = [&](const Box64& box, const geo::Polygon* region) -> bool {
        const Box64 grown = box.grown(d);
        outer_index.query(grown.edge_box(), near);
        pieces.assign(1, grown);
        for (uint32_t k : near) {
            // A polygon of four corners drawn square (a rectangle as a file stores it) is one too.
            std::optional<Box64> r;
            if (const geo::Rectangle* rect = outer_shapes[k].as_rectangle())
                r = box_of(rect->aabb);
            else if (const geo::Polygon* p = outer_shapes[k].as_polygon())
                if (auto b = geo::rectangle_of_ring(p->vertices())) r = box_of(*b);
            if (!r) {
                if (overlaps(box_of(outer_shapes[k].aabb()), grown)) return false;
                continue;
            }
            subtract(pieces, *r);
            if (pieces.empty()) return true;
        }
        std::vector<geo::Polygon> residue;
        for (const Box64& u : pieces)
            if (const Box64 r = meet(box, u.grown(d)); r.has_area()) residue.push_back(box_polygon(r));
        if (region)
            residue = errors::or_panic(geo::boolean::intersection({*region}, residue)).polygons;
        else if (residue.size() > 1)
            residue = shared::unite(residue);
        for (const geo::Polygon& p : residue)
            findings.push_back({PolygonF64::from_polygon(p), std::fabs(double(geo::doubled_signed_area(p.vertices())) * 0.5)});
        return true;
    };

    auto polygon = [&](const geo::Polygon& region) {
        const PolygonF64 f = PolygonF64::from_polygon(region);
        const geo::EdgeBox box = box_of(region.aabb()).edge_box();
        const double step = geo::boolean_f64::grid_step(geo::grown(box, 1.0));
        collect(general().residue({f}, box), 16.0 * step, findings);
    };

    std::vector<std::vector<uint32_t>> clusters(inner_shapes.size());
    for (uint32_t i = 0; i < inner_shapes.size(); ++i) clusters[find(i)].push_back(i);
    for (uint32_t i = 0; i < inner_shapes.size(); ++i) {
        const std::vector<uint32_t>& members = clusters[i];
        if (members.empty()) continue;
        if (members.size() == 1) {
            if (const geo::Rectangle* r = inner_shapes[members[0]].as_rectangle(); r && among_rectangles(box_of(r->aabb), nullptr))
                continue;
        }
        std::vector<geo::Polygon> polys;
        for (uint32_t m : members)
            if (auto ps = inner_shapes[m].to_polygons())
                for (geo::Polygon& p : *ps)
                    if (p.size() >= 3) polys.emplace_back(shared::ccw_ring(p.vertices()));
        if (polys.empty()) continue;
        if (members.size() > 1 || polys.size() > 1) polys = shared::unite(polys);
        for (const geo::Polygon& region : polys) {
            const auto rect = geo::rectangle_of_ring(region.vertices());
            if (among_rectangles(box_of(rect ? *rect : region.aabb()), rect ? nullptr : &region)) continue;
            polygon(region);
            if (shrink && most_steps != UINT64_MAX) {
                // Work growing with the outer outline is never refused; work growing with it times
                // the inner shapes that reach across it is.
                const uint64_t edges = shrink->edges(), room = UINT64_MAX - most_steps;
                const uint64_t allowed = edges >= room / kStepsPerEdge ? UINT64_MAX : most_steps + kStepsPerEdge * edges;
                if (shrink->work() > allowed)
                    return unexpected(drc::error::DrcError(
                        drc::error::TooManyDistances{sel.cell().name, outer, rule.name, threshold, most_steps}));
            }
        }
    }

    const std::string inner_label = tech.layer_label(inner), outer_label = tech.layer_label(outer);
    for (Finding& f : findings) {
        std::string msg = "inner layer " + inner_label + " not enclosed by " + std::to_string(threshold) +
                          " DBU on outer layer " + outer_label + " (residual area " + text::fmt_fixed(f.area, 0) +
                          " DBU²)";
        out.push_back(shared::make_violation(sel.cell(), outer, inner, rule, f.area, double(threshold),
                                             shared::ViolationGeometry::area(std::move(f.ring)), threshold,
                                             std::move(msg)));
    }
    return out;
}

std::vector<Violation> check_min_enclosure(const shared::Cell& cell, const Technology& tech, shared::LayerId outer,
                                           shared::LayerId inner, const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_enclosure(sel, tech, outer, inner, rule, threshold);
}

}  // namespace zor_core::drc::checks::enclosure
