#pragma once
// The scene's solids: one per configured solid, each a list of prisms (flat float rings in
// micrometres between two heights).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zor_core/geo/polygon_f64.hpp"

namespace zor_viz::solid {

using zor_core::geo::PolygonF64;

struct Prism {
    std::vector<PolygonF64> polygons;
    double z0 = 0.0;
    double z1 = 0.0;
    std::optional<std::vector<PolygonF64>> top_cap;
    std::optional<std::vector<PolygonF64>> bottom_cap;
};

// A slab without cap overrides.
inline Prism make_prism(std::vector<PolygonF64> polygons, double z0, double z1) {
    Prism p;
    p.polygons = std::move(polygons);
    p.z0 = z0;
    p.z1 = z1;
    return p;
}

// A box in micrometres: footprint and heights.
struct Bounds {
    double xmin, ymin, zmin, xmax, ymax, zmax;
};

struct Solid {
    std::string name;
    std::string style;
    std::string fill;
    std::string stroke;
    std::vector<Prism> prisms;
    std::optional<std::string> label;
    double opacity = 1.0;
    int32_t draw_order = 0;
    bool visible = true;
    bool fill_around = false;

    // Every polygon of every prism, in prism order, without a union.
    std::vector<PolygonF64> footprint() const {
        std::vector<PolygonF64> out;
        for (const Prism& p : prisms) out.insert(out.end(), p.polygons.begin(), p.polygons.end());
        return out;
    }

    // The box of every prism, grown from `from` (without prisms: `from` itself).
    Bounds bounds(Bounds from) const {
        for (const Prism& p : prisms) {
            for (const PolygonF64& poly : p.polygons) {
                for (const auto& v : poly.vertices()) {
                    from.xmin = std::min(from.xmin, v.x);
                    from.xmax = std::max(from.xmax, v.x);
                    from.ymin = std::min(from.ymin, v.y);
                    from.ymax = std::max(from.ymax, v.y);
                }
            }
            from.zmin = std::min(from.zmin, p.z0);
            from.zmax = std::max(from.zmax, p.z1);
        }
        return from;
    }
};

// The box that holds nothing, to grow from.
inline constexpr Bounds kNoBounds{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

}  // namespace zor_viz::solid
