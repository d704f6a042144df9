#pragma once
// A tree of boxes, for finding among many those that meet a query box: built once (the boxes split
// at the median of their middles along the longer side of their joint box, down to leaves of a
// few), each query visiting about log n nodes besides the boxes it finds. Boxes of very different
// sizes mix without harm, where a uniform grid must choose one cell for all.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"

namespace zor_viz {

using zor_core::geo::EdgeBox;

class BoxTree {
public:
    BoxTree() = default;
    // The boxes must be finite; they are numbered in the order given.
    explicit BoxTree(const std::vector<EdgeBox>& boxes);

    // Calls visit(k) once for every box k that meets `q` (touching counts).
    template <class Visit>
    void query(const EdgeBox& q, Visit&& visit) const;

private:
    // A node's box holds those of items_[first, last); an inner node's children follow it (the
    // first) and start at `second`.
    struct Node {
        EdgeBox box;
        uint32_t first, last, second;
    };
    uint32_t build(uint32_t first, uint32_t last);

    std::vector<std::pair<EdgeBox, uint32_t>> items_;
    std::vector<Node> nodes_;
};

template <class Visit>
void BoxTree::query(const EdgeBox& q, Visit&& visit) const {
    if (nodes_.empty()) return;
    // The depth stays near log2(n) - 2, far within the walk's stack.
    uint32_t stack[96];
    size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const uint32_t at = stack[--top];
        const Node& node = nodes_[at];
        if (!zor_core::geo::boxes_meet(node.box, q)) continue;
        if (node.second == 0) {
            for (uint32_t k = node.first; k < node.last; ++k) {
                if (zor_core::geo::boxes_meet(items_[k].first, q)) visit(items_[k].second);
            }
            continue;
        }
        stack[top++] = node.second;
        stack[top++] = at + 1;
    }
}

}  // namespace zor_viz
