#include "sort/extremes.hpp"

#include <algorithm>
#include <cmath>

#include "sort/vec.hpp"
#include "zor_core/geo/hull.hpp"

namespace zor_viz::sort {

using project::Point2;
using project::Point3;

namespace {

// Faces of more points than this keep a hull.
constexpr size_t kHulled = 32;

}  // namespace

int axis_of(const Point3& n) {
    for (int k = 0; k < 3; ++k) {
        if ((n[k] == 1.0 || n[k] == -1.0) && n[(k + 1) % 3] == 0.0 && n[(k + 2) % 3] == 0.0) return k;
    }
    return -1;
}

Extremes::Extremes(const std::vector<Point3>& points)
    : points_(&points), lo_{INFINITY, INFINITY, INFINITY}, hi_{-INFINITY, -INFINITY, -INFINITY} {
    bool flat = true, finite = true;
    for (const auto& p : points) {
        for (int k = 0; k < 3; ++k) {
            lo_[k] = std::min(lo_[k], p[k]);
            hi_[k] = std::max(hi_[k], p[k]);
            finite = finite && std::isfinite(p[k]);
        }
        flat = flat && p[2] == points.front()[2];
    }
    if (points.size() <= kHulled || !flat || !finite) return;
    std::vector<zor_core::geo::Vector2> xy;
    xy.reserve(points.size());
    for (const auto& p : points) xy.emplace_back(p[0], p[1]);
    std::vector<Point2> h;
    for (const auto& v : zor_core::geo::convex_hull(std::move(xy))) h.push_back({v.x, v.y});
    if (h.size() < 3) return;
    const size_t m = h.size();
    std::vector<double> turn(m);
    for (size_t i = 0; i < m; ++i) {
        const Point2& a = h[i];
        const Point2& b = h[(i + 1) % m];
        turn[i] = std::atan2(a[0] - b[0], b[1] - a[1]);  // the outward normal (dy, -dx)
    }
    const size_t start = static_cast<size_t>(std::min_element(turn.begin(), turn.end()) - turn.begin());
    hull_.reserve(m);
    turn_.reserve(m);
    for (size_t k = 0; k < m; ++k) {
        const size_t i = (start + k) % m;
        // From the least, the directions ascend over one turn (rounding may leave a neighbour a
        // hair behind, which the search's look at the corners around the one it finds allows for).
        hull_.push_back(h[i]);
        turn_.push_back(turn[i]);
    }
}

double Extremes::extreme(const Point3& n, int axis, const Point3& o, bool greatest) const {
    if (axis >= 0 && std::isfinite(lo_[axis]) && std::isfinite(hi_[axis])) {
        const bool high = (n[axis] > 0.0) == greatest;
        return n[axis] * ((high ? hi_[axis] : lo_[axis]) - o[axis]);
    }
    if (!hull_.empty() && std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) &&
        (n[0] != 0.0 || n[1] != 0.0)) {
        // The corner whose edges' outward directions enclose the direction of n (or of -n).
        const double s = greatest ? 1.0 : -1.0;
        double a = std::atan2(s * n[1], s * n[0]);
        while (a < turn_.front()) a += 2.0 * M_PI;
        while (a >= turn_.front() + 2.0 * M_PI) a -= 2.0 * M_PI;
        const size_t m = hull_.size();
        const size_t k = static_cast<size_t>(std::upper_bound(turn_.begin(), turn_.end(), a) - turn_.begin()) % m;
        const double z = (*points_)[0][2];
        double best = greatest ? -INFINITY : INFINITY;
        for (size_t d = 0; d < 5; ++d) {
            const Point2& h = hull_[(k + m - 2 + d) % m];
            const double t = dot(n, sub({h[0], h[1], z}, o));
            // The corners and n are finite, so whether t is NaN depends on `o` alone: NaN here
            // is NaN at every point, which a scan returns.
            if (std::isnan(t)) return t;
            best = greatest ? std::max(best, t) : std::min(best, t);
        }
        return best;
    }
    double best = greatest ? -INFINITY : INFINITY;
    for (const auto& p : *points_) {
        const double t = dot(n, sub(p, o));
        best = greatest ? std::max(best, t) : std::min(best, t);
        if (std::isnan(t)) return t;
    }
    return best;
}

}  // namespace zor_viz::sort
