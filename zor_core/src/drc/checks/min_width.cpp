#include "zor_core/drc/checks/min_width.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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
    for (PolygonF64& r : edge_pair::check_internal_width(regions, EdgePairOptions::for_threshold(threshold)))
        out.push_back(width_violation(sel.cell(), layer, rule, threshold, std::move(r)));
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

std::vector<PolygonF64> morphological_opening_violations(const PolygonF64& polygon, const WidthParams& p) {
    std::vector<PolygonF64> out;
    if (polygon.size() < 3) return out;
    const double A = abs_area(polygon);
    auto whole = [&]() {
        std::vector<PolygonF64> r;
        if (A > p.residue_area) r.push_back(polygon);
        return r;
    };
    const std::vector<PolygonF64> eroded = outline(polygon, -p.radius);
    if (eroded.empty()) return whole();
    double E = 0.0;
    for (const PolygonF64& r : eroded) E += r.signed_area();
    if (E >= A) return whole();
    std::vector<PolygonF64> dilated;
    for (const PolygonF64& r : eroded) {
        if (r.size() < 3) continue;
        for (PolygonF64& d : outline(r, p.radius)) dilated.push_back(std::move(d));
    }
    if (dilated.empty()) return whole();
    const auto residue = errors::or_panic(geo::boolean_f64::difference_f64({polygon}, dilated));
    for (const PolygonF64& ring : residue.polygons) {
        if (!(abs_area(ring) > p.residue_area) || ring.size() < 3) continue;
        for (const PolygonF64& shrunk : outline(ring, -p.tolerance)) {
            if (shrunk.size() < 3) continue;
            for (PolygonF64& grown : outline(shrunk, p.tolerance))
                if (abs_area(grown) > p.residue_area) out.push_back(std::move(grown));
        }
    }
    return out;
}

std::vector<PolygonF64> check_min_width_poly(const std::vector<PolygonF64>& polygons, uint32_t threshold) {
    const WidthParams p = WidthParams::from_threshold(threshold);
    if (!(p.radius > 0.0)) return {};
    std::vector<PolygonF64> raw;
    for (const PolygonF64& poly : polygons) {
        if (poly.size() < 3 || poly.signed_area() == 0.0) continue;
        bool finite = true;
        for (const geo::Vector2& v : poly.vertices()) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
        if (!finite) continue;
        for (PolygonF64& r : morphological_opening_violations(poly, p)) raw.push_back(std::move(r));
        for (PolygonF64& r : edge_perp_violations(poly, p.min_width, 1.0)) raw.push_back(std::move(r));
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
