// The Python face of legalization: the immutable LegalizeConfig and the functions
// legalize_polygon, legalize_polygons and legalize_cell_layer.

#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "shapes.hpp"
#include "tech_types.hpp"
#include "zor_core/legalize/legalize.hpp"
#include "zor_core/library/technology_unit.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

using zor_core::geo::Polygon;
using zor_core::geo::PolygonF64;
using zor_core::legalize::LegalizeConfig;

struct PyLegalizeConfig : Borrowable {
    static constexpr const char* py_name = "LegalizeConfig";
    LegalizeConfig value;
    PyLegalizeConfig() = default;
    explicit PyLegalizeConfig(LegalizeConfig c) : value(c) {}
};

namespace {

std::optional<std::vector<PyPolygon>> wrap(zor_core::legalize::LegalizeResult result) {
    auto r = unwrap(std::move(result));
    if (!r) return std::nullopt;
    std::vector<PyPolygon> out;
    out.reserve(r->size());
    for (Polygon& p : *r) out.emplace_back(std::move(p));
    return out;
}

constexpr auto make_config = [](uint32_t step_size, uint32_t grid_size, std::optional<uint32_t> min_width,
                                bool outward, std::optional<uint32_t> min_notch) {
    LegalizeConfig c = unwrap(LegalizeConfig::create(step_size, grid_size));
    if (min_width) {
        if (*min_width == 0) raise_error(zor_core::legalize::error::LegalizeConfigError(zor_core::legalize::error::MinWidthZero{}));
        c.min_width = min_width;
    }
    if (min_notch) {
        if (*min_notch == 0) raise_value_error("min_notch must be greater than zero");
        c.min_notch = min_notch;
    }
    c.outward = outward;
    return PyLegalizeConfig(c);
};

constexpr auto with_step_size = [](const PyLegalizeConfig& self, uint32_t step_size) {
    LegalizeConfig fresh = unwrap(LegalizeConfig::create(step_size, self.value.grid_size));
    LegalizeConfig c = self.value;
    c.step_size = fresh.step_size;
    return PyLegalizeConfig(c);
};

constexpr auto from_technology = [](Ref<PyTechnology> tech, PyLayerId layer_id) {
    return PyLegalizeConfig(unwrap(LegalizeConfig::from_technology(tech->tech, layer_id.value)));
};

const Registrar config_registrar("LegalizeConfig", [](nb::module_& m) {
    ClassDef<PyLegalizeConfig>("(step_size, grid_size, min_width=None, outward=False, min_notch=None)", "")
        .constructor<make_config>()
        .property<[](const PyLegalizeConfig& s) { return s.value.step_size; }>("step_size")
        .property<[](const PyLegalizeConfig& s) { return s.value.grid_size; }>("grid_size")
        .property<[](const PyLegalizeConfig& s) { return s.value.min_width; }>("min_width")
        .property<[](const PyLegalizeConfig& s) { return s.value.min_notch; }>("min_notch")
        .property<[](const PyLegalizeConfig& s) { return s.value.outward; }>("outward")
        .method<[](const PyLegalizeConfig& self, uint32_t min_explode_size) {
            return PyLegalizeConfig(unwrap(self.value.with_min_explode_size(min_explode_size)));
        }>("with_min_explode_size($self, min_explode_size)",
           "Set the minimum explode size for violation repair precision.")
        .method<with_step_size>("with_step_size($self, step_size)",
                                "Set the step size (quadtree resolution). Must be grid_size * 2^n.")
        .static_method<from_technology>(
            "from_technology(tech, layer_id)",
            "Create a LegalizeConfig from a Technology and LayerId.\n\n"
            "Automatically extracts grid_size and min_width from the technology rules.\n"
            "Use with_step_size() / with_min_explode_size() to override specific settings.")
        .finish(m);
});

const Registrar polygon_registrar("legalize_polygon", [](nb::module_& m) {
    def_function<[](VertexList vertices, Ref<PyLegalizeConfig> config) {
        const PolygonF64 ideal = PolygonF64::from_vertex_list(vertices.points);
        return wrap(zor_core::legalize::legalize_polygon(ideal, config->value));
    }>(m, "legalize_polygon(vertices, config)",
       "Legalize a polygon: convert arbitrary geometry into DRC-compliant shapes.\n\n"
       "Takes the ideal polygon (a `Polygon`, a NumPy `(N, 2)` integer array, or a list of\n"
       "`Vertex` / `(x, y)` pairs) and a LegalizeConfig, and returns a list of legalized\n"
       "`Polygon`s: grid-aligned, with edges at multiples of 45°. Returns None if the polygon\n"
       "collapses (too small for the constraints).");
});

const Registrar polygons_registrar("legalize_polygons", [](nb::module_& m) {
    def_function<[](std::vector<PyPolygon> polygons, Ref<PyLegalizeConfig> config) {
        std::vector<Polygon> list;
        list.reserve(polygons.size());
        for (PyPolygon& p : polygons) list.push_back(std::move(p.polygon));
        return wrap(zor_core::legalize::legalize_polygons(list, config->value));
    }>(m, "legalize_polygons(polygons, config)",
       "Legalize a list of polygons (the output of `union` / `difference` /\n"
       "`intersection` / `xor`) into DRC-clean polygons.\n\n"
       "The list may contain multiple disjoint regions and keyhole polygons\n"
       "(holes joined by zero-width slits). Every connected region is legalized\n"
       "whole, so minimum-width is measured across the full region — including\n"
       "straight across hole annuli.\n\n"
       "Returns a list of DRC-compliant `Polygon`, or None if everything\n"
       "collapsed under the constraints.");
});

constexpr auto legalize_cell_layer = [](Ref<PyCell> cell, LayerArg layer_id, Ref<PyTechnology> tech,
                                        std::optional<Ref<PyLegalizeConfig>> config) {
    unwrap(zor_core::library::check_technology_unit(cell->cell, tech->tech));
    zor_core::library::LayerId layer;
    if (layer_id.is_name()) {
        const std::string& name = std::get<std::string>(layer_id.value);
        auto id = tech->tech.layer_id(name);
        if (!id) raise_value_error("layer " + zor_core::text::quoted_debug(name) + " not found in the technology");
        layer = *id;
    } else {
        layer = std::get<zor_core::library::LayerId>(layer_id.value);
    }
    const LegalizeConfig* cfg = config ? &(*config)->value : nullptr;
    return PyCell(unwrap(zor_core::legalize::legalize_cell_layer(cell->cell, layer, tech->tech, cfg)), cell->tech,
                  cell->auto_check);
};

const Registrar cell_layer_registrar("legalize_cell_layer", [](nb::module_& m) {
    def_function<legalize_cell_layer>(
        m, "legalize_cell_layer(cell, layer_id, tech, config=None)",
        "Legalize all shapes on a layer of a cell using the technology's rules.\n\n"
        "Returns a new Cell with legalized geometry on the specified layer; all other\n"
        "layers and the instances are preserved unchanged, and the input cell is left as\n"
        "it was.\n\n"
        "The work stays inside the module: no vertices pass through Python.\n\n"
        "A given `config` overrides the settings derived from the technology (step_size,\n"
        "min_explode_size and the like), which otherwise come from the technology's grid and\n"
        "MinWidth rules.");
});

}  // namespace
}  // namespace zor_py
