#include "zor_core/drc/checks/min_width.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drc/checks/box_index.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::min_width {

namespace {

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
                          uint32_t threshold, PolygonF64 region) {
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
    if (max_x >= min_x && max_y >= min_y) actual = std::min(max_x - min_x, max_y - min_y);
    std::string msg = "measured width: " + text::fmt_fixed(actual, 0) + " DBU";
    return shared::make_violation(cell, layer, std::nullopt, rule, actual, double(threshold) - actual,
                                  shared::ViolationGeometry::area(std::move(region)), threshold, std::move(msg));
}

std::vector<Violation> check_min_width_edge_pair(shared::LayerSelection& sel, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    const auto& regions = sel.regions(layer.layer);
    auto whole = [&](const geo::Polygon& r) {
        const geo::AABB& b = r.aabb();
        return narrower_everywhere(b.min.x, b.min.y, b.max.x, b.max.y, r.size(), double(threshold));
    };
    if (std::none_of(regions.begin(), regions.end(), whole)) {
        for (PolygonF64& r : edge_pair::check_internal_width(regions, EdgePairOptions::for_threshold(threshold)))
            out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(r)));
        return out;
    }
    std::vector<geo::Polygon> paired;
    for (const geo::Polygon& r : regions)
        if (!whole(r)) paired.push_back(r);
    for (PolygonF64& r : edge_pair::check_internal_width(paired, EdgePairOptions::for_threshold(threshold)))
        out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(r)));
    for (const geo::Polygon& r : regions)
        if (whole(r)) out.push_back(width_violation(sel.cell(), layer, rule, threshold, PolygonF64::from_polygon(r)));
    return out;
}

std::vector<Violation> check_min_width_edge_pair(const shared::Cell& cell, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_width_edge_pair(sel, layer, rule, threshold);
}

std::vector<Violation> check_min_width(shared::LayerSelection& sel, shared::LayerId layer,
                                       const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    geo::boundary::Boundary b;
    for (geo::Shape& s : sel.shapes(layer.layer)) b.push(std::move(s));
    b.compact();
    auto emit = [&](std::vector<PolygonF64> regions) {
        for (PolygonF64& r : regions) out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(r)));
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
            if (pieces) emit(check_min_width_poly(*pieces, threshold));
        } else if (const geo::Polygon* p = s.as_polygon()) {
            emit(check_min_width_poly({PolygonF64::from_polygon(*p)}, threshold));
        }
    }
    return out;
}

std::vector<Violation> check_min_width(const shared::Cell& cell, shared::LayerId layer, const shared::DRCRule& rule,
                                       uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_width(sel, layer, rule, threshold);
}

namespace {

using geo::Vector2;

constexpr double kPi = 3.141592653589793;

// The distance between two segments, in floats.
double segment_distance(Vector2 a0, Vector2 a1, Vector2 b0, Vector2 b1) {
    auto point_to = [](Vector2 p, Vector2 s0, Vector2 s1) {
        const Vector2 d = s1 - s0;
        const double dd = d.dot(d);
        const double t = dd > 0.0 ? std::clamp((p - s0).dot(d) / dd, 0.0, 1.0) : 0.0;
        return (s0 + t * d - p).length();
    };
    const Vector2 da = a1 - a0, db = b1 - b0;
    const double c0 = da.cross(b0 - a0), c1 = da.cross(b1 - a0), c2 = db.cross(a0 - b0), c3 = db.cross(a1 - b0);
    if (((c0 < 0.0 && c1 > 0.0) || (c0 > 0.0 && c1 < 0.0)) && ((c2 < 0.0 && c3 > 0.0) || (c2 > 0.0 && c3 < 0.0)))
        return 0.0;
    return std::min(std::min(point_to(a0, b0, b1), point_to(a1, b0, b1)),
                    std::min(point_to(b0, a0, a1), point_to(b1, a0, a1)));
}

// Whether the opening gives the polygon back as it is, so that nothing is removed. It does when
// the polygon winds once, no edge vanishes in the erosion (each keeps room to spare once its
// corners have moved in), no corner is sharper than the mitre limit, and no two edges come within
// reach of each other's erosion unless the boundary between them turns by less than a right angle
// (they then lie on the same side and do not face each other). The eroded polygon is then the
// polygon's edges moved in with the same corners, and growing it back puts every edge where it
// was. A convex polygon wide enough passes, and so does a disc whose rounded vertices dent it
// by less than a unit. Drawn by the engine, such a polygon would come back only to within the
// engine's grid, and the slivers along its edges would read as narrow; a polygon that fails any
// test goes through the engine.
bool opening_keeps_shape(const std::vector<Vector2>& ring, double radius, double room) {
    const size_t n = ring.size();
    if (n < 3 || n > UINT32_MAX) return false;
    // Corners sharper than the mitre limit, either way, are cut off; some room for the engine's
    // own test.
    const double max_turn = kPi - 1.01 * geo::offset::kMiterLimitAngle;
    std::vector<double> half_tan(n), turned(n + 1, 0.0);
    double total = 0.0, stretch = 1.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 e1 = ring[i] - ring[(i + n - 1) % n], e2 = ring[(i + 1) % n] - ring[i];
        const double cross = e1.cross(e2), dot = e1.dot(e2);
        if (!(cross != 0.0 || dot > 0.0)) return false;
        const double turn = std::atan2(cross, dot);
        if (!(std::fabs(turn) <= max_turn)) return false;
        total += turn;
        turned[i + 1] = turned[i] + std::fabs(turn);
        half_tan[i] = std::tan(0.5 * turn);
        stretch = std::max(stretch, 1.0 / std::cos(0.5 * turn));
    }
    if (!(std::fabs(total - 2.0 * kPi) < 1e-6)) return false;
    std::vector<geo::EdgeBox> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        if (!((b - a).length() - radius * (half_tan[i] + half_tan[(i + 1) % n]) > room)) return false;
        boxes[i] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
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
            if (segment_distance(ring[i], ring[(i + 1) % n], ring[k], ring[(k + 1) % n]) < reach) return false;
        }
    }
    return true;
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

// The opening of a counter-clockwise polygon. The growth back goes a few grid cells further than
// the erosion came in, so that where the polygon comes back unchanged the engine's rounding leaves
// no sliver along its edges; what the opening truly removes loses only that much at its border
// with the rest.
Opening open_ccw(const PolygonF64& polygon, const WidthParams& p) {
    Opening out;
    if (polygon.size() < 3) return out;
    const double A = abs_area(polygon);
    auto whole = [&]() {
        if (A > p.residue_area) {
            out.pieces.push_back(polygon);
            out.whole = true;
        }
        return out;
    };
    const double slack = 8.0 * growth_cell(polygon.vertices(), p.radius);
    if (opening_keeps_shape(polygon.vertices(), p.radius, slack)) return out;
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

}  // namespace

std::vector<PolygonF64> morphological_opening_violations(const PolygonF64& polygon, const WidthParams& p) {
    return open_ccw(shared::ccw_f64(polygon), p).pieces;
}

std::vector<PolygonF64> check_min_width_poly(const std::vector<PolygonF64>& polygons, uint32_t threshold,
                                             ProbeWork* work) {
    const WidthParams p = WidthParams::from_threshold(threshold);
    if (!(p.radius > 0.0)) return {};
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
        Opening opened = open_ccw(poly, p);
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
