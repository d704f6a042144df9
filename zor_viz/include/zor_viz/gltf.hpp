#pragma once
// The extruded scene as one binary glTF 2.0 file: one primitive and material per solid,
// positions only, y up, micrometres.

#include <array>
#include <string>
#include <vector>

#include "zor_viz/extrude.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::gltf {

using Point3 = std::array<double, 3>;
using Triangle = std::array<Point3, 3>;

// Walls of an earlier solid lose the parts that face a coplanar wall of a later opaque solid
// (opacity 1 or more: a translucent one leaves them, as they show through it); walls of invisible
// (opacity 0) solids go. Every other face comes back unchanged.
std::vector<extrude::Face> cut_covered_walls(const std::vector<extrude::Face>& faces,
                                             const std::vector<solid::Solid>& solids);

// A wall as two triangles; a cap (with holes) through the triangulation, wound along its normal.
std::vector<Triangle> triangles(const extrude::Face& face);

// The GLB bytes. Never fails.
std::string emit(const std::vector<extrude::Face>& faces, const std::vector<solid::Solid>& solids,
                 double z_exaggeration);

// Shortest text that reads back as the same double; whole numbers keep ".0". Non-finite values
// never reach it.
void append_json_number(std::string& out, double v);

}  // namespace zor_viz::gltf
