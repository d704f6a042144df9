#pragma once
// The per-layer interaction cache of design-rule checking: for one layer and one source layer,
// the forbidden region a new shape must not overlap and the required region it must cover.
//
// Until the rule engine fills these regions the cache stays empty: the update and the rebuild
// below only keep the staleness stamps right, so every placement is legal.

#include "zor_core/geo/boundary.hpp"

namespace zor_core::project::technology {
class Technology;
}
// Declared only: the layer record includes this header for InteractionBoundary.
namespace zor_core::library {
struct Cell;
struct LayerId;
}

namespace zor_core::drc::interaction {

struct InteractionBoundary {
    geo::boundary::Boundary forbidden;
    geo::boundary::Boundary required;
};

// Brings the cell's entries up to date for one shape just appended to `layer` (the cell
// version already raised); leaves `layer` stale for the next rebuild.
void update_cache_for_new_shape(library::Cell& cell, const project::technology::Technology& tech,
                                library::LayerId layer, const geo::Shape& shape);

// Rebuilds the entries of every stale layer and stamps it with the current versions.
void rebuild_interaction_cache(library::Cell& cell, const project::technology::Technology& tech);

}  // namespace zor_core::drc::interaction
