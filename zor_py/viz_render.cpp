// The renderers of the visualisation library. With the interpreter lock held they flatten the
// named cell onto the layers the configuration needs; the render itself runs on private copies
// with the lock released, so other Python threads go on meanwhile.

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "frame.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "zor_viz/zor_viz.hpp"

namespace zor_py {
namespace {

using zor_core::library::Cell;
using zor_core::library::LayerId;

// The cell flattened onto the configuration's layers; a configuration error or an unknown cell
// raises before anything is flattened.
Cell viz_flat_cell(const PyDesign& design, const std::string& cell_name, const std::string& config_json) {
    const auto& tech = design.design.technology();
    std::vector<LayerId> ids = unwrap(zor_viz::required_layer_ids(config_json, tech));
    const auto& lib = design.design.lib;
    const auto id = lib.get_id_by_name(cell_name);
    const auto not_found = [&] { return zor_viz::VizError(zor_viz::VizError::CellNotFound{cell_name}); };
    if (!id) raise_error(not_found());
    auto key = [](const LayerId& l) { return std::pair(l.layer, l.datatype); };
    auto flat = lib.flatten_layers(*id, [&](LayerId l) {
        return std::binary_search(ids.begin(), ids.end(), l,
                                  [&](const LayerId& a, const LayerId& b) { return key(a) < key(b); });
    });
    if (!flat) raise_error(not_found());
    return std::move(*flat);
}

const Registrar svg_registrar("viz_render_svg", [](nb::module_& m) {
    def_function<[](Ref<PyDesign> design, std::string cell_name, std::string config_json) {
        // The job owns everything the render reads; all three are gone before the lock returns.
        std::optional<zor_core::expected<zor_viz::SvgResult, zor_viz::VizError>> result;
        struct Job {
            Cell cell;
            zor_core::project::technology::Technology tech;
            std::string text;
        };
        Job job{viz_flat_cell(*design, cell_name, config_json), design->design.technology(), config_json};
        {
            nb::gil_scoped_release unlocked;
            // Declared after the release, so dropped before the lock is taken back.
            const Job owned = std::move(job);
            result.emplace(zor_viz::render_svg_json(owned.cell, owned.tech, owned.text));
        }
        auto r = unwrap(std::move(*result));
        return std::tuple<std::string, std::vector<std::string>>{std::move(r.svg), std::move(r.warnings)};
    }>(m, "viz_render_svg(design, cell_name, config_json)",
       "Renders a 2.5D / cross-section SVG of a cell from a JSON render config.\nReturns `(svg, warnings)`.\n\n"
       "The cell is flattened in native code and the render runs with the GIL released.");
});

}  // namespace
}  // namespace zor_py
