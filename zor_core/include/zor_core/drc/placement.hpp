#pragma once
// Placement queries against the interaction cache of a cell.

#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::library {
struct Cell;
}

namespace zor_core::drc::placement {

// Whether `shape`, moved by `transform`, may be added to `layer` of `cell`: paths always may, and
// so may any shape on a layer the cell has no record of. Nothing is rebuilt first.
bool is_legal_placement(const geo::Shape& shape, const geo::Translate& transform,
                        const library::Cell& cell, library::LayerId layer);

}  // namespace zor_core::drc::placement
