/*
 * Reports each edge of a vertex list whose direction is not within a hundredth of a degree of a
 * multiple of the rule's angle, one violation per edge. Directions run counter-clockwise from +x
 * in [0, 360). In closed rings, slit edges are excused.
 */
#include "zor_core/drc/checks/angle.hpp"

#include <cmath>
#include <optional>

#include "zor_core/geo/keyhole.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::angle {

namespace {
constexpr double kDegrees = 57.29577951308232;
constexpr double kTolerance = 0.01;
}  // namespace

double edge_direction_degrees(double dx, double dy) {
    // fmod keeps the sign of atan2's result, so a direction of -90 becomes 270 after the
    // correction.
    double deg = std::fmod(std::atan2(dy, dx) * kDegrees, 360.0);
    if (deg < 0.0) deg += 360.0;
    return deg;
}

std::vector<Violation> check_angles(std::vector<shared::VertexList> lists, double multiple,
                                    const shared::Cell& cell, shared::LayerId layer,
                                    const shared::DRCRule& rule) {
    std::vector<Violation> out;
    // A zero, negative, NaN or infinite multiple reports nothing, since NaN fails the comparison.
    if (!(multiple > 0.0) || !std::isfinite(multiple)) return out;
    for (const shared::VertexList& list : lists) {
        const auto vs = list.vertices();
        const size_t n = vs.size();
        if (n < 2) continue;
        // Slits only exist in closed rings (a path that doubles back is a real edge each way), and
        // they only excuse an edge: they are looked for once the first edge fails.
        std::optional<std::vector<bool>> slit;
        auto is_slit = [&](size_t i) {
            if (!list.closed()) return false;
            if (!slit) slit = geo::keyhole::find_slit_edges(std::vector<geo::Vertex>(vs.begin(), vs.end())).is_slit;
            return i < slit->size() && (*slit)[i];
        };
        // A closed ring of n vertices has n edges, the last one wrapping back to vertex 0; an open
        // path has n-1.
        const size_t edges = list.closed() ? n : n - 1;
        for (size_t i = 0; i < edges; ++i) {
            const geo::Vertex a = vs[i], b = vs[(i + 1) % n];
            const double dx = double(b.x) - double(a.x);
            const double dy = double(b.y) - double(a.y);
            // Repeated vertices give a zero-length edge with no direction, so it is skipped.
            if (dx * dx + dy * dy < 1e-18) continue;
            const double deg = edge_direction_degrees(dx, dy);
            const double r = std::fmod(deg, multiple);
            const double other = multiple - r;
            // The distance to the nearest multiple, on either side: with a multiple of 90, 359.995
            // gives r = 89.995 and other = 0.005, so the edge passes.
            const double deviation = (other < r) ? other : r;
            if (deviation <= kTolerance || is_slit(i)) continue;
            std::string msg = "Edge (" + std::to_string(a.x) + "," + std::to_string(a.y) + ")→(" +
                              std::to_string(b.x) + "," + std::to_string(b.y) + ") has angle " +
                              text::fmt_fixed(deg, 2) + "° (deviation " + text::fmt_fixed(deviation, 4) + "° from " +
                              text::fmt_plain(multiple) + "° multiple)";
            out.push_back(shared::make_violation(cell, layer, std::nullopt, rule, deg, deviation,
                                                 shared::ViolationGeometry::line(a.x, a.y, b.x, b.y), 0,
                                                 std::move(msg)));
        }
    }
    return out;
}

}  // namespace zor_core::drc::checks::angle
