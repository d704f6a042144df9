#pragma once
// A cell copied into a library that already holds a cell of its name is answered by that cell and
// nothing is copied. When the two hold other layouts, the copy is not what the caller asked for:
// merging two files that both call their top cell TOP, or that both bring a `via` of their own,
// gives back the first file's cell for the second. The answer stays; these say so.
//
// Two cells hold the same layout when every layer holds the same shapes and the cells place the
// same masters at the same places. Order does not count (a layer's shapes and a cell's
// placements are sets of material; tools write them in any order), exactness does: each shape is
// compared as stored, of the same kind with the same points in the same order. A master is
// compared by its name, since the two libraries number their cells apart; instance names are
// labels, which GDSII does not even store, and are not compared. Equal cells are told apart in
// one pass over each (the stored orders agree); only cells whose orders differ are sorted.

#include <unordered_set>
#include <utility>

#include "zor_core/library/cell_id.hpp"

namespace zor_core::library {

class Library;

// Warns ("library") when `dst_id` of `dst` answers by name for `src_id` of `src` and the two cells
// differ. When they agree in themselves, their masters are compared in turn, pair by pair, since
// the answer stands for the whole hierarchy below it. Each pair is compared once per object (one copy).
class NamesakeCheck {
public:
    NamesakeCheck(const Library& dst, const Library& src) : dst_(dst), src_(src) {}
    void check(CellId src_id, CellId dst_id);

private:
    const Library& dst_;
    const Library& src_;
    std::unordered_set<std::pair<CellId, CellId>, CellIdPairHash> seen_;
};

}  // namespace zor_core::library
