#pragma once
// The clipped scene as planar 3-D faces (caps and one wall per boundary edge), and the merging of
// the stacked wall pieces of fill_around solids into whole faces.

#include <array>
#include <cstdint>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_viz/clip.hpp"
#include "zor_viz/error.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::extrude {

using Point3 = std::array<double, 3>;

enum class Kind : uint8_t { Top, Bottom, Wall, Cut };

struct Face {
    // First ring the boundary, the others holes; no repeated closing point. Micrometres.
    std::vector<std::vector<Point3>> rings;
    size_t solid = 0;
    // Unit, pointing out of the solid.
    Point3 normal{0.0, 0.0, 0.0};
    Kind kind = Kind::Top;
};

std::vector<Face> extrude(const std::vector<solid::Solid>& solids, const clip::CutPlanes& planes);

// The faces of fill_around solids that lie against the material of solids they bury (the walls
// round a metal in an oxide, the caps under and over it) leave the list when all those solids
// are opaque: from wherever such a face turns to the viewer, the buried solid's own faces stand
// in front of it. The pictures need not order what none of them shows; the glTF keeps every face.
void drop_buried(std::vector<Face>& faces, const std::vector<solid::Solid>& solids);

// Vertical faces of fill_around solids leave their places and come back, united per plane, at
// the end of the list. On a boolean failure the list is incomplete.
zor_core::expected<void, VizError> merge_walls(std::vector<Face>& faces, const std::vector<solid::Solid>& solids);

}  // namespace zor_viz::extrude
