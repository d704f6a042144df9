#include "zor_core/drc/placement.hpp"

#include "zor_core/library/cell.hpp"

namespace zor_core::drc::placement {

bool is_legal_placement(const geo::Shape& shape, const geo::Translate& transform,
                        const library::Cell& cell, library::LayerId layer) {
    if (shape.is_path()) return true;
    const library::Layer* record = cell.get_layer(layer);
    if (record == nullptr) return true;
    const geo::Shape moved = shape.transform(transform);
    for (const auto& [source, entry] : record->interactions) {
        for (const geo::Shape& f : entry.forbidden.shapes) {
            if (moved.intersects(f)) return false;
        }
    }
    return true;
}

}  // namespace zor_core::drc::placement
