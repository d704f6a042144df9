#pragma once
// Legalization: arbitrary polygons to grid-aligned polygons with horizontal, vertical and 45°
// edges that pass the width (and optionally the notch) rules. Plain mode stays inside the input,
// outward mode covers it, notch-fill mode (a minimum notch set) closes narrow gaps as well.
//
// Results are optional lists: absent means nothing survives, a present list is never empty.
// Non-convergence is a warning through the core's warning sink; the best result so far is
// returned. So is a lost shape: each connected input region that gives nothing, keeps less than
// half its area, or comes out in more pieces than it went in is named on a line of its own (the
// first few of a call, the rest counted). A shape too fine for
// its step (a quadtree walk past config::kMaxQuadtreeCells) is refused with TooManyCells, a width
// or notch far beyond its features (one check past config::kMaxEdgePairs) with TooManyEdgePairs,
// and a connected region whose checks and repairs together go past its allowance
// (config::kMaxCallWork, more for a region whose first pass costs much) with TooMuchWork, before
// the work runs away.

#include <optional>
#include <span>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/legalize/config.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::project::technology {
class Technology;
}

namespace zor_core::legalize {

using config::LegalizeConfig;

// The legalized regions (absent when nothing survives), or the refusal.
using Regions = std::optional<std::vector<geo::Polygon>>;
using LegalizeResult = expected<Regions, error::LegalizeError>;

LegalizeResult legalize_polygon(const geo::PolygonF64& ideal, const LegalizeConfig& cfg);

// Unites the polygons (fewer than 3 vertices dropped) and legalizes every connected region whole.
// The first region refused refuses the whole call.
LegalizeResult legalize_polygons(std::span<const geo::Polygon> polygons, const LegalizeConfig& cfg);

// A new detached cell: the target layer legalized, every other layer and the instances copied
// unchanged. Without a configuration one is derived from the technology, which fails only for a
// grid of 0 (a Config error); the legalization itself may be refused as above.
expected<library::Cell, error::LegalizeError> legalize_cell_layer(const library::Cell& cell, library::LayerId layer,
                                                                  const project::technology::Technology& tech,
                                                                  const LegalizeConfig* cfg);

namespace detail {
// Reached only through legalize_polygon when a minimum notch is set.
LegalizeResult legalize_with_notch_fill(const geo::PolygonF64& ideal, const LegalizeConfig& cfg);
}  // namespace detail

}  // namespace zor_core::legalize
