// Flattening and hierarchical bounds: read-only walks of the instance tree below one cell.

#include <unordered_set>
#include <vector>

#include "zor_core/library/library.hpp"

namespace zor_core::library {

std::optional<Cell> Library::flatten(CellId cell) const {
    return flatten_layers(cell, nullptr);
}

std::optional<Cell> Library::flatten_layers(CellId cell, const LayerFilter& filter) const {
    const Cell* src = find(cell);
    if (!src) return std::nullopt;
    Cell out(src->name);
    // The copy counts in the library's unit wherever it goes next.
    out.meter_unit = file_meter_unit;
    flatten_into(cell, Translate::identity(), out, filter);
    return out;
}

void Library::flatten_into(CellId cell, const Translate& placement, Cell& out,
                           const LayerFilter& filter) const {
    // Depth-first with an explicit stack: a frame emits its cell's shapes when entered, then
    // descends into its instances in order. A master already on the current path is skipped,
    // which only ever happens in a cyclic library.
    struct Frame {
        const Cell* cell;
        CellId id;
        Translate placement;
        size_t next;
    };
    std::vector<Frame> stack;
    std::unordered_multiset<CellId> on_path;
    auto enter = [&](CellId id, const Translate& t) {
        const Cell* c = find(id);
        if (!c) return;
        for (const auto& [lid, layer] : c->layers) {
            if (layer.shapes.empty() || (filter && !filter(lid))) continue;
            Layer& dst = out.ensure_layer(lid);
            for (const auto& s : layer.shapes) dst.add_shape_unchecked(s.transform(t));
            out.version += layer.shapes.size();
        }
        stack.push_back({c, id, t, 0});
        on_path.insert(id);
    };
    enter(cell, placement);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.cell->instances.size()) {
            on_path.erase(on_path.find(f.id));
            stack.pop_back();
            continue;
        }
        const Instance& inst = f.cell->instances[f.next++];
        if (on_path.count(inst.master)) continue;
        Translate t = f.placement + inst.transform;
        enter(inst.master, t);
    }
}

geo::AABB Library::hierarchical_aabb(CellId cell) const {
    std::unordered_map<CellId, geo::AABB> memo;
    return hierarchical_aabb_memo(cell, memo);
}

geo::AABB Library::hierarchical_aabb_memo(CellId cell,
                                          std::unordered_map<CellId, geo::AABB>& memo) const {
    if (auto it = memo.find(cell); it != memo.end()) return it->second;
    // Post-order with an explicit stack; a master still being measured (a cycle) counts as empty.
    struct Frame {
        CellId id;
        const Cell* cell;
        geo::AABB box;
        size_t next;
    };
    std::unordered_set<CellId> open;
    std::vector<Frame> stack;
    auto own_box = [](const Cell* c) {
        geo::AABB b = geo::AABB::empty();
        if (!c) return b;
        for (const auto& [lid, layer] : c->layers) {
            if (layer.bbox.is_non_empty()) b = b.union_with(layer.bbox);
        }
        return b;
    };
    const Cell* root = find(cell);
    stack.push_back({cell, root, own_box(root), 0});
    open.insert(cell);
    geo::AABB result = geo::AABB::empty();
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.cell || f.next == f.cell->instances.size()) {
            geo::AABB done = f.box;
            CellId id = f.id;
            memo[id] = done;
            open.erase(id);
            stack.pop_back();
            if (stack.empty()) {
                result = done;
            } else {
                Frame& parent = stack.back();
                const Instance& inst = parent.cell->instances[parent.next - 1];
                if (done.is_non_empty()) parent.box = parent.box.union_with(done.transform(inst.transform));
            }
            continue;
        }
        const Instance& inst = f.cell->instances[f.next++];
        if (auto it = memo.find(inst.master); it != memo.end()) {
            if (it->second.is_non_empty()) f.box = f.box.union_with(it->second.transform(inst.transform));
            continue;
        }
        if (open.count(inst.master)) continue;
        const Cell* m = find(inst.master);
        if (!m) {
            memo[inst.master] = geo::AABB::empty();
            continue;
        }
        stack.push_back({inst.master, m, own_box(m), 0});
        open.insert(inst.master);
    }
    return result;
}

}  // namespace zor_core::library
