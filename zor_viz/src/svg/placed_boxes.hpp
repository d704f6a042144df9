#pragma once
// The boxes of the texts placed so far on the annotation layer. Every place tried for a new text
// asks whether its box would overlap one of them, thousands of times for thousands of texts, so
// the boxes are filed in a uniform grid: a question looks at the cells its box covers, not at
// every text placed. Boxes the grid cannot file (infinite, inverted, or covering too many cells)
// are looked at by every question; a box with a NaN side overlaps nothing and is looked at by
// none. Internal to svg/.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zor_viz/svg.hpp"

namespace zor_viz::svg {

// Each box's least x below the other's greatest x, and likewise in y: touching is not overlapping.
inline bool strictly_overlap(const Box& a, const Box& b) {
    return a.minx < b.maxx && b.minx < a.maxx && a.miny < b.maxy && b.miny < a.maxy;
}

class PlacedBoxes {
public:
    // `cell` is the side of the grid's cells, about the size of one text; a side that is not
    // positive and finite leaves every box unfiled.
    explicit PlacedBoxes(double cell);

    void add(const Box& b);
    size_t size() const { return boxes_.size(); }
    const Box& operator[](size_t i) const { return boxes_[i]; }

    // Whether a placed box strictly overlaps `b`.
    bool any_overlap(const Box& b) const;
    // The indices of the placed boxes that strictly overlap `b`, ascending.
    void overlapping(const Box& b, std::vector<uint32_t>& out) const;
    // The indices of every placed box that meets the closed `window`, and perhaps some that do
    // not, ascending.
    void near(const Box& window, std::vector<uint32_t>& out) const;

    // The least and the greatest `miny`, and of `maxy`, over the boxes whose side is a number;
    // (+inf, -inf) when there is none.
    std::array<double, 2> miny_range() const { return miny_; }
    std::array<double, 2> maxy_range() const { return maxy_; }

private:
    struct Cells {
        int64_t x0, y0, x1, y1;
    };
    // The cells `b` covers, or false when the grid cannot file it.
    bool cells_of(const Box& b, Cells& c) const;
    // Calls `f(index)` for the boxes whose cells meet those of `b` (every box when `b` cannot be
    // filed), each once, in no order, until `f` returns true; returns whether it did.
    template <class F>
    bool visit(const Box& b, F&& f) const;

    std::vector<Box> boxes_;
    double cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
    std::vector<std::array<int64_t, 2>> first_cell_;  // of each filed box, its lowest cell
    std::vector<uint32_t> unfiled_;
    std::array<double, 2> miny_;
    std::array<double, 2> maxy_;
};

}  // namespace zor_viz::svg
