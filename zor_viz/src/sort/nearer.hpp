#pragma once
// Which of two faces is nearer the viewer where their pictures overlap, for faces whose planes
// decide nothing (each reaches to both sides of the other's plane): two wires crossing at
// different heights, a pillar standing in a ring's hole.

#include "zor_viz/project.hpp"

namespace zor_viz::sort {

struct PageBox {
    double x0, y0, x1, y1;
};

// A face with what the pairwise pass keeps of it: its page box over all rings and whether its
// first ring is convex.
struct Side {
    const project::Face2& face;
    const PageBox& box;
    bool convex;
};

// UFirst or VFirst: that face lies behind the other wherever they overlap. Split: they do not
// meet, but overlap in parts where different faces are in front, so no order of the whole faces
// is right. Unknown: they cut through each other (solids that interpenetrate), do not overlap,
// or touch only within `tol` (in the points' units).
enum class Nearer { Unknown, UFirst, VFirst, Split };

Nearer nearer(const Side& u, const Side& v, double tol);

}  // namespace zor_viz::sort
