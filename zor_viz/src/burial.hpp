#pragma once
// Which solids a solid marked fill_around buries: those it was filled around (visible and not
// filling themselves) whose heights overlap its own and whose footprint meets its box. The pairwise
// order compares their faces whatever the draw orders say, and the axonometric road leaves out the
// filler's faces that lie against opaque buried material.

#include <cstddef>
#include <vector>

#include "zor_viz/solid.hpp"

namespace zor_viz {

class Burial {
public:
    explicit Burial(const std::vector<solid::Solid>& solids);

    bool buries(size_t filler, size_t other) const;

private:
    const std::vector<solid::Solid>& solids_;
    std::vector<solid::Bounds> bounds_;
};

}  // namespace zor_viz
