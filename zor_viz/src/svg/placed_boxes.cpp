/*
 * Files placed text boxes in a hash grid of square cells, so overlap questions look only at nearby
 * boxes. `add` stores every box and files it in each cell it covers, or in the unfiled list when
 * it is too large. `visit` walks the cells a question covers plus the unfiled boxes and reports
 * each box once. The public queries build on `visit` and return ascending indices. The miny/maxy
 * ranges are kept alongside for `rows_past`.
 */
#include "svg/placed_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor_viz::svg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// A box covering more cells than this is looked at by every question instead.
constexpr int64_t kMaxCellsPerBox = 256;
// Cell numbers stay far inside 32 bits, so that a cell's key holds both.
constexpr double kMaxCellNumber = 1.0e9;

// Each cell number is truncated to 32 bits: x in the high half, y in the low half. The bound of
// 1e9 keeps distinct cells from sharing a key.
uint64_t key(int64_t cx, int64_t cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(cx))) << 32) |
           static_cast<uint32_t>(static_cast<int32_t>(cy));
}

}  // namespace

// Both ranges start as (+inf, -inf), the empty range that the first `add` replaces.
PlacedBoxes::PlacedBoxes(double cell)
    : cell_(cell > 0.0 && std::isfinite(cell) ? cell : 0.0), miny_{kInf, -kInf}, maxy_{kInf, -kInf} {}

bool PlacedBoxes::cells_of(const Box& b, Cells& c) const {
    // A NaN side fails these comparisons, so such a box is never filed.
    if (!(cell_ > 0.0) || !(b.minx <= b.maxx) || !(b.miny <= b.maxy)) return false;
    const double v[4] = {std::floor(b.minx / cell_), std::floor(b.miny / cell_), std::floor(b.maxx / cell_),
                         std::floor(b.maxy / cell_)};
    for (double q : v) {
        // Infinite sides fail here, since their floor is not within the bound.
        if (!(std::fabs(q) <= kMaxCellNumber)) return false;
    }
    c = {static_cast<int64_t>(v[0]), static_cast<int64_t>(v[1]), static_cast<int64_t>(v[2]), static_cast<int64_t>(v[3])};
    return true;
}

void PlacedBoxes::add(const Box& b) {
    const uint32_t index = static_cast<uint32_t>(boxes_.size());
    boxes_.push_back(b);
    // The ranges take in every box whose side is a number, filed or not.
    if (!std::isnan(b.miny)) miny_ = {std::fmin(miny_[0], b.miny), std::fmax(miny_[1], b.miny)};
    if (!std::isnan(b.maxy)) maxy_ = {std::fmin(maxy_[0], b.maxy), std::fmax(maxy_[1], b.maxy)};
    if (std::isnan(b.minx) || std::isnan(b.miny) || std::isnan(b.maxx) || std::isnan(b.maxy)) return;
    Cells c;
    // With cell 10, a box from 0 to 35 on both axes covers cells 0..3 by 0..3, 16 cells, and is
    // filed. Boxes over 256 cells go to `unfiled_`, which every question scans.
    if (!cells_of(b, c) || (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1) > kMaxCellsPerBox) {
        unfiled_.push_back(index);
        return;
    }
    for (int64_t cx = c.x0; cx <= c.x1; ++cx) {
        for (int64_t cy = c.y0; cy <= c.y1; ++cy) cells_[key(cx, cy)].push_back(index);
    }
    // `first_cell_` only needs entries up to the newest filed box; visit reads it for filed boxes
    // alone.
    first_cell_.resize(boxes_.size());
    first_cell_[index] = {c.x0, c.y0};
}

template <class F>
bool PlacedBoxes::visit(const Box& b, F&& f) const {
    Cells q;
    // A question about more cells than there are boxes looks at the boxes themselves.
    if (!cells_of(b, q) || static_cast<double>(q.x1 - q.x0 + 1) * static_cast<double>(q.y1 - q.y0 + 1) >
                               static_cast<double>(boxes_.size())) {
        // Scanning every box is cheaper here than walking more cells than there are boxes.
        for (uint32_t i = 0; i < boxes_.size(); ++i) {
            if (f(i)) return true;
        }
        return false;
    }
    for (uint32_t i : unfiled_) {
        if (f(i)) return true;
    }
    for (int64_t cx = q.x0; cx <= q.x1; ++cx) {
        for (int64_t cy = q.y0; cy <= q.y1; ++cy) {
            const auto it = cells_.find(key(cx, cy));
            if (it == cells_.end()) continue;
            for (uint32_t i : it->second) {
                // A box filed in several cells is answered from the first of them the question covers.
                const auto [x0, y0] = first_cell_[i];
                // Cells are walked by ascending x, then y. So the shared rectangle's lowest
                // corner, (max(x0, q.x0), max(y0, q.y0)), is the first cell where both the box and
                // the question meet, and the box is reported there only.
                if (cx == std::max(x0, q.x0) && cy == std::max(y0, q.y0) && f(i)) return true;
            }
        }
    }
    return false;
}

bool PlacedBoxes::any_overlap(const Box& b) const {
    return visit(b, [&](uint32_t i) { return strictly_overlap(b, boxes_[i]); });
}

void PlacedBoxes::overlapping(const Box& b, std::vector<uint32_t>& out) const {
    out.clear();
    visit(b, [&](uint32_t i) {
        if (strictly_overlap(b, boxes_[i])) out.push_back(i);
        return false;
    });
    // The order of the `unordered_map` buckets is arbitrary, so the indices are sorted to keep the
    // result deterministic.
    std::sort(out.begin(), out.end());
}

void PlacedBoxes::near(const Box& window, std::vector<uint32_t>& out) const {
    out.clear();
    visit(window, [&](uint32_t i) {
        out.push_back(i);
        return false;
    });
    std::sort(out.begin(), out.end());
}

}  // namespace zor_viz::svg
