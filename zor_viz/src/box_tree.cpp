#include "box_tree.hpp"

#include <algorithm>
#include <cmath>

namespace zor_viz {

namespace {

constexpr uint32_t kLeaf = 4;

}  // namespace

BoxTree::BoxTree(const std::vector<TreeBox>& boxes) {
    if (boxes.empty() || boxes.size() >= (size_t{1} << 31)) return;
    items_.reserve(boxes.size());
    for (size_t k = 0; k < boxes.size(); ++k) items_.push_back({boxes[k], static_cast<uint32_t>(k)});
    nodes_.reserve(boxes.size());
    build(0, static_cast<uint32_t>(items_.size()));
}

uint32_t BoxTree::build(uint32_t first, uint32_t last) {
    const auto at = static_cast<uint32_t>(nodes_.size());
    TreeBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (uint32_t k = first; k < last; ++k) {
        const TreeBox& e = items_[k].first;
        b = {std::min(b.x0, e.x0), std::min(b.y0, e.y0), std::max(b.x1, e.x1), std::max(b.y1, e.y1)};
    }
    nodes_.push_back({b, first, last, 0});
    if (last - first <= kLeaf) return at;
    const bool across = b.x1 - b.x0 >= b.y1 - b.y0;
    const uint32_t mid = first + (last - first) / 2;
    std::nth_element(items_.begin() + first, items_.begin() + mid, items_.begin() + last,
                     [across](const auto& u, const auto& v) {
                         return across ? u.first.x0 + u.first.x1 < v.first.x0 + v.first.x1
                                       : u.first.y0 + u.first.y1 < v.first.y0 + v.first.y1;
                     });
    build(first, mid);
    nodes_[at].second = build(mid, last);
    return at;
}

}  // namespace zor_viz
