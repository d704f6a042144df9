#pragma once
// The polygon-list pipeline as the cell-layer legalization uses it: the same as legalize_polygons,
// and it also hands back what the input covered, which the layer's loss report needs and the
// pipeline's normalizing union already measures.

#include <span>

#include "legalize/loss_report.hpp"
#include "zor_core/legalize/legalize.hpp"

namespace zor_core::legalize::detail {

// legalize_polygons, reporting nothing itself; `input` gains the box and area of the united input.
LegalizeResult legalize_polygons_measured(std::span<const geo::Polygon> polygons, const LegalizeConfig& cfg,
                                          loss_report::Extent& input);

}  // namespace zor_core::legalize::detail
