#include "zor_viz/project.hpp"

#include <algorithm>
#include <cmath>

#include "derive/regions.hpp"
#include "total_order.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_viz::project {

using solid::PolygonF64;
using solid::Solid;
namespace bf = zor_core::geo::boolean_f64;

constexpr double kDeg = 0.017453292519943295;

std::vector<Face2> axonometric(const std::vector<extrude::Face>& faces, const config::ViewCfg& view) {
    const double a = view.azimuth * kDeg, e = view.elevation * kDeg, s = view.scale, k = view.z_exaggeration;
    const double sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
    std::vector<Face2> out;
    out.reserve(faces.size());
    for (const extrude::Face& f : faces) {
        Face2 g;
        g.rings.reserve(f.rings.size());
        size_t n = 0;
        double sum_d = 0.0, sum_z = 0.0;
        for (const auto& ring : f.rings) {
            std::vector<Point2> r2;
            r2.reserve(ring.size());
            for (const auto& p : ring) {
                const double zk = p[2] * k;
                const double d = p[0] * sa + p[1] * ca;
                r2.push_back({s * (p[0] * ca - p[1] * sa), -s * (zk * ce + d * se)});
                g.points.push_back({p[0], p[1], zk});
                ++n;
                sum_d += d;
                sum_z += zk;
            }
            g.rings.push_back(std::move(r2));
        }
        const double nx = f.normal[0], ny = f.normal[1], nz = f.normal[2];
        const double nd = nx * sa + ny * ca;
        const double cnt = static_cast<double>(n);
        g.facing = nz * se - nd * ce;
        g.depth = (sum_z / cnt) * se - (sum_d / cnt) * ce;
        g.height = sum_z / cnt;
        switch (f.kind) {
            case extrude::Kind::Top: g.shade = ShadeKind::Top; break;
            case extrude::Kind::Bottom: g.shade = ShadeKind::Bottom; break;
            case extrude::Kind::Cut: g.shade = ShadeKind::Cut; break;
            case extrude::Kind::Wall:
                g.shade = std::fabs(nx * ca - ny * sa) >= std::fabs(nd) ? ShadeKind::SideA : ShadeKind::SideB;
                break;
        }
        g.solid = f.solid;
        g.normal = f.normal;
        out.push_back(std::move(g));
    }
    return out;
}

bool in_material(const std::vector<std::vector<Point2>>& rings, const Point2& p) {
    bool in = false;
    for (const auto& ring : rings) {
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const auto& a = ring[i];
            const auto& b = ring[j];
            if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
        }
    }
    return in;
}

std::vector<OutlineRun> outline_runs(const Face2& face) {
    std::vector<OutlineRun> out;
    for (size_t r = 0; r < face.rings.size(); ++r) {
        const auto& ring = face.rings[r];
        const size_t m = ring.size();
        const bool seamed = r < face.seams.size() && face.seams[r].size() == m &&
                            std::find(face.seams[r].begin(), face.seams[r].end(), 1) != face.seams[r].end();
        if (!seamed) {
            if (m > 0) out.push_back({ring, true});
            continue;
        }
        const auto& seam = face.seams[r];
        // Start right after a seam, so that every run is whole.
        size_t start = 0;
        while (!seam[(start + m - 1) % m]) ++start;
        OutlineRun run;
        for (size_t k = 0; k < m; ++k) {
            const size_t i = (start + k) % m;
            if (seam[i]) {
                if (run.points.size() >= 2) out.push_back(std::move(run));
                run = OutlineRun{};
                continue;
            }
            if (run.points.empty()) run.points.push_back(ring[i]);
            run.points.push_back(ring[(i + 1) % m]);
        }
        if (run.points.size() >= 2) out.push_back(std::move(run));
    }
    return out;
}

std::vector<std::pair<double, double>> intervals(const std::vector<PolygonF64>& polygons, config::Axis axis,
                                                 double offset) {
    std::vector<double> cross;
    auto walk = [&](const derive::Ring& ring) {
        const size_t n = ring.size();
        for (size_t i = 0; i < n; ++i) {
            const auto& pi = ring[i];
            const auto& pj = ring[(i + 1) % n];
            if (axis == config::Axis::Y) {
                if ((offset >= pi.y) != (offset >= pj.y)) {
                    cross.push_back(pi.x + (pj.x - pi.x) * (offset - pi.y) / (pj.y - pi.y));
                }
            } else if ((offset >= pi.x) != (offset >= pj.x)) {
                cross.push_back(pi.y + (pj.y - pi.y) * (offset - pi.x) / (pj.x - pi.x));
            }
        }
    };
    for (const derive::Region& r : derive::group_regions(polygons)) {
        walk(r.outer);
        for (const auto& h : r.holes) walk(h);
    }
    std::sort(cross.begin(), cross.end(), total_less);
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i + 1 < cross.size(); i += 2) {
        if (cross[i + 1] - cross[i] > 1e-9) out.emplace_back(cross[i], cross[i + 1]);
    }
    return out;
}

std::vector<Face2> section(const std::vector<Solid>& solids, const config::ViewCfg& view) {
    const double s = view.scale, k = view.z_exaggeration;
    std::vector<Face2> out;
    auto base = [&](size_t i) {
        Face2 f;
        f.solid = i;
        f.normal = {0.0, 0.0, 1.0};
        f.facing = 1.0;
        f.depth = static_cast<double>(i);
        f.shade = ShadeKind::Cut;
        return f;
    };
    for (size_t i = 0; i < solids.size(); ++i) {
        const Solid& sol = solids[i];
        if (!sol.visible) continue;
        struct Cut {
            double a, b, z0, z1;
        };
        std::vector<Cut> cuts;
        for (const auto& p : sol.prisms) {
            for (auto [a, b] : intervals(p.polygons, view.section.axis, view.section.offset)) {
                cuts.push_back({a, b, p.z0, p.z1});
            }
        }
        if (!sol.fill_around) {
            for (const Cut& c : cuts) {
                Face2 f = base(i);
                f.rings.push_back({{c.a * s, -c.z0 * k * s}, {c.b * s, -c.z0 * k * s}, {c.b * s, -c.z1 * k * s},
                                   {c.a * s, -c.z1 * k * s}});
                f.height = (c.z0 + c.z1) / 2.0;
                out.push_back(std::move(f));
            }
            continue;
        }
        std::vector<PolygonF64> rects;
        rects.reserve(cuts.size());
        for (const Cut& c : cuts) rects.push_back(PolygonF64({{c.a, c.z0}, {c.b, c.z0}, {c.b, c.z1}, {c.a, c.z1}}));
        if (rects.empty()) continue;
        auto united = bf::union_f64(rects);
        const std::vector<PolygonF64>& shapes = united ? united->polygons : rects;
        for (const derive::Region& r : derive::group_regions(shapes)) {
            Face2 f = base(i);
            auto put = [&](const derive::Ring& ring) {
                std::vector<Point2> pts;
                pts.reserve(ring.size());
                for (const auto& v : ring) pts.push_back({v.x * s, -v.y * k * s});
                f.rings.push_back(std::move(pts));
            };
            put(r.outer);
            for (const auto& h : r.holes) put(h);
            double sum = 0.0;
            for (const auto& v : r.outer) sum += v.y;
            f.height = sum / static_cast<double>(r.outer.size());
            out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace zor_viz::project
