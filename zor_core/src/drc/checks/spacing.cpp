#include "zor_core/drc/checks/spacing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "drc/checks/box_index.hpp"
#include "drc/checks/outline_distance.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/hull.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/numeric.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::spacing {

using geo::Vector2;

namespace {

geo::EdgeBox box_of(const PolygonF64& p) {
    const geo::AABB& b = p.aabb();
    return {double(b.min.x), double(b.min.y), double(b.max.x), double(b.max.y)};
}

drc::error::DrcError too_many(shared::LayerSelection& sel, shared::LayerId layer, const shared::DRCRule& rule,
                              uint32_t threshold, edge_pair::TooManyRibbons e) {
    return drc::error::TooManyPairs{sel.cell().name, layer, rule.name, threshold, e.most, e.per_edge};
}

drc::error::DrcError too_many_distances(shared::LayerSelection& sel, shared::LayerId layer,
                                        const shared::DRCRule& rule, uint32_t threshold, uint64_t most) {
    return drc::error::TooManyDistances{sel.cell().name, layer, rule.name, threshold, most};
}

}  // namespace

namespace {

// The steps a bounded distance check may take: its base, and as many again per edge of the
// outlines it measures, so that work growing with the layer is never refused while work growing
// with its square is. A finding costs steps too: it holds memory until the check ends.
constexpr uint64_t kStepsPerEdge = 64;
constexpr uint64_t kStepsPerFinding = 64;

uint64_t allowed_steps(uint64_t base, const OutlineSet& a, const OutlineSet* b) {
    if (base == UINT64_MAX) return base;
    uint64_t edges = 0;
    for (size_t i = 0; i < a.size(); ++i) edges += a.edge_count(i);
    if (b)
        for (size_t j = 0; j < b->size(); ++j) edges += b->edge_count(j);
    const uint64_t room = UINT64_MAX - base;
    return edges >= room / kStepsPerEdge ? UINT64_MAX - 1 : base + edges * kStepsPerEdge;
}

// Whether two boxes lie at least `minimum` apart along x or along y (no closer pair inside).
bool boxes_apart(const geo::EdgeBox& a, const geo::EdgeBox& b, double minimum) {
    const double gx = std::max(b.min_x - a.max_x, a.min_x - b.max_x);
    const double gy = std::max(b.min_y - a.max_y, a.min_y - b.max_y);
    return minimum <= gx || minimum <= gy;
}


// The point of segment s0-s1 nearest to p.
Vector2 nearest_on(Vector2 p, Vector2 s0, Vector2 s1) {
    const Vector2 d = s1 - s0;
    const double dd = d.dot(d);
    if (!(dd > 0.0)) return s0;
    return s0 + std::clamp((p - s0).dot(d) / dd, 0.0, 1.0) * d;
}

// The spans of a horizontal line at height y inside the rings (non-zero winding), left to right.
void spans_at(const std::vector<const PolygonF64*>& rings, double y, std::vector<std::pair<double, int>>& cuts,
              std::vector<std::pair<double, double>>& out) {
    cuts.clear();
    out.clear();
    for (const PolygonF64* r : rings) {
        const auto& v = r->vertices();
        for (size_t e = 0; e < v.size(); ++e) {
            const Vector2 p = v[e], q = v[(e + 1) % v.size()];
            if (p.y <= y && y < q.y)
                cuts.emplace_back(p.x + (y - p.y) / (q.y - p.y) * (q.x - p.x), 1);
            else if (q.y <= y && y < p.y)
                cuts.emplace_back(p.x + (y - p.y) / (q.y - p.y) * (q.x - p.x), -1);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    int winding = 0;
    double start = 0.0;
    for (const auto& [x, w] : cuts) {
        const int before = winding;
        winding += w;
        if (before == 0 && winding != 0) start = x;
        if (before != 0 && winding == 0) {
            if (!out.empty() && out.back().second >= start)
                out.back().second = x;
            else
                out.emplace_back(start, x);
        }
    }
}

// Where two shapes that touch or overlap do so: inside their overlap where a horizontal line finds
// it at least a unit wide, else where their outlines cross or touch (on the overlap's boundary).
Vector2 contact_point(const OutlineSet& a, size_t i, const OutlineSet& b, size_t j, ProximityScratch& scratch) {
    thread_local std::vector<const PolygonF64*> ra, rb;
    ra.clear();
    rb.clear();
    a.rings(i, ra);
    b.rings(j, rb);
    // Two rectangles meet in a rectangle (or a segment, or a point): its centre.
    auto box_of_rectangle = [](const std::vector<const PolygonF64*>& rings) -> std::optional<geo::EdgeBox> {
        if (rings.size() != 1 || rings[0]->size() != 4) return std::nullopt;
        const auto& v = rings[0]->vertices();
        const bool h = v[0].y == v[1].y && v[1].x == v[2].x && v[2].y == v[3].y && v[3].x == v[0].x;
        const bool w = v[0].x == v[1].x && v[1].y == v[2].y && v[2].x == v[3].x && v[3].y == v[0].y;
        if (!h && !w) return std::nullopt;
        return geo::bounds(v);
    };
    if (auto ba = box_of_rectangle(ra))
        if (auto bb = box_of_rectangle(rb)) {
            const geo::EdgeBox m{std::max(ba->min_x, bb->min_x), std::max(ba->min_y, bb->min_y),
                                 std::min(ba->max_x, bb->max_x), std::min(ba->max_y, bb->max_y)};
            if (m.min_x <= m.max_x && m.min_y <= m.max_y) return {0.5 * (m.min_x + m.max_x), 0.5 * (m.min_y + m.max_y)};
        }
    // Otherwise a horizontal line across both: where the spans inside each overlap most widely, at
    // a few whole heights across the boxes' common band, the middle first.
    const geo::EdgeBox &ba = a.box(i), &bb = b.box(j);
    const double y0 = std::max(ba.min_y, bb.min_y), y1 = std::min(ba.max_y, bb.max_y);
    thread_local std::vector<std::pair<double, int>> cuts;
    thread_local std::vector<std::pair<double, double>> sa, sb;
    for (const double at : {0.5, 0.25, 0.75}) {
        const double y = std::round(y0 + at * (y1 - y0));
        if (!(y > y0 && y < y1)) continue;
        spans_at(ra, y, cuts, sa);
        spans_at(rb, y, cuts, sb);
        double widest = 0.0, x = 0.0;
        for (size_t p = 0, q = 0; p < sa.size() && q < sb.size();) {
            const double lo = std::max(sa[p].first, sb[q].first), hi = std::min(sa[p].second, sb[q].second);
            if (hi - lo > widest) {
                widest = hi - lo;
                x = 0.5 * (lo + hi);
            }
            (sa[p].second < sb[q].second ? p : q) += 1;
        }
        if (widest >= 1.0) return {std::round(x), y};
    }
    std::vector<OutlineSet::Edge>& ea = scratch.near_a;
    std::vector<OutlineSet::Edge>& eb = scratch.near_b;
    ea.clear();
    eb.clear();
    a.edges_near(i, geo::grown(b.box(j), 1.0), ea);
    b.edges_near(j, geo::grown(a.box(i), 1.0), eb);
    double best = std::numeric_limits<double>::infinity();
    Vector2 at = a.first_vertex(i);
    for (const OutlineSet::Edge& x : ea)
        for (const OutlineSet::Edge& y : eb) {
            const Vector2 dx = x.b - x.a, dy = y.b - y.a;
            const double c0 = dx.cross(y.a - x.a), c1 = dx.cross(y.b - x.a);
            const double c2 = dy.cross(x.a - y.a), c3 = dy.cross(x.b - y.a);
            if (((c0 < 0.0 && c1 > 0.0) || (c0 > 0.0 && c1 < 0.0)) && ((c2 < 0.0 && c3 > 0.0) || (c2 > 0.0 && c3 < 0.0)))
                return y.a + (c0 / (c0 - c1)) * dy;
            for (const auto& [p, q] : {std::pair{x.a, nearest_on(x.a, y.a, y.b)}, std::pair{x.b, nearest_on(x.b, y.a, y.b)},
                                       std::pair{nearest_on(y.a, x.a, x.b), y.a}, std::pair{nearest_on(y.b, x.a, x.b), y.b}}) {
                const double d2 = (q - p).dot(q - p);
                if (d2 < best) {
                    best = d2;
                    at = 0.5 * (p + q);
                }
            }
        }
    return at;
}

// The finding of two shapes closer than `minimum`: a Point where they touch or overlap (inside
// the overlap when it has area), else a Line between their closest points.
std::optional<Violation> outline_violation(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                           std::optional<shared::LayerId> other, double minimum,
                                           const shared::DRCRule& rule, const OutlineSet& a, size_t i,
                                           const OutlineSet& b, size_t j, uint32_t required, bool may_overlap,
                                           ProximityScratch& scratch) {
    if (boxes_apart(a.box(i), b.box(j), minimum)) return std::nullopt;
    const auto near = outline_proximity(a, i, b, j, minimum, may_overlap, scratch);
    if (!near) return std::nullopt;
    double actual = 0.0;
    shared::ViolationGeometry marker;
    if (near->touching) {
        const Vector2 at = contact_point(a, i, b, j, scratch);
        marker = shared::ViolationGeometry::point(numeric::round_to_i32(at.x), numeric::round_to_i32(at.y));
    } else {
        actual = near->distance;
        marker = shared::ViolationGeometry::line(numeric::round_to_i32(near->on_a.x), numeric::round_to_i32(near->on_a.y),
                                                 numeric::round_to_i32(near->on_b.x), numeric::round_to_i32(near->on_b.y));
    }
    std::string msg;
    if (other)
        msg = "spacing " + text::fmt_fixed(actual, 2) + " DBU between layer " + tech.layer_label(layer) +
              " and layer " + tech.layer_label(*other) + " (min " + std::to_string(required) + ")";
    else
        msg = "spacing " + text::fmt_fixed(actual, 2) + " DBU on layer " + tech.layer_label(layer) + " (min " +
              std::to_string(required) + ")";
    return shared::make_violation(cell, layer, other, rule, actual, minimum - actual, std::move(marker), required,
                                  std::move(msg));
}

// The rings of a union as regions: each outer ring (counter-clockwise) with the hole rings it is
// the nearest outer ring round. A region is measured with its holes, so that a region inside
// another's hole is as far from it as from the hole's edge, and never with its own.
OutlineSet regions_of(const std::vector<PolygonF64>& rings) {
    std::vector<const PolygonF64*> outers, holes;
    for (const PolygonF64& r : rings) {
        if (r.size() < 3) continue;
        (r.signed_area() >= 0.0 ? outers : holes).push_back(&r);
    }
    std::vector<std::vector<const PolygonF64*>> owned(outers.size());
    if (!holes.empty()) {
        std::vector<geo::EdgeBox> boxes;
        boxes.reserve(outers.size());
        for (const PolygonF64* r : outers) boxes.push_back(box_of(*r));
        const BoxIndex index(boxes, 1.0);
        std::vector<uint32_t> cands;
        for (const PolygonF64* h : holes) {
            const geo::EdgeBox hb = box_of(*h);
            index.query(hb, cands);
            // Rings of a union do not cross, so one vertex of the hole tells whether an outer ring
            // (whose box holds the hole's) is round it; the smallest such ring is the hole's own.
            int64_t owner = -1;
            double owner_area = 0.0;
            for (uint32_t j : cands) {
                const geo::EdgeBox& ob = boxes[j];
                if (hb.min_x < ob.min_x || hb.min_y < ob.min_y || hb.max_x > ob.max_x || hb.max_y > ob.max_y)
                    continue;
                const double area = outers[j]->signed_area();
                if (owner >= 0 && area >= owner_area) continue;
                if (!geo::pip::point_in_polygon(h->vertices().front(), outers[j]->vertices())) continue;
                owner = j;
                owner_area = area;
            }
            if (owner >= 0) owned[size_t(owner)].push_back(h);
        }
    }
    OutlineSet out;
    for (size_t k = 0; k < outers.size(); ++k) {
        out.start_shape();
        out.add_ring(*outers[k]);
        for (const PolygonF64* h : owned[k]) out.add_ring(*h);
    }
    return out;
}

// The polygons of a layer number as shapes: a path's pieces or a bow-tie's lobes together.
OutlineSet shape_outlines(shared::LayerSelection& sel, uint16_t number) {
    const std::vector<PolygonF64>& polys = sel.polygon_f64s(number);
    const std::vector<uint32_t>& owner = sel.polygon_f64_shapes(number);
    OutlineSet out;
    for (size_t k = 0; k < polys.size(); ++k) {
        if (k == 0 || owner[k] != owner[k - 1]) out.start_shape();
        out.add_ring(polys[k]);
    }
    return out;
}

}  // namespace

Violation gap_violation(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                        const shared::DRCRule& rule, uint32_t required, std::string_view kind, PolygonF64 piece) {
    std::string msg = std::string(kind) + " narrower than " + std::to_string(required) + " DBU on layer " +
                      tech.layer_label(layer);
    return shared::make_violation(cell, layer, std::nullopt, rule, 0.0, double(required),
                                  shared::ViolationGeometry::area(std::move(piece)), required, std::move(msg));
}

std::vector<Violation> check_min_spacing(shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer,
                                         const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_spacing_bounded(sel, tech, layer, rule, threshold, UINT64_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, uint64_t most_steps) {
    std::vector<Violation> out;
    const auto& polys = sel.polygon_f64s(layer.layer);
    if (polys.size() < 2) return out;
    const auto merged = errors::or_panic(geo::boolean_f64::union_f64(polys));
    const OutlineSet regions = regions_of(merged.polygons);
    const double minimum = double(threshold);
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) boxes.push_back(regions.box(i));
    const BoxIndex index(boxes, minimum);
    std::vector<uint32_t> cands;
    ProximityScratch scratch;
    scratch.most = allowed_steps(most_steps, regions, nullptr);
    for (size_t i = 0; i < regions.size(); ++i) {
        index.query(geo::grown(boxes[i], minimum), cands, int64_t(i));
        scratch.steps += cands.size();
        // Regions of one union share no interior: only their outlines can meet.
        for (uint32_t j : cands) {
            auto v = outline_violation(sel.cell(), tech, layer, std::nullopt, minimum, rule, regions, i, regions, j,
                                       threshold, false, scratch);
            if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
            if (v) {
                out.push_back(std::move(*v));
                scratch.steps += kStepsPerFinding;
            }
        }
        if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
    }
    return out;
}

std::vector<Violation> check_min_spacing_cross(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_spacing_cross_bounded(sel, tech, layer, other, rule, threshold, UINT64_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_cross_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, shared::LayerId other,
    const shared::DRCRule& rule, uint32_t threshold, uint64_t most_steps) {
    std::vector<Violation> out;
    const OutlineSet first = shape_outlines(sel, layer.layer);
    const OutlineSet second = shape_outlines(sel, other.layer);
    if (first.size() == 0 || second.size() == 0) return out;
    const double minimum = double(threshold);
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(second.size());
    for (size_t j = 0; j < second.size(); ++j) boxes.push_back(second.box(j));
    const BoxIndex index(boxes, minimum);
    std::vector<uint32_t> cands;
    ProximityScratch scratch;
    scratch.most = allowed_steps(most_steps, first, &second);
    for (size_t i = 0; i < first.size(); ++i) {
        index.query(geo::grown(first.box(i), minimum), cands);
        scratch.steps += cands.size();
        for (uint32_t j : cands) {
            auto v = outline_violation(sel.cell(), tech, layer, other, minimum, rule, first, i, second, j, threshold,
                                       true, scratch);
            if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
            if (v) {
                out.push_back(std::move(*v));
                scratch.steps += kStepsPerFinding;
            }
        }
        if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
    }
    return out;
}

namespace {

// Whether directions (radians, reordered) turn through 45° or more: the narrowest arc holding
// them all, the circle less the widest empty arc between neighbours, is that wide.
bool turns_through_45(std::vector<double>& angles) {
    constexpr double kTau = 6.283185307179586;
    std::sort(angles.begin(), angles.end());
    double widest = angles.front() + kTau - angles.back();
    for (size_t k = 1; k < angles.size(); ++k) widest = std::max(widest, angles[k] - angles[k - 1]);
    return kTau - widest >= kTau / 8 - 1e-9;
}

// The edges of a region that a piece of its closing lies against. A curve of many short edges
// rounded to the grid has dents a fraction of a unit deep between edges that run almost the same
// way; a closing wider than the edges are long fills them, yet they are no gap between two
// edges. A piece is a gap only where the walls it lies against turn through at least 45° (a
// slot's walls face each other; an octilinear corner turns by 45° or 90°). The two sides of a
// keyhole slit are one cut through material, not walls, and are left out.
class WallIndex {
public:
    WallIndex(std::span<const geo::Vertex> ring, double tolerance) : ring_(ring), tolerance_(tolerance) {
        const size_t n = ring.size();
        std::vector<std::pair<geo::Vertex, geo::Vertex>> forward;
        forward.reserve(n);
        for (size_t k = 0; k < n; ++k) forward.push_back({ring[k], ring[(k + 1) % n]});
        std::vector<std::pair<geo::Vertex, geo::Vertex>> sorted = forward;
        auto less = [](const auto& a, const auto& b) {
            return std::tie(a.first.x, a.first.y, a.second.x, a.second.y) <
                   std::tie(b.first.x, b.first.y, b.second.x, b.second.y);
        };
        std::sort(sorted.begin(), sorted.end(), less);
        std::vector<geo::EdgeBox> boxes(n);
        for (size_t k = 0; k < n; ++k) {
            const auto& [a, b] = forward[k];
            const bool slit = std::binary_search(sorted.begin(), sorted.end(), std::pair{b, a}, less);
            if (slit || a == b) {
                boxes[k] = {0.0, 0.0, -1.0, -1.0};  // files nowhere
                continue;
            }
            boxes[k] = {double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), double(std::max(a.x, b.x)),
                        double(std::max(a.y, b.y))};
        }
        // Cells about as wide as an edge is long: each edge is filed in a few, and the queries,
        // far smaller, look in one or two.
        double extent = 0.0;
        for (const geo::EdgeBox& b : boxes)
            if (b.max_x >= b.min_x) extent += std::max(b.max_x - b.min_x, b.max_y - b.min_y);
        const double cell = std::max(extent / double(std::max<size_t>(n, 1)), 4.0 * tolerance_);
        grid_ = geo::EdgeGrid::build(boxes, geo::EdgeGrid::cell_for(boxes, cell));
    }

    // Whether the walls a piece (its outer ring and holes) lies against turn through 45° or more.
    bool turn_round(std::span<const PolygonF64> piece) const {
        std::vector<double> angles;
        for (const PolygonF64& r : piece)
            for (const Vector2& p : r.vertices()) {
                const geo::EdgeBox near{p.x - tolerance_, p.y - tolerance_, p.x + tolerance_, p.y + tolerance_};
                grid_.for_each_near(near, [&](uint32_t k) {
                    const geo::Vertex a = ring_[k], b = ring_[(k + 1) % ring_.size()];
                    const Vector2 fa{double(a.x), double(a.y)}, fb{double(b.x), double(b.y)};
                    if ((p - nearest_on(p, fa, fb)).length() <= tolerance_)
                        angles.push_back(std::atan2(fb.y - fa.y, fb.x - fa.x));
                });
            }
        if (angles.size() < 2) return true;  // too little to judge by: kept, as any piece was
        return turns_through_45(angles);
    }

private:
    std::span<const geo::Vertex> ring_;
    double tolerance_;
    geo::EdgeGrid grid_;
};

// Whether every concavity of a ring is a dent in one wall: each stretch of the ring between two
// corners of its convex hull, with the edge on either side, runs within 45° of one direction.
// The closing adds only to the pockets between the hull and the ring, each piece against the
// edges of one such stretch, so none of its pieces could turn through 45° and the closing need
// not be drawn. A dense disc rounded to the grid is such a ring; drawing its closing under a rule
// far wider than its edges are long folds its edges back over one another at great cost.
bool only_dents(std::span<const geo::Vertex> ring) {
    const size_t n = ring.size();
    if (n < 3) return false;
    auto less = [](const geo::Vertex& a, const geo::Vertex& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); };
    std::vector<geo::Vertex> hull = geo::convex_hull(std::vector<geo::Vertex>(ring.begin(), ring.end()));
    if (hull.empty()) return false;
    std::sort(hull.begin(), hull.end(), less);
    // The ring's corners on the hull, each met once (a ring that passes a hull corner twice is
    // left to the closing).
    std::vector<size_t> corners;
    for (size_t k = 0; k < n; ++k)
        if (std::binary_search(hull.begin(), hull.end(), ring[k], less)) corners.push_back(k);
    if (corners.size() != hull.size()) return false;
    auto direction = [&](size_t k) {
        const geo::Vertex a = ring[k % n], b = ring[(k + 1) % n];
        return std::atan2(double(b.y) - a.y, double(b.x) - a.x);
    };
    std::vector<double> angles;
    for (size_t c = 0; c < corners.size(); ++c) {
        const size_t from = corners[c];
        const size_t to = c + 1 < corners.size() ? corners[c + 1] : corners[0] + n;
        angles.clear();
        // The edge into the stretch, its own edges and the edge out of it.
        for (size_t k = from + n - 1; k <= to + n; ++k)
            if (ring[k % n] != ring[(k + 1) % n]) angles.push_back(direction(k));
        if (angles.empty() || turns_through_45(angles)) return false;
    }
    return true;
}

}  // namespace

std::vector<PolygonF64> notch_violations_poly(const geo::Polygon& region, uint32_t threshold) {
    std::vector<PolygonF64> out;
    if (only_dents(region.vertices())) return out;
    const PolygonF64 f = PolygonF64::from_vertex_list(region.vertices());
    // Only a gap strictly narrower than the threshold is a notch. Grown by half the threshold, the
    // walls of a slot exactly that wide would meet; a few cells of the outline grid less keeps
    // them apart however the grid rounds them, while a slot a unit narrower still closes.
    const double half = double(threshold) * 0.5;
    const geo::AABB& box = region.aabb();
    const double cell = geo::offset::outline_cell(double(box.min.x), double(box.min.y), double(box.max.x),
                                                  double(box.max.y), geo::offset::OutlineJoin::miter(), half);
    const std::vector<PolygonF64> closing = geo::offset::close_f64(f, half - std::min(4.0 * cell, 0.25));
    if (closing.empty()) return out;
    const auto diff = errors::or_panic(geo::boolean_f64::difference_f64(closing, {f}));
    // The closing comes back to the region only to within the grids it was drawn on (the outline's
    // and the boolean engine's, both finer on smaller regions): along a straight edge it leaves
    // slivers a fraction of a grid step thick, which on a long edge pass the area test, and round a
    // convex region a ring that thin, its hole the region. A notch is a gap between two edges of the
    // region, far thicker than the grids. Each piece is an outer ring with the holes after it.
    const double step = geo::boolean_f64::grid_step(
        {double(box.min.x), double(box.min.y), double(box.max.x), double(box.max.y)});
    const double thinnest = 16.0 * std::max(cell, step);
    auto around = [](const PolygonF64& r) {
        double sum = 0.0;
        const auto& v = r.vertices();
        for (size_t i = 0; i < v.size(); ++i) sum += (v[(i + 1) % v.size()] - v[i]).length();
        return sum;
    };
    const std::vector<PolygonF64>& rings = diff.polygons;
    std::optional<WallIndex> walls;
    for (size_t i = 0; i < rings.size();) {
        double area = std::fabs(rings[i].signed_area()), length = around(rings[i]);
        size_t j = i + 1;
        for (; j < rings.size() && rings[j].signed_area() < 0.0; ++j) {
            area -= std::fabs(rings[j].signed_area());
            length += around(rings[j]);
        }
        if (area >= 1.0 && 2.0 * area > thinnest * length) {
            if (!walls) walls.emplace(region.vertices(), 4.0 * std::max(cell, step) + 1e-9 * half);
            if (walls->turn_round({rings.begin() + ptrdiff_t(i), rings.begin() + ptrdiff_t(j)}))
                out.push_back(rings[i]);
        }
        i = j;
    }
    return out;
}

std::vector<Violation> check_notch(shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer,
                                   const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    for (const geo::Polygon& region : sel.regions(layer.layer))
        for (PolygonF64& piece : notch_violations_poly(region, threshold))
            out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

std::vector<Violation> check_notch_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold) {
    return *check_notch_edge_pair_bounded(sel, tech, layer, rule, threshold, SIZE_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_notch_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, size_t most) {
    auto found = edge_pair::check_external_spacing_bounded(
        sel.regions(layer.layer), EdgePairOptions::for_threshold(threshold, &sel.region_drawn_edges(layer.layer)), most,
        most == SIZE_MAX ? 0 : edge_pair::kRibbonsPerEdge);
    if (!found) return unexpected(too_many(sel, layer, rule, threshold, found.error()));
    std::vector<Violation> out;
    for (PolygonF64& piece : *found)
        out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

std::vector<Violation> check_spacing_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches) {
    return *check_spacing_edge_pair_bounded(sel, tech, layer, rule, threshold, include_notches, SIZE_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_spacing_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, bool include_notches, size_t most) {
    auto found = edge_pair::check_external_spacing_multi_bounded(
        sel.regions(layer.layer), EdgePairOptions::for_threshold(threshold, &sel.region_drawn_edges(layer.layer)), most,
        nullptr, most == SIZE_MAX ? 0 : edge_pair::kRibbonsPerEdge);
    if (!found) return unexpected(too_many(sel, layer, rule, threshold, found.error()));
    auto& [notches, gaps] = *found;
    std::vector<Violation> out;
    for (PolygonF64& piece : gaps)
        out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "spacing", std::move(piece)));
    if (include_notches)
        for (PolygonF64& piece : notches)
            out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

// ---- forms over a cell alone -----------------------------------------------------------------

std::vector<Violation> check_min_spacing(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                         const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_spacing(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_min_spacing_cross(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_spacing_cross(sel, tech, layer, other, rule, threshold);
}

std::vector<Violation> check_notch(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                   const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_notch(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_notch_edge_pair(const shared::Cell& cell, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_notch_edge_pair(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_spacing_edge_pair(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches) {
    shared::LayerSelection sel(cell);
    return check_spacing_edge_pair(sel, tech, layer, rule, threshold, include_notches);
}

}  // namespace zor_core::drc::checks::spacing
