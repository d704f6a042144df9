/*
 * Buckets the indices of axis-aligned boxes into square grid cells so that queries only look at
 * nearby boxes. cell_for picks a cell size that keeps the total cell count within a budget. build
 * fills the cell map and, when there are few boxes, a list of cell ranges; cover keeps only the
 * ranges when there are few boxes. hits_any answers from the ranges when any exist and otherwise
 * walks cells through visit.
 */
#include "zor_core/geo/edge_grid.hpp"

#include <algorithm>
#include <cmath>

#include "zor_core/numeric.hpp"

namespace zor_core::geo {

Vertex EdgeGrid::cell_of(double x, double y) const noexcept {
    return {numeric::floor_to_i32(x / cell_size_), numeric::floor_to_i32(y / cell_size_)};
}

EdgeGrid EdgeGrid::build(std::span<const EdgeBox> boxes, double cell_size) {
    EdgeGrid g;
    // A size at or below 1, or a NaN size, becomes 1.
    g.cell_size_ = (cell_size > 1.0) ? cell_size : 1.0;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const EdgeBox& b = boxes[k];
        if (b.max_x < b.min_x || b.max_y < b.min_y) continue;
        Vertex lo = g.cell_of(b.min_x, b.min_y);
        Vertex hi = g.cell_of(b.max_x, b.max_y);
        if (boxes.size() <= kDirectRanges && lo.x <= hi.x && lo.y <= hi.y) g.ranges_.push_back({lo, hi});
        // The counters are 64-bit, so stepping past a hi of INT32_MAX ends the loop instead of
        // wrapping.
        for (int64_t cx = lo.x; cx <= hi.x; ++cx)
            for (int64_t cy = lo.y; cy <= hi.y; ++cy)
                g.cells_[Vertex{int32_t(cx), int32_t(cy)}].push_back(uint32_t(k));
    }
    return g;
}

double EdgeGrid::cell_for(std::span<const EdgeBox> boxes, double distance, double most_cells) {
    const double budget = most_cells > 0.0 ? most_cells : double(uint64_t(1) << 22) + 64.0 * double(boxes.size());
    double cell = std::max(distance, 1.0);
    while (true) {
        double cells = 0.0;
        for (const EdgeBox& b : boxes) {
            if (b.max_x < b.min_x || b.max_y < b.min_y) continue;
            // For example, a box from x 5 to 25 with cell 10 spans floor(2.5) − floor(0.5) + 1 = 3
            // columns.
            cells += (std::floor(b.max_x / cell) - std::floor(b.min_x / cell) + 1.0) *
                     (std::floor(b.max_y / cell) - std::floor(b.min_y / cell) + 1.0);
            if (cells > budget) break;
        }
        // Doubling stops once the boxes fit the budget, or once the cell reaches 1e18 or turns
        // NaN, whatever the count is then.
        if (cells <= budget || !(cell < 1e18)) return cell;
        cell *= 2.0;
    }
}

EdgeGrid EdgeGrid::cover(std::span<const EdgeBox> boxes, double cell_size) {
    if (boxes.size() > kDirectRanges) return build(boxes, cell_size);
    EdgeGrid g;
    g.cell_size_ = (cell_size > 1.0) ? cell_size : 1.0;
    for (const EdgeBox& b : boxes) {
        if (b.max_x < b.min_x || b.max_y < b.min_y) continue;
        const Vertex lo = g.cell_of(b.min_x, b.min_y), hi = g.cell_of(b.max_x, b.max_y);
        if (lo.x <= hi.x && lo.y <= hi.y) g.ranges_.push_back({lo, hi});
    }
    return g;
}

std::vector<uint32_t> EdgeGrid::query(const EdgeBox& box) const {
    std::vector<uint32_t> out;
    visit(box, [&](const std::vector<uint32_t>& list) {
        out.insert(out.end(), list.begin(), list.end());
        return false;
    });
    // A box that spans several cells appears in each of their lists, so duplicates are removed
    // here.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool EdgeGrid::hits_any(const EdgeBox& box) const {
    if (!ranges_.empty()) {
        // Every occupied cell lies in one of the ranges and every range is occupied.
        if (box.max_x < box.min_x || box.max_y < box.min_y) return false;
        const Vertex lo = cell_of(box.min_x, box.min_y), hi = cell_of(box.max_x, box.max_y);
        for (const auto& [a, b] : ranges_)
            if (a.x <= hi.x && lo.x <= b.x && a.y <= hi.y && lo.y <= b.y) return true;
        return false;
    }
    return visit(box, [](const std::vector<uint32_t>&) { return true; });
}

}  // namespace zor_core::geo
