/*
 * Builds a sparse uniform grid over a copied list of boxes and answers which boxes meet a query
 * box. The constructor picks the cell size from the data, enters each valid box in every cell it
 * covers, groups the entries by cell into sorted runs, and hashes the occupied cell keys into an
 * open-addressed table. Boxes that would cover too many cells go to a separate list instead.
 * Queries walk the covered cells through each_cell, either by hash lookup or by scanning the
 * occupied keys, and then test that separate list.
 */
#include "drc/checks/box_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zor_core::drc::checks {

namespace {

// NaN coordinates fail both comparisons, so such boxes are never entered or answered.
bool valid(const geo::EdgeBox& b) {
    return b.min_x <= b.max_x && b.min_y <= b.max_y;
}

// A shift-multiply-shift mixer that spreads cell keys, whose low 32 bits are the y cell, over the
// low bits that the mask keeps.
uint64_t mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return k;
}

// A box covering more cells than this is kept out of the grid and tested on every query.
constexpr double kMaxCellsPerBox = 4096.0;

}  // namespace

// Clamps to the 32-bit range so that each biased half of a key fits 32 bits and Entry's int32
// fields hold the value. NaN fails both tests and lands on the lowest cell. For example, cell_ 10
// and v -5 give floor(-0.5) = -1.
int64_t BoxIndex::cell_coord(double v) const noexcept {
    const double c = std::floor(v / cell_);
    if (!(c > -2147483648.0)) return -2147483648LL;
    if (!(c < 2147483647.0)) return 2147483647LL;
    return static_cast<int64_t>(c);
}

uint64_t BoxIndex::key(int64_t cx, int64_t cy) const noexcept {
    // Biased so that key order is coordinate order, negative cells included.
    return (uint64_t(cx + 2147483648LL) << 32) | uint64_t(cy + 2147483648LL);
}

BoxIndex::BoxIndex(std::span<const geo::EdgeBox> boxes, double min_cell) : boxes_(boxes.begin(), boxes.end()) {
    double floor_cell = min_cell > 1.0 ? min_cell : 1.0;
    double sum = 0.0;
    size_t counted = 0;
    for (const geo::EdgeBox& b : boxes_) {
        if (!valid(b)) continue;
        const double e = std::max(b.max_x - b.min_x, b.max_y - b.min_y);
        if (std::isfinite(e)) {
            sum += e;
            ++counted;
        }
    }
    // Twice the mean extent: most boxes sit in one or two cells and a grown query box covers few.
    const double mean = counted ? sum / double(counted) : 0.0;
    // The larger of the floor and four times the mean extent of the valid, finite boxes: extents
    // 2, 4 and 6 with min_cell 5 give max(5, 16) = 16. With no such box the mean is 0 and the
    // floor is used.
    cell_ = std::max(floor_cell, 4.0 * mean);
    if (!std::isfinite(cell_)) cell_ = floor_cell;

    std::vector<std::pair<uint64_t, Entry>> pairs;
    pairs.reserve(boxes_.size() * 2);
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const geo::EdgeBox& b = boxes_[i];
        if (!valid(b)) continue;
        const int64_t x0 = cell_coord(b.min_x), x1 = cell_coord(b.max_x);
        const int64_t y0 = cell_coord(b.min_y), y1 = cell_coord(b.max_y);
        // The product is taken in double so that wide spans cannot overflow; a box over 100 by 50
        // cells covers 5000 cells, more than 4096, and goes to large_.
        if (double(x1 - x0 + 1) * double(y1 - y0 + 1) > kMaxCellsPerBox) {
            large_.push_back(uint32_t(i));
            continue;
        }
        // Every entry of one box carries the same lower-left cell (x0, y0), which query uses to
        // report the box once.
        for (int64_t cx = x0; cx <= x1; ++cx)
            for (int64_t cy = y0; cy <= y1; ++cy)
                pairs.push_back({key(cx, cy), Entry{uint32_t(i), int32_t(x0), int32_t(y0)}});
    }
    // Sorting by key, then by index, groups each cell's entries together with indices ascending;
    // key order is x cell, then y cell.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.index < b.second.index;
    });
    entries_.reserve(pairs.size());
    // Builds the CSR arrays: keys_ holds each distinct key once and starts_ the offset of its run.
    // The push after the loop gives starts_ one extra element, so run c is [starts_[c], starts_[c
    // + 1]).
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0 || pairs[i].first != pairs[i - 1].first) {
            keys_.push_back(pairs[i].first);
            starts_.push_back(uint32_t(entries_.size()));
        }
        entries_.push_back(pairs[i].second);
    }
    starts_.push_back(uint32_t(entries_.size()));

    // The table size is a power of two, at least 16 and at least twice the number of occupied
    // cells, so at most half the slots fill and every probe reaches an empty slot; 20 cells give
    // 64 slots.
    size_t size = 16;
    while (size < keys_.size() * 2) size <<= 1;
    mask_ = size - 1;
    slot_keys_.assign(size, 0);
    // Emptiness is marked in slot_cells_, so a key of 0 (the lowest cell) stays usable.
    slot_cells_.assign(size, UINT32_MAX);
    for (size_t c = 0; c < keys_.size(); ++c) {
        uint64_t h = mix(keys_[c]) & mask_;
        while (slot_cells_[h] != UINT32_MAX) h = (h + 1) & mask_;
        slot_keys_[h] = keys_[c];
        slot_cells_[h] = uint32_t(c);
    }
}

