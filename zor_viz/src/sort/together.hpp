#pragma once
// Which solids' faces the pairwise order compares where they overlap on the page: those of one
// draw order, and a solid that fills around others with each solid it buries, whatever the draw
// orders say: its top lies in front of what it buries, and what it buries in front of its inner
// walls.

#include <cstddef>
#include <vector>

#include "burial.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::sort {

class Together {
public:
    explicit Together(const std::vector<solid::Solid>& solids) : solids_(solids), burial_(solids) {}

    // Whether faces of solids a and b are ordered by where they overlap.
    bool operator()(size_t a, size_t b) const {
        return solids_[a].draw_order == solids_[b].draw_order || burial_.buries(a, b) || burial_.buries(b, a);
    }

private:
    const std::vector<solid::Solid>& solids_;
    Burial burial_;
};

}  // namespace zor_viz::sort
