/*
 * Turns each visible solid's prisms into flat faces: one top and one bottom cap per region of
 * polygons, plus one four-point wall for each long-enough ring edge. A face is tagged Cut when it
 * lies within 1e-6 of a clip plane. merge_walls then takes the vertical faces of fill_around
 * solids and groups them by solid, kind and line. It unions each group's rectangles in (position
 * along the line, height) coordinates and maps the result back to 3D as fewer, larger faces,
 * returning an error naming the solid if the union fails.
 */
#include "zor_viz/extrude.hpp"

#include <cmath>
#include <map>
#include <tuple>

#include "derive/regions.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/numeric.hpp"

namespace zor_viz::extrude {

using zor_core::expected;
using zor_core::unexpected;
using solid::PolygonF64;
using solid::Prism;
using solid::Solid;
namespace bf = zor_core::geo::boolean_f64;

namespace {

// True when v is within 1e-6 of some plane; an empty list gives false.
bool near_any(const std::vector<double>& planes, double v) {
    for (double p : planes) {
        if (std::fabs(p - v) < 1e-6) return true;
    }
    return false;
}

// group_regions pairs outer rings with their holes; each region becomes one face whose first ring
// is the outer one, then its holes, all lifted to height z.
void caps(const std::vector<PolygonF64>& polys, double z, Point3 normal, Kind kind, size_t solid,
          std::vector<Face>& out) {
    for (const derive::Region& r : derive::group_regions(polys)) {
        Face f;
        f.solid = solid;
        f.normal = normal;
        f.kind = kind;
        f.rings.reserve(1 + r.holes.size());
        auto lift = [&](const derive::Ring& ring) {
            std::vector<Point3> pts;
            pts.reserve(ring.size());
            for (const auto& v : ring) pts.push_back({v.x, v.y, z});
            f.rings.push_back(std::move(pts));
        };
        lift(r.outer);
        for (const auto& h : r.holes) lift(h);
        out.push_back(std::move(f));
    }
}

}  // namespace

std::vector<Face> extrude(const std::vector<Solid>& solids, const clip::CutPlanes& planes) {
    std::vector<Face> out;
    for (size_t si = 0; si < solids.size(); ++si) {
        const Solid& s = solids[si];
        if (!s.visible) continue;
        for (const Prism& p : s.prisms) {
            // A cap uses the prism's own cap polygons when present, else its footprint; a cap on a
            // z clip plane becomes Cut.
            caps(p.top_cap ? *p.top_cap : p.polygons, p.z1, {0.0, 0.0, 1.0},
                 near_any(planes.z, p.z1) ? Kind::Cut : Kind::Top, si, out);
            caps(p.bottom_cap ? *p.bottom_cap : p.polygons, p.z0, {0.0, 0.0, -1.0},
                 near_any(planes.z, p.z0) ? Kind::Cut : Kind::Bottom, si, out);
            for (const derive::Region& r : derive::group_regions(p.polygons)) {
                auto walls = [&](const derive::Ring& ring) {
                    const size_t n = ring.size();
                    for (size_t i = 0; i < n; ++i) {
                        const auto a = ring[i], b = ring[(i + 1) % n];
                        const double dx = b.x - a.x, dy = b.y - a.y;
                        const double L = std::sqrt(dx * dx + dy * dy);
                        // Written negated so a NaN length is skipped too, which keeps the division
                        // by L below away from zero.
                        if (!(L >= 1e-6)) continue;
                        // Only an axis-aligned edge lying on an x or y clip plane is a cut face.
                        const bool cut = (std::fabs(a.x - b.x) < 1e-6 && near_any(planes.x, a.x)) ||
                                         (std::fabs(a.y - b.y) < 1e-6 && near_any(planes.y, a.y));
                        Face f;
                        // Bottom a, bottom b, top b, top a: later code reads r[0]–r[1] as the base
                        // edge and r[2] as a top corner.
                        f.rings.push_back({{a.x, a.y, p.z0}, {b.x, b.y, p.z0}, {b.x, b.y, p.z1}, {a.x, a.y, p.z1}});
                        f.solid = si;
                        // The normal points to the right of a→b: a=(0,0), b=(1,0) gives (0,-1,0).
                        f.normal = {dy / L, -dx / L, 0.0};
                        f.kind = cut ? Kind::Cut : Kind::Wall;
                        out.push_back(std::move(f));
                    }
                };
                walls(r.outer);
                for (const auto& h : r.holes) walls(h);
            }
        }
    }
    return out;
}

expected<void, VizError> merge_walls(std::vector<Face>& faces, const std::vector<Solid>& solids) {
    using Key = std::tuple<size_t, Kind, int64_t, int64_t, int64_t>;
    std::map<Key, std::vector<Face>> groups;
    std::vector<Face> keep;
    keep.reserve(faces.size());
    for (Face& f : faces) {
        // Caps, and walls of solids that are not fill_around, pass through unchanged.
        if (f.normal[2] != 0.0 || !solids[f.solid].fill_around) {
            keep.push_back(std::move(f));
            continue;
        }
        const double nx = f.normal[0], ny = f.normal[1];
        const auto& p0 = f.rings.front().front();
        // Normal and line offset nx·x+ny·y, in millionths and rounded: walls of one kind facing
        // the same way on the same line share a group, e.g. normal (0,-1) at y=2.5 gives (…, 0,
        // -1000000, -2500000).
        const Key key{f.solid, f.kind, zor_core::numeric::round_to_i64(nx * 1e6),
                      zor_core::numeric::round_to_i64(ny * 1e6),
                      zor_core::numeric::round_to_i64((nx * p0[0] + ny * p0[1]) * 1e6)};
        groups[key].push_back(std::move(f));
    }
    faces = std::move(keep);
    for (auto& [key, group] : groups) {
        const Face& first = group.front();
        const Point3 n = first.normal;
        const double nx = n[0], ny = n[1];
        const double d = nx * first.rings[0][0][0] + ny * first.rings[0][0][1];
        // u runs along the line and height is the second coordinate, so each wall is a rectangle
        // in (u, z).
        auto u_of = [&](const Point3& p) { return nx * p[1] - ny * p[0]; };
        std::vector<PolygonF64> rects;
        rects.reserve(group.size());
        for (const Face& f : group) {
            const auto& r = f.rings.front();
            const double u0 = u_of(r[0]), u1 = u_of(r[1]);
            const double lo = std::min(u0, u1), hi = std::max(u0, u1);
            rects.push_back(PolygonF64({{lo, r[0][2]}, {hi, r[0][2]}, {hi, r[2][2]}, {lo, r[2][2]}}));
        }
        auto united = bf::union_f64(rects);
        if (!united) return unexpected(derive::bool_err(std::move(united).error(), solids[first.solid].name));
        for (const derive::Region& reg : derive::group_regions(united->polygons)) {
            Face f;
            f.solid = std::get<0>(key);
            f.kind = std::get<1>(key);
            f.normal = n;
            auto back = [&](const derive::Ring& ring) {
                std::vector<Point3> pts;
                pts.reserve(ring.size());
                // Inverse of the projection: point = n·d + u·(-ny, nx); for normal (0,-1), d=-2.5,
                // u=3 this gives (3, 2.5).
                for (const auto& v : ring) pts.push_back({nx * d - v.x * ny, ny * d + v.x * nx, v.y});
                f.rings.push_back(std::move(pts));
            };
            back(reg.outer);
            for (const auto& h : reg.holes) back(h);
            faces.push_back(std::move(f));
        }
    }
    return {};
}

}  // namespace zor_viz::extrude