// Probes linearly from the key's mixed slot until it finds the key or an empty slot; UINT32_MAX
// means that no box occupies the cell.
uint32_t BoxIndex::find_cell(uint64_t k) const noexcept {
    uint64_t h = mix(k) & mask_;
    while (slot_cells_[h] != UINT32_MAX) {
        if (slot_keys_[h] == k) return slot_cells_[h];
        h = (h + 1) & mask_;
    }
    return UINT32_MAX;
}

template <class F>
bool BoxIndex::each_cell(const geo::EdgeBox& box, F&& take) const {
    const int64_t x0 = cell_coord(box.min_x), x1 = cell_coord(box.max_x);
    const int64_t y0 = cell_coord(box.min_y), y1 = cell_coord(box.max_y);
    const double covered = double(x1 - x0 + 1) * double(y1 - y0 + 1);
    // When the query covers more cells than are occupied, scanning keys_ and decoding each key
    // back into cell coordinates costs less than hashing every covered cell.
    if (covered > double(keys_.size())) {
        for (size_t c = 0; c < keys_.size(); ++c) {
            const int64_t cx = int64_t(keys_[c] >> 32) - 2147483648LL;
            const int64_t cy = int64_t(keys_[c] & 0xffffffffULL) - 2147483648LL;
            if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
            if (take(c, cx, cy)) return true;
        }
        return false;
    }
    for (int64_t cx = x0; cx <= x1; ++cx) {
        for (int64_t cy = y0; cy <= y1; ++cy) {
            const uint32_t c = find_cell(key(cx, cy));
            if (c != UINT32_MAX && take(c, cx, cy)) return true;
        }
    }
    return false;
}

void BoxIndex::query(const geo::EdgeBox& box, std::vector<uint32_t>& out, int64_t after) const {
    out.clear();
    if (!valid(box) || boxes_.empty()) return;
    const int64_t x0 = cell_coord(box.min_x), y0 = cell_coord(box.min_y);
    each_cell(box, [&](size_t c, int64_t cx, int64_t cy) {
        for (uint32_t e = starts_[c]; e < starts_[c + 1]; ++e) {
            const Entry& en = entries_[e];
            if (int64_t(en.index) <= after) continue;
            // A box is taken only at the cell max(its lower-left, the query's lower-left) on each
            // axis, the first cell that both cover. A box over x cells 2..5 queried from x cell 4
            // is taken only at x cell 4, so no index is pushed twice.
            if (std::max<int64_t>(en.cx, x0) != cx || std::max<int64_t>(en.cy, y0) != cy) continue;
            if (geo::boxes_meet(boxes_[en.index], box)) out.push_back(en.index);
        }
        return false;
    });
    // Boxes in large_ were never entered in the grid, so they cannot repeat a grid answer.
    for (uint32_t i : large_)
        if (int64_t(i) > after && geo::boxes_meet(boxes_[i], box)) out.push_back(i);
    // Cells are not visited in index order, so sorting restores ascending order.
    std::sort(out.begin(), out.end());
}

bool BoxIndex::any(const geo::EdgeBox& box, uint64_t* probes) const {
    if (!valid(box) || boxes_.empty()) return false;
    uint64_t tested = 0;
    // Stops at the first box that meets; through the short-circuit ||, large_ is scanned only when
    // no grid box met. A box entered in several cells may be tested, and counted, once per cell.
    const bool met = each_cell(box, [&](size_t c, int64_t, int64_t) {
        for (uint32_t e = starts_[c]; e < starts_[c + 1]; ++e) {
            ++tested;
            if (geo::boxes_meet(boxes_[entries_[e].index], box)) return true;
        }
        return false;
    }) || std::any_of(large_.begin(), large_.end(), [&](uint32_t i) {
        ++tested;
        return geo::boxes_meet(boxes_[i], box);
    });
    if (probes) *probes += tested;
    return met;
}

}  // namespace zor_core::drc::checks
