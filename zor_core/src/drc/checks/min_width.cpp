#include "zor_core/drc/checks/min_width.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "drc/checks/box_index.hpp"
#include "drc/checks/drawn_edges.hpp"
#include "drc/checks/segment_distance.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/clip.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/path_region.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::min_width {

namespace {

using geo::Vector2;

double abs_area(const PolygonF64& p) { return std::fabs(p.signed_area()); }

std::vector<PolygonF64> outline(const PolygonF64& p, double d) {
    return geo::offset::run_outline(p, geo::offset::OutlineJoin::miter(geo::offset::kMiterLimitAngle), d);
}

// A shape of more vertices than this whose box has a diagonal shorter than the width is narrower
// than the width in every direction: it is reported whole. Tested pairwise (edge-pair mode) or
// probed (polygon mode), each of its edges would meet nearly all the others, and the ribbons or
// strips that come back, each spanning the shape, cross one another some n² times in the union
// that puts them together again. Shapes with fewer vertices keep the pairwise or probed answer.
constexpr size_t kWholeFrom = 256;

bool narrower_everywhere(double min_x, double min_y, double max_x, double max_y, size_t vertices, double width) {
    if (vertices <= kWholeFrom) return false;
    const double diagonal = std::hypot(max_x - min_x, max_y - min_y);
    return std::isfinite(diagonal) && diagonal < width;
}

// The pieces of a wire compute some corners twice (a segment's end and the mitre of the bend
// after it), and the two results may differ in their last bits: the union then keeps the seam
// between the pieces as a spike into the wire, or as a hole, a grid step wide, which the opening
// and the probes would read as a narrow place. Spikes (the outline turning back on itself within
// `eps`) and rings thinner than `eps` are dropped.
std::vector<PolygonF64> without_seams(std::vector<PolygonF64> rings, double eps) {
    auto spike = [eps](const Vector2& a, const Vector2& b, const Vector2& c) {
        const Vector2 u = b - a, w = c - b;
        if (u.length() <= eps || w.length() <= eps) return true;
        return u.dot(w) < 0.0 && std::fabs(u.cross(w)) <= eps * std::max(u.length(), w.length());
    };
    std::vector<PolygonF64> out;
    for (PolygonF64& ring : rings) {
        std::vector<Vector2> v;
        for (const Vector2& p : ring.vertices()) {
            v.push_back(p);
            while (v.size() >= 3 && spike(v[v.size() - 3], v[v.size() - 2], v.back())) v.erase(v.end() - 2);
        }
        for (bool changed = true; changed && v.size() >= 3;) {
            changed = false;
            const size_t n = v.size();
            if (spike(v[n - 2], v[n - 1], v[0])) {
                v.pop_back();
                changed = true;
            } else if (spike(v[n - 1], v[0], v[1])) {
                v.erase(v.begin());
                changed = true;
            }
        }
        if (v.size() < 3) continue;
        PolygonF64 kept(std::move(v));
        double around = 0.0;
        for (size_t i = 0; i < kept.size(); ++i)
            around += (kept.vertices()[(i + 1) % kept.size()] - kept.vertices()[i]).length();
        if (std::fabs(kept.signed_area()) > eps * around) out.push_back(std::move(kept));
    }
    return out;
}

// A path's pieces united into the wire they draw: opened or probed one by one, the square at a
// bend would read as half the wire's width. A wire that closes round a hole is taken as the
// integer region, whose holes come back in keyhole form (each ring its own polygon, the hole
// would read as material).
std::vector<PolygonF64> whole_wire(const geo::Path& path, std::vector<PolygonF64> pieces) {
    if (pieces.size() < 2) return pieces;
    std::vector<PolygonF64> material;
    material.reserve(pieces.size());
    for (PolygonF64& piece : pieces)
        if (piece.size() >= 3) material.push_back(shared::ccw_f64(std::move(piece)));
    if (material.size() < 2) return material;
    geo::EdgeBox box = geo::bounds(material.front().vertices());
    for (const PolygonF64& m : material) {
        const geo::EdgeBox b = geo::bounds(m.vertices());
        box = {std::min(box.min_x, b.min_x), std::min(box.min_y, b.min_y), std::max(box.max_x, b.max_x),
               std::max(box.max_y, b.max_y)};
    }
    std::vector<PolygonF64> rings = without_seams(errors::or_panic(geo::boolean_f64::union_f64(material)).polygons,
                                                  8.0 * geo::boolean_f64::grid_step(box));
    if (std::none_of(rings.begin(), rings.end(), [](const PolygonF64& r) { return r.signed_area() < 0.0; }))
        return rings;
    auto region = geo::path_region::region_polygons(path);
    if (!region) return rings;
    auto keyholed = geo::boolean::union_(*region);
    if (!keyholed) return rings;
    std::vector<PolygonF64> out;
    for (const geo::Polygon& r : keyholed->polygons) out.push_back(PolygonF64::from_polygon(r));
    return out;
}

}  // namespace

