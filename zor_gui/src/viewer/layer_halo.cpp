// A large layer's halo, united where the canvas shows it. The union of a whole layer's grown
// shapes is one boolean over every shape of the layer; the part of it inside a view is the union
// of the grown shapes that meet the view, since a piece that misses the view neither draws nor
// hides an edge there. So a view costs what it shows, and nothing is united before it is seen.

#include <algorithm>
#include <numeric>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

namespace {

__int128 box_area(const AABB& b) {
    return b.is_empty() ? 0 : __int128(int64_t(b.max.x) - b.min.x) * (int64_t(b.max.y) - b.min.y);
}

size_t find_root(std::vector<uint32_t>& parent, size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

LayerHalo::LayerHalo(std::vector<Polygon> pieces, bool drawn_alone)
    : pieces_(std::move(pieces)), drawn_alone_(drawn_alone) {
    std::vector<AABB> boxes;
    boxes.reserve(pieces_.size());
    for (const Polygon& p : pieces_) {
        boxes.push_back(p.aabb());
        bounds_ = bounds_.union_with(p.aabb());
    }
    index_.build(boxes);
    // Groups of pieces whose boxes touch, as the union of the whole layer would join them: the
    // largest group's box stands for the largest united polygon's.
    std::vector<uint32_t> parent(pieces_.size());
    std::iota(parent.begin(), parent.end(), 0u);
    for (size_t i = 0; i < pieces_.size(); ++i)
        for (uint32_t j : index_.query(boxes[i])) {
            const size_t a = find_root(parent, i), b = find_root(parent, j);
            if (a != b) parent[std::max(a, b)] = uint32_t(std::min(a, b));
        }
    std::vector<AABB> group(pieces_.size(), AABB::empty());
    std::vector<size_t> last(pieces_.size(), 0);
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const size_t r = find_root(parent, i);
        group[r] = group[r].union_with(boxes[i]);
        last[r] = i;
    }
    // The union lists its polygons in no order the label could follow; the group whose last
    // piece comes later wins a tie.
    size_t best_last = 0;
    __int128 best = -1;
    for (size_t r = 0; r < pieces_.size(); ++r) {
        if (find_root(parent, r) != r) continue;
        const __int128 a = box_area(group[r]);
        if (a > best || (a == best && last[r] > best_last)) {
            best = a;
            best_last = last[r];
            label_box_ = group[r];
        }
    }
}

const std::vector<Polygon>* LayerHalo::united(const AABB& view, const AABB& around) const {
    if (region_.is_non_empty() && region_.min.x <= view.min.x && region_.min.y <= view.min.y &&
        region_.max.x >= view.max.x && region_.max.y >= view.max.y)
        return &united_;
    // The wider region first, so that panning and zooming in within it reuse the answer.
    for (const AABB& r : {around, view}) {
        const auto ids = index_.query(r);
        if (ids.size() > kHaloUnionBudget) continue;
        std::vector<Polygon> polys;
        polys.reserve(ids.size());
        for (uint32_t i : ids) polys.push_back(zor_core::geo::boundary::material_polygon(Shape(pieces_[i])));
        auto u = zor_core::geo::boolean::union_(polys);
        united_ = u ? std::move(u->polygons) : std::move(polys);
        region_ = r;
        return &united_;
    }
    return nullptr;
}

}  // namespace zor_gui::viewer
