#pragma once
// A uniform grid of edge indices keyed by cell: which edges may meet a box. Callers hand in the
// edge boxes; the grid keeps only indices.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {

// The box of one edge, in floats.
struct EdgeBox {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
};

class EdgeGrid {
public:
    EdgeGrid() = default;

    // Every box is entered into each cell it covers; a cell size at or below 1 becomes 1, and a box
    // whose maximum lies below its minimum on an axis covers no cell.
    static EdgeGrid build(std::span<const EdgeBox> boxes, double cell_size);

    // The indices held by the cells the box covers, ascending, without repeats.
    std::vector<uint32_t> query(const EdgeBox& box) const;
    // Whether any cell the box covers holds an index.
    bool hits_any(const EdgeBox& box) const;

    double cell_size() const noexcept { return cell_size_; }
    // The cell (column, row) of a point.
    Vertex cell_of(double x, double y) const noexcept;
    const std::unordered_map<Vertex, std::vector<uint32_t>>& cells() const noexcept { return cells_; }

private:
    // Calls f(cell list) for each present cell the box covers, until f returns true.
    template <class F>
    bool visit(const EdgeBox& box, F&& f) const;

    std::unordered_map<Vertex, std::vector<uint32_t>> cells_;
    double cell_size_ = 1.0;
};

}  // namespace zor_core::geo