WidthParams WidthParams::from_threshold(uint32_t threshold) {
    WidthParams p;
    p.min_width = static_cast<double>(threshold);
    p.tolerance = 0.0001 * p.min_width;
    p.radius = 0.5 * p.min_width - p.tolerance;
    p.residue_area = 0.01 * p.radius * p.radius;
    p.min_piece_area = 1.0;
    return p;
}

Violation width_violation(const shared::Cell& cell, shared::LayerId layer, const shared::DRCRule& rule,
                          uint32_t threshold, PolygonF64 region, std::optional<double> measured) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    for (const geo::Vector2& v : region.vertices()) {
        if (!std::isnan(v.x)) {
            min_x = std::min(min_x, v.x);
            max_x = std::max(max_x, v.x);
        }
        if (!std::isnan(v.y)) {
            min_y = std::min(min_y, v.y);
            max_y = std::max(max_y, v.y);
        }
    }
    double actual = -inf;
    if (measured)
        actual = *measured;
    else if (max_x >= min_x && max_y >= min_y)
        actual = std::min(max_x - min_x, max_y - min_y);
    std::string msg = "measured width: " + text::fmt_fixed(actual, 0) + " DBU";
    return shared::make_violation(cell, layer, std::nullopt, rule, actual, double(threshold) - actual,
                                  shared::ViolationGeometry::area(std::move(region)), threshold, std::move(msg));
}

std::vector<Violation> check_min_width_edge_pair(shared::LayerSelection& sel, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_width_edge_pair_bounded(sel, layer, rule, threshold, SIZE_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_width_edge_pair_bounded(
    shared::LayerSelection& sel, shared::LayerId layer, const shared::DRCRule& rule, uint32_t threshold,
    size_t most) {
    std::vector<Violation> out;
    const auto& regions = sel.regions(layer.layer);
    auto whole = [&](const geo::Polygon& r) {
        const geo::AABB& b = r.aabb();
        return narrower_everywhere(b.min.x, b.min.y, b.max.x, b.max.y, r.size(), double(threshold));
    };
    const bool any_whole = std::any_of(regions.begin(), regions.end(), whole);
    std::vector<geo::Polygon> paired;
    if (any_whole)
        for (const geo::Polygon& r : regions)
            if (!whole(r)) paired.push_back(r);
    const EdgePairOptions opts = EdgePairOptions::for_threshold(threshold, &sel.region_drawn_edges(layer.layer));
    auto raw = edge_pair::collect_region_ribbons_bounded(
        any_whole ? std::span<const geo::Polygon>(paired) : std::span<const geo::Polygon>(regions), opts, false,
        nullptr, most, nullptr, most == SIZE_MAX ? 0 : edge_pair::kRibbonsPerEdge);
    if (!raw)
        return unexpected(drc::error::DrcError(drc::error::TooManyPairs{sel.cell().name, layer, rule.name, threshold,
                                                                        raw.error().most, raw.error().per_edge}));
    std::vector<PolygonF64> found = edge_pair::union_ribbons(*raw, nullptr, nullptr, opts.every_pair);
    // Each region is as wide as the nearest two edges that face each other across it.
    const std::vector<std::optional<double>> widths = edge_pair::region_gaps(found, *raw);
    for (size_t k = 0; k < found.size(); ++k)
        out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(found[k]), widths[k]));
    for (const geo::Polygon& r : regions)
        if (any_whole && whole(r))
            out.push_back(width_violation(sel.cell(), layer, rule, threshold, PolygonF64::from_polygon(r)));
    return out;
}

std::vector<Violation> check_min_width_edge_pair(const shared::Cell& cell, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_width_edge_pair(sel, layer, rule, threshold);
}

// The facing pairs that measure the polygon-mode findings of one shape: past this many, the
// findings keep the sides of their boxes.
constexpr size_t kMostMeasured = size_t(1) << 16;

