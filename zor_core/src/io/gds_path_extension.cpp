#include "io/gds_path_extension.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zor_core/numeric.hpp"

namespace zor_core::io::gds_reader {

using geo::Vertex;
using Outcome = Extended::Outcome;

namespace {

// Drops the copies of the first point that follow it.
void drop_repeated_front(std::vector<Vertex>& points) {
    size_t next = 1;
    while (next < points.size() && points[next] == points.front()) ++next;
    if (next > 1) points.erase(points.begin() + 1, points.begin() + ptrdiff_t(next));
}

// Moves points.front() by `ext` away from the first point that differs from it. NoDirection,
// and nothing changed, when there is no such point.
Outcome extend_front(std::vector<Vertex>& points, int32_t ext) {
    if (points.empty()) return Outcome::NoDirection;
    size_t next = 1;
    while (next < points.size() && points[next] == points.front()) ++next;
    if (next == points.size()) return Outcome::NoDirection;
    drop_repeated_front(points);
    if (ext == 0) return Outcome::Extended;
    const Vertex from = points[0], to = points[1];
    const double dx = double(from.x) - double(to.x), dy = double(from.y) - double(to.y);
    const double length = std::hypot(dx, dy);
    // A pull of the whole segment or more stops at its end.
    if (double(ext) <= -length) {
        points.erase(points.begin());
        drop_repeated_front(points);
        return Outcome::Extended;
    }
    // The unit direction is exact along the axes, so those moves are exact. A rounded point
    // between two integer points stays in the segment's box, so a pull never passes the next point.
    const double ux = dx / length, uy = dy / length;
    double t = double(ext);
    Outcome outcome = Outcome::Extended;
    if (t > 0.0) {
        // How far the point may go along the segment and stay in the range: clamping each
        // coordinate on its own would turn the end segment instead.
        constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        double limit = t;
        if (ux > 0.0) limit = std::min(limit, (hi - double(from.x)) / ux);
        if (ux < 0.0) limit = std::min(limit, (lo - double(from.x)) / ux);
        if (uy > 0.0) limit = std::min(limit, (hi - double(from.y)) / uy);
        if (uy < 0.0) limit = std::min(limit, (lo - double(from.y)) / uy);
        if (limit < t) {
            t = std::max(limit, 0.0);
            outcome = Outcome::Limited;
        }
    }
    points.front() = {numeric::round_to_i32(double(from.x) + t * ux), numeric::round_to_i32(double(from.y) + t * uy)};
    // A pull that rounds onto the next point leaves it there once.
    drop_repeated_front(points);
    return outcome;
}

}  // namespace

Extended extended_path(std::vector<Vertex> points, int32_t width, int32_t begin, int32_t end) {
    std::vector<Vertex> moved = points;
    const Outcome front = extend_front(moved, begin);
    Outcome back = front;
    if (front != Outcome::NoDirection) {
        std::reverse(moved.begin(), moved.end());
        back = extend_front(moved, end);
        std::reverse(moved.begin(), moved.end());
    }
    const bool limited = front == Outcome::Limited || back == Outcome::Limited;
    // Extensions of half the width at both ends are square ends, where they fit the range.
    if (begin == end && width > 0 && int64_t(begin) * 2 == int64_t(width) && !limited) {
        return {geo::Path(std::move(points), width, geo::EndStyle::Square), Outcome::Extended};
    }
    if (front == Outcome::NoDirection) {
        return {geo::Path(std::move(points), width, geo::EndStyle::Butt), Outcome::NoDirection};
    }
    const bool one_point = std::all_of(moved.begin(), moved.end(), [&](const Vertex& v) { return v == moved.front(); });
    if (one_point) return {std::nullopt, Outcome::Extended};
    return {geo::Path(std::move(moved), width, geo::EndStyle::Butt), limited ? Outcome::Limited : Outcome::Extended};
}

}  // namespace zor_core::io::gds_reader
