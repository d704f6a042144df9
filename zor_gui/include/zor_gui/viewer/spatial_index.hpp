#pragma once
// A uniform-grid index over the boxes of the render cache, one per layer, so that drawing,
// hit-testing and snapping cost what lies in the queried window, not what is loaded. Queries
// return entry indexes in ascending order, so callers keep the render cache's order rules.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/library/layer_id.hpp"
#include "zor_gui/style.hpp"

namespace zor_gui::viewer {

using zor_core::geo::AABB;
using zor_core::library::LayerId;

class GridIndex {
public:
    void build(const std::vector<std::pair<uint32_t, AABB>>& items);
    // Appends every entry whose box may overlap `window` (inclusive), unsorted, each once per call
    // given a fresh `stamp`.
    // With `lod_zoom` above 0, boxes smaller than half a point both ways at that zoom are left out.
    void query(const AABB& window, std::vector<uint32_t>& out, std::vector<uint32_t>& seen, uint32_t stamp,
               double lod_zoom = 0) const;
    bool empty() const { return items_.empty(); }

private:
    AABB bounds_ = AABB::empty();
    double cell_w_ = 1, cell_h_ = 1;
    int64_t nx_ = 0, ny_ = 0;
    std::vector<uint32_t> starts_;   // per grid cell, into entries_
    std::vector<uint32_t> entries_;  // entry numbers into items_
    std::vector<uint32_t> large_;    // entries spanning too many cells, always tested
    std::vector<std::pair<uint32_t, AABB>> items_;
};

// One grid over a list of boxes (the halos of a layer, the entries of the overlay cache).
class BoxIndex {
public:
    void build(const std::vector<AABB>& boxes);
    // Indexes of the boxes that overlap `window` (inclusive), ascending.
    std::vector<uint32_t> query(const AABB& window) const;
    size_t size() const { return seen_.size(); }

private:
    GridIndex grid_;
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t stamp_ = 0;
};

class SpatialIndex {
public:
    // Boxes of the cache entries, in cache order, with their layers.
    void build(const std::vector<std::pair<LayerId, AABB>>& boxes);
    void clear();
    // Entry indexes whose box overlaps `window`, ascending; only the layers `want` accepts.
    template <class Pred>
    std::vector<uint32_t> query(const AABB& window, Pred want, double lod_zoom = 0) const {
        std::vector<uint32_t> out;
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0u);
            stamp_ = 1;
        }
        for (const auto& [layer, grid] : layers_)
            if (want(layer)) grid.query(window, out, seen_, stamp_, lod_zoom);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<uint32_t> query(const AABB& window) const {
        return query(window, [](LayerId) { return true; });
    }

private:
    std::map<LayerId, GridIndex, style::LayerLess> layers_;
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t stamp_ = 0;
};

}  // namespace zor_gui::viewer