std::vector<Violation> check_min_width(shared::LayerSelection& sel, shared::LayerId layer,
                                       const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    geo::boundary::Boundary b;
    for (geo::Shape& s : sel.shapes(layer.layer)) b.push(std::move(s));
    b.compact();
    // The regions of one shape, each measured as the nearest two edges of the shape's outline that
    // face each other across it (the outline on the integer grid, a wire's where it was drawn).
    auto emit = [&](std::vector<PolygonF64> regions, const std::vector<geo::Polygon>& outline,
                    const DrawnEdges* drawn) {
        if (regions.empty()) return;
        std::vector<geo::EdgeBox> boxes;
        for (const PolygonF64& r : regions) boxes.push_back(geo::bounds(r.vertices()));
        const geo::EdgeGrid focus = geo::EdgeGrid::cover(boxes, std::max(1.0, double(threshold)));
        auto ribbons = edge_pair::collect_region_ribbons_bounded(
            outline, EdgePairOptions::for_threshold(threshold, drawn), false, &focus, kMostMeasured);
        std::vector<std::optional<double>> widths(regions.size());
        if (ribbons) widths = edge_pair::region_gaps(regions, *ribbons);
        for (size_t k = 0; k < regions.size(); ++k)
            out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(regions[k]), widths[k]));
    };
    for (const geo::Shape& s : b.shapes) {
        if (const geo::Rectangle* r = s.as_rectangle()) {
            // The selection hands rectangles over ordered; 64 bits keep huge ones from wrapping.
            const int64_t w = int64_t(r->upper_right.x) - r->lower_left.x;
            const int64_t h = int64_t(r->upper_right.y) - r->lower_left.y;
            if (std::min(w, h) < int64_t(threshold))
                out.push_back(width_violation(sel.cell(), layer, rule, threshold, PolygonF64::from_rectangle(*r)));
        } else if (const geo::Path* p = s.as_path()) {
            auto pieces = p->try_decompose();
            if (!pieces) continue;
            std::vector<PolygonF64> found = check_min_width_poly(whole_wire(*p, std::move(*pieces)), threshold);
            if (found.empty()) continue;
            std::vector<geo::Polygon> outline;
            if (auto rounded = s.to_polygons())
                for (geo::Polygon& q : *rounded)
                    if (q.size() >= 3) outline.emplace_back(shared::ccw_ring(q.vertices()));
            emit(std::move(found), shared::unite(outline), &sel.drawn_edges(layer.layer));
        } else if (const geo::Polygon* p = s.as_polygon()) {
            emit(check_min_width_poly({PolygonF64::from_polygon(*p)}, threshold), {*p}, nullptr);
        }
    }
    return out;
}

