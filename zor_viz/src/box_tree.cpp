/*
 * Builds the tree into one flat array by recursive median splits, reordering items_ in place so
 * each node covers a contiguous run of it. Nodes are laid out depth first: a node's first child
 * sits right after it, and its second child's index is stored in `second`. That field stays 0 for
 * leaves, because only the root has index 0.
 */
#include "box_tree.hpp"

#include <algorithm>
#include <cmath>

namespace zor_viz {

namespace {

constexpr uint32_t kLeaf = 4;

}  // namespace

BoxTree::BoxTree(const std::vector<EdgeBox>& boxes) {
    // With no boxes, or 2^31 or more, nodes_ stays empty, so query returns without visiting
    // anything.
    if (boxes.empty() || boxes.size() >= (size_t{1} << 31)) return;
    items_.reserve(boxes.size());
    for (size_t k = 0; k < boxes.size(); ++k) items_.push_back({boxes[k], static_cast<uint32_t>(k)});
    nodes_.reserve(boxes.size());
    build(0, static_cast<uint32_t>(items_.size()));
}

uint32_t BoxTree::build(uint32_t first, uint32_t last) {
    const auto at = static_cast<uint32_t>(nodes_.size());
    EdgeBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (uint32_t k = first; k < last; ++k) {
        const EdgeBox& e = items_[k].first;
        b = {std::min(b.min_x, e.min_x), std::min(b.min_y, e.min_y), std::max(b.max_x, e.max_x),
             std::max(b.max_y, e.max_y)};
    }
    nodes_.push_back({b, first, last, 0});
    if (last - first <= kLeaf) return at;
    const bool across = b.max_x - b.min_x >= b.max_y - b.min_y;
    const uint32_t mid = first + (last - first) / 2;
    std::nth_element(items_.begin() + first, items_.begin() + mid, items_.begin() + last,
                     [across](const auto& u, const auto& v) {
                         // Comparing min+max sums orders the boxes by their centres without
                         // halving.
                         return across ? u.first.min_x + u.first.max_x < v.first.min_x + v.first.max_x
                                       : u.first.min_y + u.first.max_y < v.first.min_y + v.first.max_y;
                     });
    build(first, mid);
    // The second child's index is nodes_.size() once the whole first subtree has been pushed.
    nodes_[at].second = build(mid, last);
    return at;
}

}  // namespace zor_viz
