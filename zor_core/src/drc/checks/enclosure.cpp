#include "zor_core/drc/checks/enclosure.hpp"

#include <cmath>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::enclosure {

using geo::PolygonF64;

std::vector<Violation> check_min_enclosure(shared::LayerSelection& sel, const Technology& tech,
                                           shared::LayerId outer, shared::LayerId inner,
                                           const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    const std::vector<PolygonF64>& inner_polys = sel.polygon_f64s(inner.layer);
    if (inner_polys.empty()) return out;
    const std::vector<PolygonF64>& outer_polys = sel.polygon_f64s(outer.layer);

    std::vector<PolygonF64> outer_union;
    if (!outer_polys.empty()) outer_union = errors::or_panic(geo::boolean_f64::union_f64(outer_polys)).polygons;
    std::vector<PolygonF64> inner_union = errors::or_panic(geo::boolean_f64::union_f64(inner_polys)).polygons;

    // The outer layer shrunk by the threshold with its holes grown by it: inner shapes sitting in a
    // hole of the outer layer are not enclosed.
    const std::vector<PolygonF64> eroded = geo::offset::erode_winding_contours(outer_union, double(threshold));
    std::vector<PolygonF64> residue;
    if (eroded.empty())
        residue = std::move(inner_union);
    else
        residue = errors::or_panic(geo::boolean_f64::difference_f64(inner_union, eroded)).polygons;

    // A residue ring with holes is one finding: its holes (the rings after it, clockwise) are not
    // material and only reduce its area.
    const std::string inner_label = tech.layer_label(inner), outer_label = tech.layer_label(outer);
    std::vector<std::pair<size_t, double>> findings;  // ring index, area
    for (size_t i = 0; i < residue.size(); ++i) {
        const double a = residue[i].signed_area();
        if (a >= 0.0 || findings.empty())
            findings.emplace_back(i, std::fabs(a));
        else
            findings.back().second = std::max(0.0, findings.back().second - std::fabs(a));
    }
    for (const auto& [i, area] : findings) {
        std::string msg = "inner layer " + inner_label + " not enclosed by " + std::to_string(threshold) +
                          " DBU on outer layer " + outer_label + " (residual area " + text::fmt_fixed(area, 0) +
                          " DBU²)";
        out.push_back(shared::make_violation(sel.cell(), outer, inner, rule, area, double(threshold),
                                             shared::ViolationGeometry::area(std::move(residue[i])), threshold,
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