std::vector<Violation> check_min_width(const shared::Cell& cell, shared::LayerId layer, const shared::DRCRule& rule,
                                       uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_width(sel, layer, rule, threshold);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_width_bounded(const shared::Cell& cell,
                                                                              shared::LayerId layer,
                                                                              const shared::DRCRule& rule,
                                                                              uint32_t threshold,
                                                                              uint64_t most_crossings) {
    const geo::offset::CrossingBound crossings(most_crossings);
    std::vector<Violation> found = check_min_width(cell, layer, rule, threshold);
    if (crossings.exceeded())
        return unexpected(drc::error::DrcError(
            drc::error::TooManyCrossings{cell.name, layer, rule.name, threshold, most_crossings}));
    return found;
}

namespace {

using geo::Vector2;

constexpr double kPi = 3.141592653589793;

// Where the opening may not give the polygon back as it is. It gives it back whole when the
// polygon winds once, no edge vanishes in the erosion (each keeps room to spare once its corners
// have moved in), no corner is sharper than the mitre limit, and no two edges come within reach of
// each other's erosion unless the boundary between them turns by less than a right angle (they
// then lie on the same side and do not face each other). The eroded polygon is then the polygon's
// edges moved in with the same corners, and growing it back puts every edge where it was. A convex
// polygon wide enough passes, and so does a disc whose rounded vertices dent it by less than a
// unit. Drawn by the engine, such a polygon would come back only to within the engine's grid, and
// the slivers along its edges would read as narrow; a polygon that fails any test goes through the
// engine.
//
// Each test looks at one corner, one edge or two edges near one another, so a failure marks a spot:
// the box of the corner's, the edge's or the pair's edges. Up to `limit` spots are gathered (with 0,
// the first failure ends the search); `everywhere` when a test of the whole polygon fails or the
// spots are more than that.
struct Spots {
    bool everywhere = false;
    std::vector<geo::EdgeBox> boxes;
};

Spots opening_spots(const std::vector<Vector2>& ring, double radius, double room, size_t limit) {
    Spots out;
    const size_t n = ring.size();
    if (n < 3 || n > UINT32_MAX) {
        out.everywhere = true;
        return out;
    }
    auto edge_box = [&](size_t i) {
        const Vector2 a = ring[i % n], b = ring[(i + 1) % n];
        return geo::EdgeBox{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    };
    auto joined = [](geo::EdgeBox a, const geo::EdgeBox& b) {
        return geo::EdgeBox{std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
                            std::max(a.max_y, b.max_y)};
    };
    // False when the search is over.
    auto mark = [&](const geo::EdgeBox& b) {
        if (out.boxes.size() >= limit) {
            out.everywhere = true;
            out.boxes.clear();
            return false;
        }
        out.boxes.push_back(b);
        return true;
    };
    // Corners sharper than the mitre limit, either way, are cut off; some room for the engine's
    // own test.
    const double max_turn = kPi - 1.01 * geo::offset::kMiterLimitAngle;
    std::vector<double> half_tan(n), turned(n + 1, 0.0);
    double total = 0.0, stretch = 1.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 e1 = ring[i] - ring[(i + n - 1) % n], e2 = ring[(i + 1) % n] - ring[i];
        const double cross = e1.cross(e2), dot = e1.dot(e2);
        const double turn = std::atan2(cross, dot);
        total += turn;
        turned[i + 1] = turned[i] + std::fabs(turn);
        // A corner that turns back on itself, or sharper than the limit.
        if (!(cross != 0.0 || dot > 0.0) || !(std::fabs(turn) <= max_turn)) {
            if (!mark(joined(edge_box(i + n - 1), edge_box(i)))) return out;
            half_tan[i] = 0.0;
            continue;
        }
        half_tan[i] = std::tan(0.5 * turn);
        stretch = std::max(stretch, 1.0 / std::cos(0.5 * turn));
    }
    if (!(std::fabs(total - 2.0 * kPi) < 1e-6)) {
        out.everywhere = true;
        out.boxes.clear();
        return out;
    }
    std::vector<geo::EdgeBox> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        boxes[i] = edge_box(i);
        if (!((b - a).length() - radius * (half_tan[i] + half_tan[(i + 1) % n]) > room))
            if (!mark(joined(joined(edge_box(i + n - 1), boxes[i]), edge_box(i + 1)))) return out;
    }
    // Edge i runs from vertex i to vertex i + 1; the boundary from edge i to edge k > i turns at
    // vertices i + 1 to k, the other way round at the rest.
    const double reach = 2.0 * radius * stretch + room;
    const BoxIndex index(boxes, reach);
    std::vector<uint32_t> near;
    for (size_t i = 0; i < n; ++i) {
        const geo::EdgeBox& b = boxes[i];
        index.query({b.min_x - reach, b.min_y - reach, b.max_x + reach, b.max_y + reach}, near, int64_t(i));
        for (uint32_t k : near) {
            if (k == i + 1 || (i == 0 && k == n - 1)) continue;
            const double between = turned[k + 1] - turned[i + 1];
            if (std::min(between, turned[n] - between) < 0.5 * kPi) continue;
            if (segment_distance(ring[i], ring[(i + 1) % n], ring[k], ring[(k + 1) % n]) < reach)
                if (!mark(joined(boxes[i], boxes[k]))) return out;
        }
    }
    return out;
}

// The erosion of a convex polygon by `depth`: the intersection of its edges' half-planes moved in,
// found in one pass over the edges (already in angular order) and checked. Present when the
// polygon is convex and winds once, and the intersection keeps an area whose corners turn by no
// more than the mitre limit; absent too when the arithmetic is unsure. `sharpest` is the largest
// turn at a corner of the intersection, `inside` a point within it.
struct ConvexErosion {
    Vector2 inside;
    double sharpest = 0.0;
};

std::optional<ConvexErosion> convex_erosion(const std::vector<Vector2>& given, double depth) {
    const double max_turn = kPi - 1.01 * geo::offset::kMiterLimitAngle;
    // Coordinates about the box's centre keep the intersections' cancellation small.
    double min_x = given.empty() ? 0.0 : given[0].x, max_x = min_x;
    double min_y = given.empty() ? 0.0 : given[0].y, max_y = min_y;
    for (const Vector2& v : given) {
        min_x = std::min(min_x, v.x);
        max_x = std::max(max_x, v.x);
        min_y = std::min(min_y, v.y);
        max_y = std::max(max_y, v.y);
    }
    const Vector2 centre{0.5 * (min_x + max_x), 0.5 * (min_y + max_y)};
    const double extent = std::max(max_x - min_x, max_y - min_y);
    if (!std::isfinite(extent) || !(extent > 0.0)) return std::nullopt;
    std::vector<Vector2> ring;
    ring.reserve(given.size());
    for (const Vector2& v : given)
        if (ring.empty() || !(v == ring.back())) ring.push_back(v - centre);
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    const size_t n = ring.size();
    if (n < 3) return std::nullopt;
    // The edges moved in: a point on each and its unit direction; the material lies to the left.
    struct Line {
        Vector2 p, d;
    };
    // Convex and winding once: every turn between successive edges is a left turn short of a
    // reversal, straight runs allowed, and the turns add up to one full turn.
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = ring[i] - ring[(i + n - 1) % n], b = ring[(i + 1) % n] - ring[i];
        const double cross = a.cross(b), dot = a.dot(b);
        if (cross < 0.0 || (cross == 0.0 && dot <= 0.0)) return std::nullopt;
        total += std::atan2(cross, dot);
    }
    if (!(std::fabs(total - 2.0 * kPi) < 1e-6)) return std::nullopt;
    std::vector<Line> lines(n);
    const double shift = depth;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 e = ring[(i + 1) % n] - ring[i];
        const double len = e.length();
        if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
        const Vector2 d = e * (1.0 / len);
        lines[i] = {ring[i] + Vector2{-d.y, d.x} * shift, d};
    }
    auto meet = [&](const Line& a, const Line& b) {
        const double t = (b.p - a.p).cross(b.d) / a.d.cross(b.d);
        return a.p + a.d * t;
    };
    // A corner on a new line is cut off with it (a tolerance here would drop lines that still bound
    // the intersection further along); the outcome is checked within what the arithmetic may be off by.
    auto inside = [&](const Line& l, Vector2 x) { return l.d.cross(x - l.p) > 0.0; };
    const double tol = 1e-9 * (extent + shift);
    // The intersection of half-planes in angular order, kept on a double-ended queue of edge
    // indices: a new half-plane drops the kept ones whose corner it cuts off at either end.
    std::vector<uint32_t> dq(2 * n + 2);
    size_t head = n + 1, tail = n + 1;  // [head, tail)
    for (uint32_t i = 0; i < n; ++i) {
        const Line& l = lines[i];
        if (tail - head >= 1) {
            const Line& last = lines[dq[tail - 1]];
            if (last.d.cross(l.d) == 0.0) {
                // Facing each other with nothing kept between: a strip at most, no area.
                if (!(last.d.dot(l.d) > 0.0)) return std::nullopt;
                // A straight run: the same line, moved in alike; the more inward one holds.
                if (last.d.cross(l.p - last.p) > 0.0) --tail;
                else continue;
            }
        }
        while (tail - head >= 2 && !inside(l, meet(lines[dq[tail - 2]], lines[dq[tail - 1]]))) --tail;
        while (tail - head >= 2 && !inside(l, meet(lines[dq[head]], lines[dq[head + 1]]))) ++head;
        dq[tail++] = i;
    }
    while (tail - head >= 3 && !inside(lines[dq[head]], meet(lines[dq[tail - 2]], lines[dq[tail - 1]]))) --tail;
    while (tail - head >= 3 && !inside(lines[dq[tail - 1]], meet(lines[dq[head]], lines[dq[head + 1]]))) ++head;
    const size_t m = tail - head;
    if (m < 3) return std::nullopt;
    // Check what the queue left rather than trust it: a convex polygon whose edges run forward on
    // their lines, turning left by no more than the mitre limit at each corner and once round in
    // all, with every dropped half-plane holding the corner between its kept neighbours (the corner
    // farthest out in its direction). It is then the whole intersection.
    std::vector<Vector2> corner(m);
    for (size_t j = 0; j < m; ++j) corner[j] = meet(lines[dq[head + j]], lines[dq[head + (j + 1) % m]]);
    double turned = 0.0;
    ConvexErosion out;
    for (size_t j = 0; j < m; ++j) {
        const uint32_t k = dq[head + j], next = dq[head + (j + 1) % m];
        const Vector2 a = lines[k].d, b = lines[next].d;
        const double turn = std::atan2(a.cross(b), a.dot(b));
        if (!(turn > 0.0 && turn <= max_turn)) return std::nullopt;
        turned += turn;
        out.sharpest = std::max(out.sharpest, turn);
        out.inside = out.inside + corner[j] * (1.0 / double(m));
        const Vector2 from = corner[(j + m - 1) % m], to = corner[j];
        if (!std::isfinite(to.x) || !std::isfinite(to.y)) return std::nullopt;
        if (!(a.dot(to - from) >= -tol)) return std::nullopt;
        for (uint32_t q = (k + 1) % n; q != next; q = (q + 1) % n)
            if (!(lines[q].d.cross(to - lines[q].p) >= -tol)) return std::nullopt;
    }
    if (!(std::fabs(turned - 2.0 * kPi) < 1e-6)) return std::nullopt;
    out.inside = out.inside + centre;
    return out;
}

