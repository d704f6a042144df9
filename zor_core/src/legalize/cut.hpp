#pragma once
// The cut of a width violation between two edges of a merged (octilinear) result: the region whose
// blocks the repair removes so that the two edges no longer face each other closer than the width.
//
// Removing the whole violation ribbon is right across a neck, but where an end or a corner of a
// slanted wire is too narrow the ribbon's outline runs at any angle; the new boundary it leaves is
// a fine staircase of every direction, which is again too narrow, and the repair eats the wire end
// after end. A cut instead leaves straight octilinear boundaries that the width rule accepts:
// - edges that run opposite each other (180° apart) are cut apart across the stretch where both
//   face each other: the material between them goes, the cut's sides square to them;
// - edges 135° apart (an axis edge against a diagonal one) meet as an end beside a slope: the one
//   whose near part is shorter (a step of a staircase, against the long end or side it faces) is
//   straightened along the direction square to the other (45° from its own), through its point
//   farthest into the material, so that the two then meet at a right angle. At the end of a wire
//   drawn at under 22.5° that flattens the side's diagonal steps beside a square end; above it,
//   it squares the end's axis steps to the diagonal.

#include <optional>

#include "zor_core/geo/polygon_f64.hpp"

namespace zor_core::legalize::cut {

// The cut of one ribbon as the width check found it (the near part of one edge, then that of the
// other: four points), as a rectangle in the frame of the kept direction; none when the ribbon's
// edges are not two octilinear edges 135° or 180° apart (a corner marker, a keyhole slit) or when
// two opposite edges face each other across no common stretch (only an end of one comes near the
// other): the caller then removes the violation itself.
std::optional<geo::PolygonF64> cut_of_ribbon(const geo::PolygonF64& ribbon);

}  // namespace zor_core::legalize::cut
