#include "zor_viz/clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "derive/regions.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_viz::clip {

using zor_core::expected;
using zor_core::unexpected;
using solid::PolygonF64;
using solid::Prism;
using solid::Solid;
namespace bf = zor_core::geo::boolean_f64;

namespace {

struct Bounds {
    double xmin, ymin, zmin, xmax, ymax, zmax;
};

bool any_side(const config::Box3& b) { return b.xmin || b.xmax || b.ymin || b.ymax || b.zmin || b.zmax; }

void record(const config::Box3& b, CutPlanes& planes) {
    for (const auto& v : {b.xmin, b.xmax}) if (v) planes.x.push_back(*v);
    for (const auto& v : {b.ymin, b.ymax}) if (v) planes.y.push_back(*v);
    for (const auto& v : {b.zmin, b.zmax}) if (v) planes.z.push_back(*v);
}

struct Box {
    std::vector<PolygonF64> rect;
    double zlo, zhi;
};

Box box_of(const config::Box3& b, const Bounds& pad) {
    const double x0 = b.xmin.value_or(pad.xmin), x1 = b.xmax.value_or(pad.xmax);
    const double y0 = b.ymin.value_or(pad.ymin), y1 = b.ymax.value_or(pad.ymax);
    return Box{{PolygonF64({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})}, b.zmin.value_or(pad.zmin),
               b.zmax.value_or(pad.zmax)};
}

}  // namespace

expected<CutPlanes, VizError> apply(std::vector<Solid>& solids, const config::ViewCfg& view) {
    CutPlanes planes;
    const bool clip = any_side(view.clip);
    const bool cut = view.cutaway.enabled && any_side(view.cutaway.bounds);
    if (!clip && !cut) return planes;

    constexpr double inf = std::numeric_limits<double>::infinity();
    Bounds pad{inf, inf, inf, -inf, -inf, -inf};
    for (const Solid& s : solids) {
        for (const Prism& p : s.prisms) {
            for (const PolygonF64& poly : p.polygons) {
                for (const auto& v : poly.vertices()) {
                    pad.xmin = std::min(pad.xmin, v.x);
                    pad.xmax = std::max(pad.xmax, v.x);
                    pad.ymin = std::min(pad.ymin, v.y);
                    pad.ymax = std::max(pad.ymax, v.y);
                }
            }
            pad.zmin = std::min(pad.zmin, p.z0);
            pad.zmax = std::max(pad.zmax, p.z1);
        }
    }
    pad.xmin -= 1.0, pad.ymin -= 1.0, pad.zmin -= 1.0;
    pad.xmax += 1.0, pad.ymax += 1.0, pad.zmax += 1.0;

    if (clip) {
        record(view.clip, planes);
        const Box b = box_of(view.clip, pad);
        for (Solid& s : solids) {
            std::vector<Prism> out;
            for (Prism& p : s.prisms) {
                const double lo = std::fmax(p.z0, b.zlo), hi = std::fmin(p.z1, b.zhi);
                if (lo >= hi) continue;
                auto r = bf::intersection_f64(p.polygons, b.rect);
                if (!r) return unexpected(derive::bool_err(std::move(r).error(), s.name));
                if (r->polygons.empty()) continue;
                out.push_back(solid::make_prism(std::move(r->polygons), lo, hi));
            }
            s.prisms = std::move(out);
        }
    }
    if (cut) {
        record(view.cutaway.bounds, planes);
        const Box b = box_of(view.cutaway.bounds, pad);
        for (Solid& s : solids) {
            std::vector<Prism> out;
            for (Prism& p : s.prisms) {
                if (b.zlo >= p.z1 || p.z0 >= b.zhi) {
                    out.push_back(std::move(p));
                    continue;
                }
                if (b.zlo > p.z0) out.push_back(solid::make_prism(p.polygons, p.z0, b.zlo));
                auto r = bf::difference_f64(p.polygons, b.rect);
                if (!r) return unexpected(derive::bool_err(std::move(r).error(), s.name));
                if (!r->polygons.empty()) {
                    out.push_back(Prism{std::move(r->polygons), std::max(p.z0, b.zlo), std::min(p.z1, b.zhi),
                                        std::nullopt, std::nullopt});
                }
                if (p.z1 > b.zhi) out.push_back(solid::make_prism(std::move(p.polygons), b.zhi, p.z1));
            }
            s.prisms = std::move(out);
        }
    }
    return planes;
}

}  // namespace zor_viz::clip
