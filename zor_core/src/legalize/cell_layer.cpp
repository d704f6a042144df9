#include "legalize/loss_report.hpp"
#include "legalize/pipeline.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/legalize/legalize.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::legalize {

using geo::Polygon;
using library::Cell;
using library::LayerId;

expected<Cell, error::LegalizeError> legalize_cell_layer(const Cell& cell, LayerId layer,
                                                         const project::technology::Technology& tech,
                                                         const LegalizeConfig* cfg) {
    const loss_report::Scope loss;
    LegalizeConfig derived;
    if (!cfg) {
        auto r = LegalizeConfig::from_technology(tech, layer);
        if (!r) return unexpected(error::LegalizeError(r.error()));
        derived = *r;
        cfg = &derived;
    }
    Cell out(cell.name);
    // The hierarchy stays as the user built it: only the target layer's own shapes change.
    out.instances = cell.instances;
    out.meter_unit = cell.meter_unit;  // same coordinates, same unit
    for (const auto& [id, src] : cell.layers) {
        if (id == layer) {
            std::vector<Polygon> polys;
            size_t dropped = 0;
            for (const geo::Shape& s : src.shapes) {
                auto r = s.to_polygons();
                if (!r) {
                    ++dropped;
                    continue;
                }
                for (Polygon& p : *r) polys.push_back(std::move(p));
            }
            if (dropped > 0) {
                errors::warn("legalize",
                             text::format("{} round-ended path(s) on layer {}/{} cannot be legalized and were "
                                          "left out",
                                          dropped, id.layer, id.datatype));
            }
            std::vector<loss_report::Region> lost;
            auto res = detail::legalize_polygons_measured(polys, *cfg, lost);
            if (!res) return unexpected(std::move(res).error());
            if (loss.reports()) loss_report::report(text::format("layer {}/{}", id.layer, id.datatype), lost, *cfg);
            if (*res) {
                for (Polygon& p : **res) {
                    out.ensure_layer(layer).add_shape_unchecked(geo::Shape(std::move(p)));
                    ++out.version;
                }
            }
        } else {
            for (const geo::Shape& s : src.shapes) {
                out.ensure_layer(id).add_shape_unchecked(s);
                ++out.version;
            }
        }
    }
    return out;
}

}  // namespace zor_core::legalize
