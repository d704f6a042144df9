#pragma once
// Placement queries against the interaction cache of a cell.

#include "zor_core/geo/shape.hpp"
#include "zor_core/library/instance.hpp"
#include "zor_core/library/layer.hpp"

namespace zor_core::library {
struct Cell;
}

namespace zor_core::geo::placement {

// Whether `shape`, moved by `transform`, may be added to `layer` of `cell`: paths always may, and
// so may any shape on a layer the cell has no record of. Nothing is rebuilt first.
bool is_legal_placement(const Shape& shape, const library::Translate& transform,
                        const library::Cell& cell, library::LayerId layer);

}  // namespace zor_core::geo::placement
