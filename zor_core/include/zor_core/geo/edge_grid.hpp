#pragma once
// A uniform grid of edge indices keyed by cell: which edges may meet a box. Callers hand in the
// edge boxes; the grid keeps only indices.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {

// The box of one edge, in floats.
struct EdgeBox {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
};

// The box of float points; with none, a box whose maximum lies below its minimum.
inline EdgeBox bounds(std::span<const Vector2> points) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EdgeBox b{inf, inf, -inf, -inf};
    for (const Vector2& v : points) {
        b.min_x = std::min(b.min_x, v.x);
        b.min_y = std::min(b.min_y, v.y);
        b.max_x = std::max(b.max_x, v.x);
        b.max_y = std::max(b.max_y, v.y);
    }
    return b;
}

// The box of integer points; with none, a box whose maximum lies below its minimum.
inline EdgeBox bounds(std::span<const Vertex> points) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EdgeBox b{inf, inf, -inf, -inf};
    for (const Vertex v : points) {
        b.min_x = std::min(b.min_x, double(v.x));
        b.min_y = std::min(b.min_y, double(v.y));
        b.max_x = std::max(b.max_x, double(v.x));
        b.max_y = std::max(b.max_y, double(v.y));
    }
    return b;
}

// The box around both; a box whose maximum lies below its minimum on an axis counts as none.
inline EdgeBox joined(const EdgeBox& a, const EdgeBox& b) noexcept {
    auto ordered = [](const EdgeBox& e) { return e.min_x <= e.max_x && e.min_y <= e.max_y; };
    if (!ordered(b)) return a;
    if (!ordered(a)) return b;
    return {std::fmin(a.min_x, b.min_x), std::fmin(a.min_y, b.min_y), std::fmax(a.max_x, b.max_x),
            std::fmax(a.max_y, b.max_y)};
}

// Whether two boxes overlap or touch.
inline bool boxes_meet(const EdgeBox& a, const EdgeBox& b) noexcept {
    return !(a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y || b.max_y < a.min_y);
}

// The box grown by `d` on every side.
inline EdgeBox grown(const EdgeBox& b, double d) noexcept {
    return {b.min_x - d, b.min_y - d, b.max_x + d, b.max_y + d};
}

class EdgeGrid {
public:
    EdgeGrid() = default;

    // Every box is entered into each cell it covers; a cell size at or below 1 becomes 1, and a box
    // whose maximum lies below its minimum on an axis covers no cell.
    static EdgeGrid build(std::span<const EdgeBox> boxes, double cell_size);
    // A grid that only answers hits_any, as build() would. A few boxes keep just their cell ranges
    // and are filed in no cell: the blocks around a few violations of a small width, at a cell of
    // that width, cover millions of cells, and filing them all took seconds per repair iteration.
    static EdgeGrid cover(std::span<const EdgeBox> boxes, double cell_size);
    // The cell for filing boxes found near a distance: the distance itself, so that an edge counts
    // as near a box when it lies within about one distance of it; but boxes far larger than the
    // distance (large blocks around a violation at a small width) would be filed into billions of
    // cells, so past a few million cells (or `most_cells`, when given) the cell grows by doubling.
    // A coarser cell only brings more edges near.
    static double cell_for(std::span<const EdgeBox> boxes, double distance, double most_cells = 0.0);

    // The indices held by the cells the box covers, ascending, without repeats.
    std::vector<uint32_t> query(const EdgeBox& box) const;
    // Whether any cell the box covers holds an index.
    bool hits_any(const EdgeBox& box) const;
    // Calls f(index) for the indices held by the cells the box covers, without collecting them:
    // an index held by several of those cells comes once per cell.
    template <class F>
    void for_each_near(const EdgeBox& box, F&& f) const {
        visit(box, [&](const std::vector<uint32_t>& list) {
            for (uint32_t i : list) f(i);
            return false;
        });
    }

    double cell_size() const noexcept { return cell_size_; }
    // The cell (column, row) of a point.
    Vertex cell_of(double x, double y) const noexcept;
    const std::unordered_map<Vertex, std::vector<uint32_t>>& cells() const noexcept { return cells_; }

private:
    // Calls f(cell list) for each present cell the box covers, until f returns true.
    template <class F>
    bool visit(const EdgeBox& box, F&& f) const;

    // The cell ranges of the boxes (lower and upper cell), kept while they are few: a box that
    // spans many cells is then compared with each range instead of looking up every cell it
    // covers (a few huge focus boxes filed at a fine cell size made every query walk millions).
    static constexpr size_t kDirectRanges = 64;
    std::vector<std::pair<Vertex, Vertex>> ranges_;
    double cell_size_ = 1.0;
    std::unordered_map<Vertex, std::vector<uint32_t>> cells_;
};

template <class F>
bool EdgeGrid::visit(const EdgeBox& box, F&& f) const {
    if (box.max_x < box.min_x || box.max_y < box.min_y || cells_.empty()) return false;
    Vertex lo = cell_of(box.min_x, box.min_y);
    Vertex hi = cell_of(box.max_x, box.max_y);
    if (hi.x < lo.x || hi.y < lo.y) return false;
    uint64_t covered = uint64_t(int64_t(hi.x) - lo.x + 1) * uint64_t(int64_t(hi.y) - lo.y + 1);
    if (covered > cells_.size()) {
        // A box much larger than the occupied area: walk the occupied cells instead.
        for (const auto& [cell, list] : cells_) {
            if (cell.x >= lo.x && cell.x <= hi.x && cell.y >= lo.y && cell.y <= hi.y && f(list)) return true;
        }
        return false;
    }
    for (int64_t cx = lo.x; cx <= hi.x; ++cx) {
        for (int64_t cy = lo.y; cy <= hi.y; ++cy) {
            auto it = cells_.find(Vertex{int32_t(cx), int32_t(cy)});
            if (it != cells_.end() && f(it->second)) return true;
        }
    }
    return false;
}

}  // namespace zor_core::geo