// Whether a convex polygon comes back whole from the opening, decided without the engine. When
// its erosion keeps an area and no corner of it turns by more than the mitre limit, growing it back
// moves each of its edges onto the polygon edge it came from, and the result holds the whole
// polygon: the opening takes nothing away. The engine would draw the same erosion with a corner
// loop at every vertex, each reaching across the polygon when the radius is near its width:
// thousands of loops crossing one another. The erosion is taken `room` further in; its corners
// then turn at least as far as those of the erosion itself, since a convex polygon's edges once
// gone stay gone as it shrinks. False when the polygon is not convex or the erosion is empty, thin
// or numerically unsure; the caller then goes on as before.
bool convex_opening_keeps_shape(const std::vector<Vector2>& ring, double radius, double room) {
    return convex_erosion(ring, radius + room).has_value();
}


// Whether a polygon convex but for shallow dents (a disc drawn on the integer grid) keeps all of
// itself through the opening once the residue is cleaned, decided without the engine. Its boundary
// lies in a band along its convex hull as deep as the deepest dent. Its erosion holds the hull's
// erosion taken deeper by that band and by how far the mitre at a dent reaches past the radius
// (every point it loses lies within that reach of its boundary); growing the hull's erosion back
// by the radius covers the hull but for a band along the hull's boundary, as wide as the depth
// beyond the radius plus how far a corner of the erosion recedes (at most the radius times one
// less the cosine of half its turn). What the opening takes lies in that band; when the band is
// narrower than the tolerance, the small opening that cleans the residue takes it all, and nothing
// is reported. The engine would find the same after drawing a loop across the polygon at each of
// its vertices. False when any of that fails or is unsure; the caller then goes on as before.
bool dented_opening_keeps_shape(const std::vector<Vector2>& given, const WidthParams& p, double room) {
    std::vector<Vector2> ring;
    ring.reserve(given.size());
    for (const Vector2& v : given)
        if (ring.empty() || !(v == ring.back())) ring.push_back(v);
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    const size_t n = ring.size();
    if (n < 4 || n > UINT32_MAX) return false;
    // How far a mitre at a dent reaches, in radii; dents turning back by more than a right angle
    // are not shallow.
    double reach = 1.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = ring[i] - ring[(i + n - 1) % n], b = ring[(i + 1) % n] - ring[i];
        const double cross = a.cross(b), dot = a.dot(b);
        if (!(cross != 0.0 || dot > 0.0)) return false;
        if (cross < 0.0) {
            const double back = -std::atan2(cross, dot);
            if (!(back <= 0.5 * kPi)) return false;
            reach = std::max(reach, 1.0 / std::cos(0.5 * back));
        }
    }
    // The hull, counter-clockwise, as indices of the ring (monotone chain, straight runs dropped).
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return ring[a].x < ring[b].x || (ring[a].x == ring[b].x && ring[a].y < ring[b].y);
    });
    auto turns_left = [&](uint32_t o, uint32_t a, uint32_t b) { return (ring[a] - ring[o]).cross(ring[b] - ring[o]) > 0.0; };
    std::vector<uint32_t> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t floor = hull.size();
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = pass == 0 ? order[k] : order[n - 1 - k];
            while (hull.size() >= floor + 2 && !turns_left(hull[hull.size() - 2], hull.back(), i)) hull.pop_back();
            hull.push_back(i);
        }
        hull.pop_back();
    }
    const size_t h = hull.size();
    if (h < 3) return false;
    // The hull must meet the ring's vertices in the ring's own order, so that each run of the ring
    // between two hull vertices is the dent under one hull edge.
    const size_t first = size_t(std::min_element(hull.begin(), hull.end()) - hull.begin());
    std::rotate(hull.begin(), hull.begin() + std::ptrdiff_t(first), hull.end());
    for (size_t j = 1; j < h; ++j)
        if (!(hull[j] > hull[j - 1])) return false;
    double dent = 0.0;
    std::vector<Vector2> outline(h);
    for (size_t j = 0; j < h; ++j) {
        const uint32_t a = hull[j], b = hull[(j + 1) % h];
        outline[j] = ring[a];
        const Vector2 e = ring[b] - ring[a];
        const double len = e.length();
        if (!(len > 0.0) || !std::isfinite(len)) return false;
        for (uint32_t i = (a + 1) % uint32_t(n); i != b; i = (i + 1) % uint32_t(n))
            dent = std::max(dent, std::fabs(e.cross(ring[i] - ring[a])) / len);
    }
    const double depth = p.radius * reach + dent + room;
    const auto eroded = convex_erosion(outline, depth);
    if (!eroded) return false;
    const double band = depth - p.radius * std::cos(0.5 * eroded->sharpest);
    if (!(band < p.tolerance)) return false;
    // The ring winds once round the hull's erosion, so everything deeper than the dents is inside.
    double wound = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = ring[i] - eroded->inside, b = ring[(i + 1) % n] - eroded->inside;
        wound += std::atan2(a.cross(b), a.dot(b));
    }
    return std::fabs(wound - 2.0 * kPi) < 1e-6;
}

