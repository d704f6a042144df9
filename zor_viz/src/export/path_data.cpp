/*
 * Reads path-data numbers as the renderer's parser takes them and bounds each step's length from
 * above; the header's step walkers call next_number for every argument.
 */
#include "export/path_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace zor_viz::export_::path_data {

bool next_number(std::string_view s, size_t& p, double& v) {
    while (p < s.size() && is_separator(s[p])) ++p;
    if (p >= s.size()) return false;
    size_t from = p;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over first.
    if (s[from] == '+') ++from;
    const auto r = std::from_chars(s.data() + from, s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        v = 0.0;  // the renderer would not draw it sensibly either; its place matters little
    } else if (r.ec != std::errc()) {
        return false;
    }
    // On failure `p` stays at the offending character, so the walker finds the command letter
    // there.
    p = static_cast<size_t>(r.ptr - s.data());
    // from_chars also reads "inf" and "nan", which become 0 here.
    if (!std::isfinite(v)) v = 0.0;
    return true;
}

namespace {

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

double length_bound(const Step& s) {
    switch (s.kind) {
        case Step::Kind::line: return distance(s.from, s.to);
        case Step::Kind::cubic: return distance(s.from, s.c1) + distance(s.c1, s.c2) + distance(s.c2, s.to);
        case Step::Kind::quadratic: return distance(s.from, s.c1) + distance(s.c1, s.to);
        case Step::Kind::arc: {
            double rx = std::fabs(s.rx), ry = std::fabs(s.ry);
            const double chord = distance(s.from, s.to);
            if (!(rx > 0.0) || !(ry > 0.0)) return chord;  // a line
            // Radii too small to reach the end grow, in proportion, until they do.
            const double phi = s.angle * std::numbers::pi / 180.0;
            const double dx = (s.from.x - s.to.x) / 2.0, dy = (s.from.y - s.to.y) / 2.0;
            const double x1 = std::cos(phi) * dx + std::sin(phi) * dy;
            const double y1 = -std::sin(phi) * dx + std::cos(phi) * dy;
            // Above 1 no ellipse of these radii reaches both ends; e.g. rx = ry = 1, ends 4 apart,
            // angle 0: x1 = 2, grow = 4, radii become 2, bound 4π ≈ 12.57.
            const double grow = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
            if (grow > 1.0) {
                rx *= std::sqrt(grow);
                ry *= std::sqrt(grow);
            }
            // The larger radius's full circle is at least the ellipse's perimeter, which bounds
            // any arc on it.
            return std::max(chord, 2.0 * std::numbers::pi * std::max(rx, ry));
        }
    }
    return 0.0;
}

}  // namespace zor_viz::export_::path_data
