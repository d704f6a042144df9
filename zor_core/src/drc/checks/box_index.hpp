#pragma once
// A sparse uniform grid over boxes whose cell size follows the data: the mean extent of the boxes,
// never below a floor the caller needs (the query growth). Queries answer the boxes that overlap
// (or touch) the query box, ascending and without repeats, so callers that walk candidates in
// index order keep the order a full scan would give.

#include <cstdint>
#include <span>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"

namespace zor_core::drc::checks {

class BoxIndex {
public:
    BoxIndex() = default;
    // `min_cell` is the smallest cell size worth having (at least 1).
    BoxIndex(std::span<const geo::EdgeBox> boxes, double min_cell);

    // Indices of the boxes overlapping or touching `box`, ascending; only those above `after`
    // when it is given (pass -1 for all).
    void query(const geo::EdgeBox& box, std::vector<uint32_t>& out, int64_t after = -1) const;
    // Whether any box overlaps or touches `box`; `probes`, when given, gains the boxes it tested.
    bool any(const geo::EdgeBox& box, uint64_t* probes = nullptr) const;

    double cell_size() const noexcept { return cell_; }

private:
    // Calls take(cell, cx, cy) for each occupied cell `box` covers, until it returns true; whether
    // one did.
    template <class F>
    bool each_cell(const geo::EdgeBox& box, F&& take) const;
    int64_t cell_coord(double v) const noexcept;
    uint64_t key(int64_t cx, int64_t cy) const noexcept;

    std::vector<geo::EdgeBox> boxes_;
    double cell_ = 1.0;
    // Where a cell's run starts, by key: open addressing, linear probing, power-of-two size.
    uint32_t find_cell(uint64_t key) const noexcept;
    std::vector<uint64_t> slot_keys_;
    std::vector<uint32_t> slot_cells_;
    uint64_t mask_ = 0;
    // Cells in key order with their index runs (CSR).
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> starts_;
    // A box entered in several cells is answered only from the first of them inside the query
    // range, so each entry carries the cell of its box's lower-left corner.
    struct Entry {
        uint32_t index;
        int32_t cx;
        int32_t cy;
    };
    std::vector<Entry> entries_;
    // Boxes too large for the grid are checked on every query.
    std::vector<uint32_t> large_;
};

}  // namespace zor_core::drc::checks
