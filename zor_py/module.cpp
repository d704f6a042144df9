// The module entry: adds every registered function and class in the module's fixed order.

#include <nanobind/nanobind.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "registry.hpp"

namespace zor_py {
namespace {

// The order in which the module promises its names; entries whose code has not landed yet are
// simply absent, and __all__ lists what is present in this relative order.
constexpr std::array<std::string_view, 55> kOrder = {
    // functions
    "launch_viewer", "check_min_width_morphological", "check_min_width_cell", "read_gds_file",
    "viz_render_svg", "viz_render_glb", "viz_render_pdf", "viz_svg_to_png", "viz_toml_to_json",
    "viz_validate_config", "viz_required_layers", "write_gds_file", "enable_profiling",
    "profile_begin", "profile_end", "load_tech_file", "run_drc", "legalize_polygon",
    "legalize_cell_layer", "union", "difference", "intersection", "xor", "legalize_polygons",
    "rebuild_interaction_cache", "is_legal_placement", "max_legal_translation",
    // constant
    "I32_MAX",
    // classes
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle", "LayerStyle",
    "Technology", "Library", "Cell", "Rectangle", "Polygon", "Path", "Shape", "Instance", "Gap",
    "Design", "SourceContext", "DrcViolation", "DrcReport", "DrcResult", "LayerDef", "ViaLayer",
    "ElectricalParameter", "DrcRule", "RuleList", "LegalizeConfig",
};

std::map<std::string, RegisterFn, std::less<>>& registry() {
    static std::map<std::string, RegisterFn, std::less<>> r;
    return r;
}

}  // namespace

Registrar::Registrar(std::string_view name, RegisterFn fn) {
    registry().emplace(std::string(name), std::move(fn));
}

}  // namespace zor_py

NB_MODULE(_core, m) {
    namespace nb = nanobind;
    using namespace zor_py;
    m.doc() = "";
    nb::list all;
    for (std::string_view name : kOrder) {
        if (name == "I32_MAX") {
            m.attr("I32_MAX") = 2147483647;
            all.append("I32_MAX");
            continue;
        }
        auto it = registry().find(name);
        if (it == registry().end()) continue;
        all.append(nb::str(name.data(), name.size()));
        it->second(m);
    }
    for (const auto& [name, fn] : registry()) {
        bool known = false;
        for (std::string_view k : kOrder) known = known || k == name;
        if (!known) throw std::runtime_error("unordered registration: " + name);
    }
    m.attr("__all__") = all;
}
