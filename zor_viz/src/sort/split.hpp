#pragma once
// A face cut in two by a plane, for a painting order that no order of whole faces gives (a ring's
// cap in front of a pillar's foot and behind its top). Each ring is clipped in 3-D and its page
// points follow by the same interpolation, which the projection keeps, since it is affine.

#include <utility>

#include "zor_viz/project.hpp"

namespace zor_viz::sort {

// The parts of the face behind and in front of the plane through `o` with normal `n` (side by the
// sign of n . (p - o), points within `eps` of the plane on both), each with its holes; the edges
// along the cut are marked as seams. A part with no area comes back without rings.
std::pair<project::Face2, project::Face2> split_by_plane(const project::Face2& face, const project::Point3& n,
                                                         const project::Point3& o, double eps);

}  // namespace zor_viz::sort
