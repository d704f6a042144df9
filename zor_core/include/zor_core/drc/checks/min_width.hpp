#pragma once
// Minimum width. The default engine merges the layer and sweeps facing edge pairs across the
// inside; the polygon engine tests each merged shape by a morphological opening plus rays cast
// perpendicular to the edges near convex corners.

#include <cstdint>
#include <optional>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/polygon_f64.hpp"

namespace zor_core::drc::checks::min_width {

using geo::PolygonF64;

// The quantities of one polygon-mode test, derived from the threshold w.
struct WidthParams {
    double min_width = 0.0;       // w
    double tolerance = 0.0;       // 0.0001 w: the small opening that cleans residue slivers
    double radius = 0.0;          // 0.5 w - tolerance
    double residue_area = 0.0;    // 0.01 radius²
    double min_piece_area = 1.0;  // smallest piece that counts
    static WidthParams from_threshold(uint32_t threshold);
};

// Edge-pair mode.
std::vector<Violation> check_min_width_edge_pair(const shared::Cell& cell, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold);
std::vector<Violation> check_min_width_edge_pair(shared::LayerSelection& sel, shared::LayerId layer,
                                                 const shared::DRCRule& rule, uint32_t threshold);
// Refused (TooManyPairs) when more than `most` width ribbons, and edge_pair::kRibbonsPerEdge
// more for each edge swept, would have to be united (`most` SIZE_MAX: never).
expected<std::vector<Violation>, drc::error::DrcError> check_min_width_edge_pair_bounded(
    shared::LayerSelection& sel, shared::LayerId layer, const shared::DRCRule& rule, uint32_t threshold,
    size_t most);

// Polygon mode: each cluster of touching shapes united, and each path with its pieces united into
// the one wire they draw, tested on its own.
std::vector<Violation> check_min_width(const shared::Cell& cell, shared::LayerId layer,
                                       const shared::DRCRule& rule, uint32_t threshold);
std::vector<Violation> check_min_width(shared::LayerSelection& sel, shared::LayerId layer,
                                       const shared::DRCRule& rule, uint32_t threshold);
// The same with the layer given as number and datatype (the form the Python check calls).
inline std::vector<Violation> check_min_width(const shared::Cell& cell, uint16_t layer, uint16_t datatype,
                                              const shared::DRCRule& rule, uint32_t threshold) {
    return check_min_width(cell, shared::LayerId{layer, datatype}, rule, threshold);
}

// The polygon-mode check of one layer for a single ad-hoc rule, refused (TooManyCrossings) when the
// outlines of its openings would take the union more than `most_crossings` scan-line steps.
expected<std::vector<Violation>, drc::error::DrcError> check_min_width_bounded(const shared::Cell& cell,
                                                                              shared::LayerId layer,
                                                                              const shared::DRCRule& rule,
                                                                              uint32_t threshold,
                                                                              uint64_t most_crossings);

// What the probes and the opening of one or more calls cast and handed on, summed; tests bound the
// work with it.
struct ProbeWork {
    size_t rays = 0;           // rays cast (probes, bisection steps and strip samples)
    size_t segment_tests = 0;  // ray against edge intersections computed
    size_t strip_points = 0;   // vertices of the strips handed to the union
    size_t candidates = 0;     // edges the segment index handed over as possibly in front of one
    size_t opened_vertices = 0;  // vertices of the polygons whose opening went through the engine
};

// The too-narrow regions of one region set as a flat ring list (outer rings counter-clockwise,
// holes as rings of their own, rings of 1 DBU² or less dropped). Empty for a threshold of 0 and
// for polygons of fewer than three vertices or zero area. Either orientation of a polygon gives
// the same regions. A polygon the opening reports whole is not probed: its strips lie inside it.
std::vector<PolygonF64> check_min_width_poly(const std::vector<PolygonF64>& polygons, uint32_t threshold,
                                             ProbeWork* work = nullptr);

// What the opening (erode by radius, dilate back) takes away from one polygon, either orientation.
std::vector<PolygonF64> morphological_opening_violations(const PolygonF64& polygon, const WidthParams& p);

// The strips next to convex corners where a ray into the polygon meets the opposite boundary
// closer than `min_width`, clipped to the polygon. Rays are cast only where some edge lies in
// front of the probed edge within `min_width`.
std::vector<PolygonF64> edge_perp_violations(const PolygonF64& polygon, double min_width, double step,
                                             ProbeWork* work = nullptr);

// The reach of the probes around each vertex of a counter-clockwise ring: min_width over the sine
// of half the interior angle at convex vertices, 0 elsewhere.
std::vector<double> convex_vertex_influence(const std::vector<geo::Vector2>& ring, double min_width);

// An Area finding ("measured width: {:.0} DBU"): the width measured across the region when given,
// else the smaller side of the region's bounding box.
Violation width_violation(const shared::Cell& cell, shared::LayerId layer, const shared::DRCRule& rule,
                          uint32_t threshold, PolygonF64 region, std::optional<double> measured = std::nullopt);

}  // namespace zor_core::drc::checks::min_width
