#include "zor_core/drc/interaction.hpp"

#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::drc::interaction {

void update_cache_for_new_shape(library::Cell& cell, const project::technology::Technology&,
                                library::LayerId layer, const geo::Shape&) {
    auto it = cell.layers.find(layer);
    if (it == cell.layers.end()) return;
    it->second.interactions.clear();
    it->second.rules_stamp.reset();
    it->second.cell_stamp.reset();
}

void rebuild_interaction_cache(library::Cell& cell, const project::technology::Technology& tech) {
    for (auto& [id, layer] : cell.layers) {
        bool stale = !layer.rules_stamp || !layer.cell_stamp ||
                     *layer.rules_stamp != tech.rules_version() || *layer.cell_stamp != cell.version;
        if (!stale) continue;
        layer.interactions.clear();
        layer.rules_stamp = tech.rules_version();
        layer.cell_stamp = cell.version;
    }
}

}  // namespace zor_core::drc::interaction
