#pragma once
// The few vector sums the depth order is made of.

#include "zor_viz/project.hpp"

namespace zor_viz::sort {

inline double dot(const project::Point3& a, const project::Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline project::Point3 sub(const project::Point3& a, const project::Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Twice the signed area of the page triangle a, b, c: positive when it turns left.
inline double orient(const project::Point2& a, const project::Point2& b, const project::Point2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

}  // namespace zor_viz::sort
