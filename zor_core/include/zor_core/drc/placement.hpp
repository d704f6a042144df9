#pragma once
// Placement queries against the interaction cache of a cell: whether a shape may go somewhere,
// how far it is from the forbidden regions of its layer and how far it may travel per direction.
// Nothing is rebuilt here: the answers are as current as the cell's interaction maps.

#include <cstdint>
#include <optional>

#include "zor_core/geo/gjk.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::project::technology {
class Technology;
}
namespace zor_core::library {
struct Cell;
}

namespace zor_core::drc::placement {

// Whether `shape`, moved by `transform`, may be added to `layer` of `cell`: it overlaps no
// forbidden region (rectangles may share an edge) and covers every required region. Paths always
// may, and so may any shape on a layer the cell has no record of.
bool is_legal_placement(const geo::Shape& shape, const geo::Translate& transform,
                        const library::Cell& cell, library::LayerId layer);

// Proximity of the moved shape to the forbidden regions of `layer`: overlapping, touching, or
// apart with the nearest vector and distance. `reach(axis, positive)` is the free travel in each
// of the four directions to the nearest obstacle that way (infinite when none); `axis` keeps,
// per axis, the smaller signed travel of the entries. Unobstructed when there is nothing.
geo::gjk::Proximity max_legal_translation(const geo::Shape& shape, const geo::Translate& transform,
                                          const library::Cell& cell, library::LayerId layer);

// Proximity from `a` towards `b` as the placement queries measure it: paths piece by piece, and
// a Round path, which has no pieces, by its box (as the overlap test judges it).
geo::gjk::Proximity shape_proximity(const geo::Shape& a, const geo::Shape& b);

// Whether every own shape of `child`, moved by `transform`, is a legal placement on its layer of
// `parent`. Shapes of the child's instances are not looked at.
bool is_legal_instance_placement(const library::Cell& child, const geo::Translate& transform,
                                 const library::Cell& parent);

// The largest enabled minimum spacing between two layers; none when no rule applies.
std::optional<uint32_t> max_layer_spacing(const project::technology::Technology& tech,
                                          library::LayerId a, library::LayerId b);

}  // namespace zor_core::drc::placement
