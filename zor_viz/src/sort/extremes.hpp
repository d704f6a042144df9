#pragma once
// The greatest or least of n . (p - o) over a flat face's 3-D points, for the plane tests of the
// pairwise order, without reading every point where that gives the same answer: for a normal along
// an axis from the points' extent, exactly as a scan would give it (subtraction rounds
// monotonically and the other terms are exact zeros); for a horizontal face of many points (a
// finely drawn cap) from the corners of its convex hull, where every linear function takes its
// extremes, found by the direction of the hull's edges.

#include <vector>

#include "zor_viz/project.hpp"

namespace zor_viz::sort {

// The axis of a normal that is exactly +-1 along it and 0 across, or -1.
int axis_of(const project::Point3& n);

class Extremes {
public:
    explicit Extremes(const std::vector<project::Point3>& points);

    // `axis` is axis_of(n). NaN when some point gives NaN, as a scan would.
    double extreme(const project::Point3& n, int axis, const project::Point3& o, bool greatest) const;

private:
    const std::vector<project::Point3>* points_;
    project::Point3 lo_, hi_;
    // For a horizontal face of many finite points: its hull counter-clockwise, starting at the
    // edge whose outward normal turns least, and each edge's outward direction as an angle,
    // ascending over one turn.
    std::vector<project::Point2> hull_;
    std::vector<double> turn_;
};

}  // namespace zor_viz::sort