bool opening_keeps_shape(const std::vector<Vector2>& ring, double radius, double room) {
    const Spots s = opening_spots(ring, radius, room, 0);
    return !s.everywhere && s.boxes.empty();
}

// The cell of the grid the growth back is drawn on, for a polygon with these vertices.
double growth_cell(const std::vector<Vector2>& ring, double radius) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    for (const Vector2& v : ring) {
        min_x = std::min(min_x, v.x);
        min_y = std::min(min_y, v.y);
        max_x = std::max(max_x, v.x);
        max_y = std::max(max_y, v.y);
    }
    return geo::offset::outline_cell(min_x, min_y, max_x, max_y,
                                     geo::offset::OutlineJoin::miter(geo::offset::kMiterLimitAngle), radius);
}

// Shrinks a region by t and grows it back: outer rings (counter-clockwise) and holes (clockwise)
// move together, so a hole stays a hole and a thin frame round one goes away whole.
std::vector<PolygonF64> open_region(const std::vector<PolygonF64>& rings, double t) {
    const auto join = geo::offset::OutlineJoin::miter(geo::offset::kMiterLimitAngle);
    std::vector<PolygonF64> outer, holes;
    for (const PolygonF64& r : geo::offset::erode_winding_contours(rings, t)) {
        if (r.size() < 3) continue;
        if (r.signed_area() >= 0.0) {
            for (PolygonF64& g : geo::offset::stroke_contour(r.vertices(), join, t)) outer.push_back(std::move(g));
        } else {
            std::vector<Vector2> hole(r.vertices().rbegin(), r.vertices().rend());
            for (PolygonF64& g : geo::offset::stroke_contour(std::move(hole), join, -t)) holes.push_back(std::move(g));
        }
    }
    if (outer.empty() || holes.empty()) return outer;
    return errors::or_panic(geo::boolean_f64::difference_f64(outer, holes)).polygons;
}

