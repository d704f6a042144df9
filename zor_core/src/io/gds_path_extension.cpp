#include "io/gds_path_extension.hpp"

#include <algorithm>
#include <cmath>

#include "zor_core/numeric.hpp"

namespace zor_core::io::gds_reader {

using geo::Vertex;

namespace {

// Moves points.front() by `ext` away from the first point that differs from it. False when there
// is no such point.
bool extend_front(std::vector<Vertex>& points, int32_t ext) {
    size_t next = 1;
    while (next < points.size() && points[next] == points.front()) ++next;
    if (next == points.size()) return false;
    if (ext == 0) return true;
    const Vertex from = points.front(), to = points[next];
    const double dx = double(from.x) - double(to.x), dy = double(from.y) - double(to.y);
    const double length = std::hypot(dx, dy);
    // Copies of the first point go with it; a pull of the whole segment or more stops at its end.
    points.erase(points.begin() + 1, points.begin() + ptrdiff_t(next));
    if (double(ext) <= -length) {
        points.erase(points.begin());
        return true;
    }
    // The unit direction is exact along the axes, so those moves are exact. A rounded point
    // between two integer points stays in the segment's box, so a pull never passes the next point.
    const double ux = dx / length, uy = dy / length;
    points.front() = {numeric::round_to_i32(double(from.x) + double(ext) * ux),
                      numeric::round_to_i32(double(from.y) + double(ext) * uy)};
    return true;
}

}  // namespace

std::optional<geo::Path> extended_path(std::vector<Vertex> points, int32_t width, int32_t begin, int32_t end) {
    if (begin == end && width > 0 && int64_t(begin) * 2 == int64_t(width)) {
        return geo::Path(std::move(points), width, geo::EndStyle::Square);
    }
    if (!extend_front(points, begin)) return geo::Path(std::move(points), width, geo::EndStyle::Butt);
    std::reverse(points.begin(), points.end());
    extend_front(points, end);
    std::reverse(points.begin(), points.end());
    const bool one_point = std::all_of(points.begin(), points.end(), [&](const Vertex& v) { return v == points.front(); });
    if (one_point) return std::nullopt;
    return geo::Path(std::move(points), width, geo::EndStyle::Butt);
}

}  // namespace zor_core::io::gds_reader
