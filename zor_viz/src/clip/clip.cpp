#include "zor_viz/clip.hpp"

#include <algorithm>
#include <cmath>

#include "derive/regions.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_viz::clip {

using zor_core::expected;
using zor_core::unexpected;
using solid::PolygonF64;
using solid::Bounds;
using solid::Prism;
using solid::Solid;
namespace bf = zor_core::geo::boolean_f64;

namespace {

bool any_side(const config::Box3& b) { return b.xmin || b.xmax || b.ymin || b.ymax || b.zmin || b.zmax; }

void record(const config::Box3& b, CutPlanes& planes) {
    for (const auto& v : {b.xmin, b.xmax}) if (v) planes.x.push_back(*v);
    for (const auto& v : {b.ymin, b.ymax}) if (v) planes.y.push_back(*v);
    for (const auto& v : {b.zmin, b.zmax}) if (v) planes.z.push_back(*v);
}

struct Box {
    std::vector<PolygonF64> rect;
    double zlo, zhi;
    double x0, x1, y0, y1;
};

Box box_of(const config::Box3& b, const Bounds& pad) {
    const double x0 = b.xmin.value_or(pad.xmin), x1 = b.xmax.value_or(pad.xmax);
    const double y0 = b.ymin.value_or(pad.ymin), y1 = b.ymax.value_or(pad.ymax);
    return Box{{PolygonF64({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})},
               b.zmin.value_or(pad.zmin),
               b.zmax.value_or(pad.zmax),
               x0,
               x1,
               y0,
               y1};
}

// The booleans compute on a grid of 2^29 steps across the larger half extent of their operands,
// so a result edge made by a side of the box comes back up to a step off that side, and off by a
// different amount for each prism: a section line lying on the side then met some solids cut there
// and missed others. Every coordinate within a few steps of a side is put back on the side (a
// shape's own edge that close to it is the side to any later stage), and rings that collapse in
// doing so go.
std::vector<PolygonF64> snap_to_sides(std::vector<PolygonF64> result, const std::vector<PolygonF64>& subject,
                                      const Box& b) {
    double lox = std::fmin(b.x0, b.x1), hix = std::fmax(b.x0, b.x1);
    double loy = std::fmin(b.y0, b.y1), hiy = std::fmax(b.y0, b.y1);
    for (const PolygonF64& poly : subject) {
        for (const auto& v : poly.vertices()) {
            lox = std::fmin(lox, v.x), hix = std::fmax(hix, v.x);
            loy = std::fmin(loy, v.y), hiy = std::fmax(hiy, v.y);
        }
    }
    // Four times the largest grid step the engine can have chosen for that extent.
    const double tol = std::ldexp(std::fmax(hix - lox, hiy - loy) / 2.0, -27);
    if (!(tol > 0.0) || !std::isfinite(tol)) return result;
    auto snap = [&](double v, double a, double c) {
        if (std::fabs(v - a) <= tol) return a;
        if (std::fabs(v - c) <= tol) return c;
        return v;
    };
    std::vector<PolygonF64> out;
    out.reserve(result.size());
    for (const PolygonF64& poly : result) {
        std::vector<zor_core::geo::Vector2> ring;
        ring.reserve(poly.size());
        for (const auto& v : poly.vertices()) {
            const zor_core::geo::Vector2 w{snap(v.x, b.x0, b.x1), snap(v.y, b.y0, b.y1)};
            if (ring.empty() || !(ring.back().x == w.x && ring.back().y == w.y)) ring.push_back(w);
        }
        while (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
        PolygonF64 snapped(std::move(ring));
        if (snapped.size() >= 3 && snapped.signed_area() != 0.0) out.push_back(std::move(snapped));
    }
    return out;
}

}  // namespace

expected<CutPlanes, VizError> apply(std::vector<Solid>& solids, const config::ViewCfg& view) {
    CutPlanes planes;
    const bool clip = any_side(view.clip);
    const bool cut = view.cutaway.enabled && any_side(view.cutaway.bounds);
    if (!clip && !cut) return planes;

    Bounds pad = solid::kNoBounds;
    for (const Solid& s : solids) pad = s.bounds(pad);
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
                std::vector<PolygonF64> kept = snap_to_sides(std::move(r->polygons), p.polygons, b);
                if (kept.empty()) continue;
                out.push_back(solid::make_prism(std::move(kept), lo, hi));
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
                std::vector<PolygonF64> kept = snap_to_sides(std::move(r->polygons), p.polygons, b);
                if (!kept.empty()) {
                    out.push_back(Prism{std::move(kept), std::max(p.z0, b.zlo), std::min(p.z1, b.zhi), std::nullopt,
                                        std::nullopt});
                }
                if (p.z1 > b.zhi) out.push_back(solid::make_prism(std::move(p.polygons), b.zhi, p.z1));
            }
            s.prisms = std::move(out);
        }
    }
    return planes;
}

}  // namespace zor_viz::clip