struct Opening {
    std::vector<PolygonF64> pieces;
    bool whole = false;  // the polygon itself is the one piece
};

// The opening of a counter-clockwise polygon that fails the test above somewhere, by the engine.
// The growth back goes a few grid cells further than the erosion came in (`slack`), so that where
// the polygon comes back unchanged the engine's rounding leaves no sliver along its edges; what the
// opening truly removes loses only that much at its border with the rest.
Opening open_by_engine(const PolygonF64& polygon, const WidthParams& p, double slack, ProbeWork& work) {
    Opening out;
    work.opened_vertices += polygon.size();
    const double A = abs_area(polygon);
    auto whole = [&]() {
        if (A > p.residue_area) {
            out.pieces.push_back(polygon);
            out.whole = true;
        }
        return out;
    };
    const std::vector<PolygonF64> eroded = outline(polygon, -p.radius);
    if (eroded.empty()) return whole();
    double E = 0.0;
    for (const PolygonF64& r : eroded) E += r.signed_area();
    if (E >= A) return whole();
    std::vector<PolygonF64> dilated;
    for (const PolygonF64& r : eroded) {
        if (r.size() < 3) continue;
        for (PolygonF64& d : outline(r, p.radius + slack)) dilated.push_back(std::move(d));
    }
    if (dilated.empty()) return whole();
    const auto residue = errors::or_panic(geo::boolean_f64::difference_f64({polygon}, dilated));
    std::vector<PolygonF64> rings;
    for (const PolygonF64& ring : residue.polygons)
        if (ring.size() >= 3 && abs_area(ring) > p.residue_area) rings.push_back(ring);
    if (rings.empty()) return out;
    for (PolygonF64& r : open_region(rings, p.tolerance))
        if (abs_area(r) > p.residue_area) out.pieces.push_back(std::move(r));
    return out;
}

// A polygon of this many vertices or more that fails the test only at a few spots is opened in
// windows around them: the engine's union slows down far more than linearly on a ring of a million
// vertices (each merge of two of its output rings walks the whole ring), and the opening of a point
// depends only on the polygon within a few radii of it. Smaller polygons, and larger ones that fail
// at more spots than kMostSpots or in more windows than kMostWindows, go to the engine whole.
constexpr size_t kWindowsFrom = size_t(1) << 16;
constexpr size_t kMostSpots = 4096;
constexpr size_t kMostWindows = 64;

