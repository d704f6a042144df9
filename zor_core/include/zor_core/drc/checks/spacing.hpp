#pragma once
// Minimum spacing within a layer and between two layers, and minimum notch (gaps inside one
// merged region). The default engine sweeps facing edge pairs across the outside; the polygon
// engine measures the distance between the outlines of merged regions (or, across two layers,
// of the shapes) and closes regions morphologically.

#include <cstdint>
#include <string_view>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"

namespace zor_core::project::technology {
class Technology;
}  // namespace zor_core::project::technology

namespace zor_core::drc::checks::spacing {

using geo::PolygonF64;
using project::technology::Technology;

// Polygon mode, one layer: every pair of merged regions closer than the threshold, each measured
// with its holes (a region never violates spacing with its own hole).
std::vector<Violation> check_min_spacing(const shared::Cell& cell, const Technology& tech,
                                         shared::LayerId layer, const shared::DRCRule& rule,
                                         uint32_t threshold);
std::vector<Violation> check_min_spacing(shared::LayerSelection& sel, const Technology& tech,
                                         shared::LayerId layer, const shared::DRCRule& rule,
                                         uint32_t threshold);

// Both modes, two layers: every shape of the first against every shape of the second (a path's
// pieces are one shape).
std::vector<Violation> check_min_spacing_cross(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold);
std::vector<Violation> check_min_spacing_cross(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold);

// Polygon mode notches: the morphological closing of each region minus the region.
std::vector<Violation> check_notch(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                   const shared::DRCRule& rule, uint32_t threshold);
std::vector<Violation> check_notch(shared::LayerSelection& sel, const Technology& tech,
                                   shared::LayerId layer, const shared::DRCRule& rule, uint32_t threshold);

// Edge-pair notches: gaps inside each region.
std::vector<Violation> check_notch_edge_pair(const shared::Cell& cell, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold);
std::vector<Violation> check_notch_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold);

// Edge-pair spacing: gaps between regions, then (when asked) gaps inside regions.
std::vector<Violation> check_spacing_edge_pair(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches);
std::vector<Violation> check_spacing_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches);

// The two distance checks refused (TooManyDistances) once measuring the outlines would take more
// than `most_steps` steps and 64 more for each of their edges (pairs of shapes, of runs of edges
// and of edges looked at, and findings); UINT64_MAX never refuses.
expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, uint64_t most_steps);
expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_cross_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, shared::LayerId other,
    const shared::DRCRule& rule, uint32_t threshold, uint64_t most_steps);

// The two edge-pair checks refused (TooManyPairs) when more than `most` ribbons, and
// edge_pair::kRibbonsPerEdge more for each edge swept, would have to be united (`most` SIZE_MAX:
// never).
expected<std::vector<Violation>, drc::error::DrcError> check_notch_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, size_t most);
expected<std::vector<Violation>, drc::error::DrcError> check_spacing_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, bool include_notches, size_t most);

// An Area finding for a gap piece ("{kind} narrower than {required} DBU on layer {label}").
Violation gap_violation(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                        const shared::DRCRule& rule, uint32_t required, std::string_view kind,
                        PolygonF64 piece);

// The notch pieces of one region: closing at half the threshold minus the region.
std::vector<PolygonF64> notch_violations_poly(const geo::Polygon& region, uint32_t threshold);

}  // namespace zor_core::drc::checks::spacing
