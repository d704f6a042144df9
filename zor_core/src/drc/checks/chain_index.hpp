#pragma once
// A hierarchy of boxes over the edges of a ring in ring order: runs of a few consecutive edges,
// then runs of runs. Consecutive edges lie next to one another, so each run's box hugs its piece of
// the boundary. A grid sized for a search distance answers every edge within that distance of a
// box; this answers only the edges whose boxes meet an arbitrary region (a thin band, say) that
// the caller tests box by box, descending only into the runs whose boxes it meets. On a ring of n
// edges a band that crosses the boundary a few times costs about log n boxes a crossing, where
// the grid hands over every edge of the band's box.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"

namespace zor_core::drc::checks {

class ChainIndex {
public:
    ChainIndex() = default;
    // Boxes whose coordinates are not ordered (NaN among them) are never answered.
    explicit ChainIndex(std::span<const geo::EdgeBox> boxes) : boxes_(boxes.begin(), boxes.end()) {
        size_t count = boxes_.size();
        std::vector<geo::EdgeBox> level;
        level.reserve((count + kRun - 1) / kRun);
        for (size_t i = 0; i < count; i += kRun) {
            geo::EdgeBox b = empty();
            for (size_t k = i; k < std::min(count, i + kRun); ++k) b = geo::joined(b, boxes_[k]);
            level.push_back(b);
        }
        levels_.push_back(std::move(level));
        while (levels_.back().size() > 1) {
            const std::vector<geo::EdgeBox>& below = levels_.back();
            std::vector<geo::EdgeBox> up;
            up.reserve((below.size() + 1) / 2);
            for (size_t i = 0; i < below.size(); i += 2)
                up.push_back(i + 1 < below.size() ? geo::joined(below[i], below[i + 1]) : below[i]);
            levels_.push_back(std::move(up));
        }
    }

    // Indices of the boxes `meets` accepts, ascending. `meets` must accept every box that contains
    // one it accepts: runs are tested with the box of all their edges.
    template <class Meets>
    void query(Meets&& meets, std::vector<uint32_t>& out) const {
        out.clear();
        if (levels_.empty() || boxes_.empty()) return;
        // Depth first, left to right: at most one waiting right child per level.
        std::array<Item, 2 * 64 + 2> stack;
        size_t top = 0;
        stack[top++] = {uint32_t(levels_.size() - 1), 0};
        while (top > 0) {
            const Item it = stack[--top];
            const geo::EdgeBox& b = levels_[it.level][it.node];
            if (!ordered(b) || !meets(b)) continue;
            if (it.level == 0) {
                const size_t end = std::min(boxes_.size(), (it.node + 1) * kRun);
                for (size_t k = it.node * kRun; k < end; ++k)
                    if (ordered(boxes_[k]) && meets(boxes_[k])) out.push_back(uint32_t(k));
                continue;
            }
            // The right child first, so that the left one comes off the stack first.
            const size_t left = 2 * it.node, right = left + 1;
            if (right < levels_[it.level - 1].size()) stack[top++] = {it.level - 1, right};
            stack[top++] = {it.level - 1, left};
        }
    }

private:
    static constexpr size_t kRun = 8;
    struct Item {
        uint32_t level;
        size_t node;
    };

    static geo::EdgeBox empty() {
        const double inf = INFINITY;
        return {inf, inf, -inf, -inf};
    }
    static bool ordered(const geo::EdgeBox& b) { return b.min_x <= b.max_x && b.min_y <= b.max_y; }

    std::vector<geo::EdgeBox> boxes_;
    std::vector<std::vector<geo::EdgeBox>> levels_;
};

}  // namespace zor_core::drc::checks