// The opening computed in windows around the spots: each spot's box grown by a margin the opening's
// residue cannot cross, boxes that meet merged, and in each window the polygon clipped to the window
// grown by that margin again, so that what the clipping adds along the cut lies outside the window.
// None when the windows are too many or together hold too much of the polygon.
std::optional<std::vector<PolygonF64>> open_in_windows(const PolygonF64& polygon, const WidthParams& p,
                                                       const std::vector<geo::EdgeBox>& spots, ProbeWork& work) {
    // How far from the polygon a corner of the erosion or of the growth back can lie: a mitre at
    // the limit angle is this many radii long.
    const double mitre = (1.0 / std::sin(0.5 * geo::offset::kMiterLimitAngle) + 1.0) * p.radius;
    const double margin = 4.0 * mitre + 16.0;
    if (!std::isfinite(margin)) return std::nullopt;
    std::vector<geo::EdgeBox> windows;
    for (const geo::EdgeBox& b : spots) windows.push_back(geo::grown(b, margin));
    // Merge until no two meet.
    for (bool merged = true; merged;) {
        merged = false;
        std::sort(windows.begin(), windows.end(),
                  [](const geo::EdgeBox& a, const geo::EdgeBox& b) { return a.min_x < b.min_x; });
        std::vector<geo::EdgeBox> next;
        for (const geo::EdgeBox& w : windows) {
            bool taken = false;
            for (geo::EdgeBox& q : next)
                if (geo::boxes_meet(q, w)) {
                    q = {std::min(q.min_x, w.min_x), std::min(q.min_y, w.min_y), std::max(q.max_x, w.max_x),
                         std::max(q.max_y, w.max_y)};
                    taken = merged = true;
                    break;
                }
            if (!taken) next.push_back(w);
        }
        windows = std::move(next);
        if (windows.size() > kMostWindows) return std::nullopt;
    }
    std::vector<std::vector<Vector2>> parts;
    size_t held = 0;
    for (const geo::EdgeBox& w : windows) {
        parts.push_back(geo::clip_ring_to_box(polygon.vertices(), geo::grown(w, margin)));
        held += parts.back().size();
        if (held > polygon.size() / 4) return std::nullopt;
    }
    std::vector<PolygonF64> out;
    for (size_t k = 0; k < windows.size(); ++k) {
        if (parts[k].size() < 3) continue;
        const PolygonF64 part(std::move(parts[k]));
        const Opening local = open_by_engine(part, p, 8.0 * growth_cell(part.vertices(), p.radius), work);
        if (local.pieces.empty()) continue;
        const geo::EdgeBox& w = windows[k];
        const PolygonF64 frame({{w.min_x, w.min_y}, {w.max_x, w.min_y}, {w.max_x, w.max_y}, {w.min_x, w.max_y}});
        for (PolygonF64& r : errors::or_panic(geo::boolean_f64::intersection_f64(local.pieces, {frame})).polygons)
            if (abs_area(r) > p.residue_area) out.push_back(std::move(r));
    }
    return out;
}

// The opening of a counter-clockwise polygon: nothing when the test above finds it comes back as it
// is, else what the engine removes, over the whole polygon or in windows around the spots where it
// may change.
Opening open_ccw(const PolygonF64& polygon, const WidthParams& p, ProbeWork& work) {
    Opening out;
    if (polygon.size() < 3) return out;
    const double slack = 8.0 * growth_cell(polygon.vertices(), p.radius);
    if (convex_opening_keeps_shape(polygon.vertices(), p.radius, slack)) return out;
    if (dented_opening_keeps_shape(polygon.vertices(), p, slack)) return out;
    if (polygon.size() < kWindowsFrom) {
        if (opening_keeps_shape(polygon.vertices(), p.radius, slack)) return out;
    } else {
        const Spots spots = opening_spots(polygon.vertices(), p.radius, slack, kMostSpots);
        if (!spots.everywhere && spots.boxes.empty()) return out;
        if (!spots.everywhere)
            if (auto pieces = open_in_windows(polygon, p, spots.boxes, work)) {
                out.pieces = std::move(*pieces);
                return out;
            }
    }
    return open_by_engine(polygon, p, slack, work);
}

}  // namespace

std::vector<PolygonF64> morphological_opening_violations(const PolygonF64& polygon, const WidthParams& p) {
    ProbeWork work;
    return open_ccw(shared::ccw_f64(polygon), p, work).pieces;
}

std::vector<PolygonF64> check_min_width_poly(const std::vector<PolygonF64>& polygons, uint32_t threshold,
                                             ProbeWork* work) {
    const WidthParams p = WidthParams::from_threshold(threshold);
    if (!(p.radius > 0.0)) return {};
    ProbeWork none;
    ProbeWork& tally = work ? *work : none;
    std::vector<PolygonF64> raw;
    for (const PolygonF64& given : polygons) {
        if (given.size() < 3 || given.signed_area() == 0.0) continue;
        bool finite = true;
        for (const geo::Vector2& v : given.vertices()) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
        if (!finite) continue;
        // A clockwise ring is the same material: as given, it would cancel the strips in the union.
        const PolygonF64 poly = shared::ccw_f64(given);
        const geo::AABB& box = poly.aabb();
        if (narrower_everywhere(box.min.x, box.min.y, box.max.x, box.max.y, poly.size(), p.min_width)) {
            raw.push_back(poly);
            continue;
        }
        Opening opened = open_ccw(poly, p, tally);
        for (PolygonF64& r : opened.pieces) raw.push_back(std::move(r));
        // Reported whole, the polygon covers whatever strips the probes could lay inside it.
        if (opened.whole) continue;
        for (PolygonF64& r : edge_perp_violations(poly, p.min_width, 1.0, work)) raw.push_back(std::move(r));
    }
    std::vector<PolygonF64> kept;
    for (PolygonF64& r : raw)
        if (r.size() >= 3 && abs_area(r) > p.min_piece_area) kept.push_back(std::move(r));
    if (kept.empty()) return {};
    auto merged = errors::or_panic(geo::boolean_f64::union_f64(kept));
    std::vector<PolygonF64> out;
    for (PolygonF64& r : merged.polygons)
        if (abs_area(r) > p.min_piece_area) out.push_back(std::move(r));
    return out;
}

}  // namespace zor_core::drc::checks::min_width
