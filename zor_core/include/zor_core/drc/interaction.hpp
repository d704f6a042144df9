#pragma once
// The per-layer interaction cache of design-rule checking: for one layer and one source layer,
// the forbidden region a new shape must not overlap and the required region it must cover.
//
// The rebuild turns the technology's enabled inter-layer spacing and enclosure rules into these
// regions for every stale layer; the incremental update folds one added shape in without a
// rebuild. Only the placement queries read them.

#include <cstdint>
#include <optional>

#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/polygon.hpp"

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

// The box to clip an enclosure complement to: `preferred` unless it is empty, else `fallback`,
// grown by `distance` on every side with saturation; none when both are empty.
std::optional<geo::Polygon> enclosure_clip_rect(const geo::AABB& preferred, const geo::AABB& fallback,
                                                int32_t distance);

// The band an enclosed shape may not reach: the clip rectangle (outline box grown by `distance`)
// minus the union of the outer material shrunk by `distance`. None when nothing is forbidden.
std::optional<geo::boundary::Boundary> enclosure_complement(const geo::boundary::Boundary& outer,
                                                            int32_t distance,
                                                            const geo::AABB& preferred);

}  // namespace zor_core::drc::interaction
