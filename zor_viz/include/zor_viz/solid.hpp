#pragma once
// The scene's solids: one per configured solid, each a list of prisms (flat float rings in
// micrometres between two heights).

#include <cstdint>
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
};

}  // namespace zor_viz::solid
