/*
 * Caches every solid's bounds once, so buries() can test a filler against another solid first by
 * their flags and then by box overlap.
 */
#include "burial.hpp"

namespace zor_viz {

Burial::Burial(const std::vector<solid::Solid>& solids) : solids_(solids) {
    bounds_.reserve(solids.size());
    for (const solid::Solid& s : solids) bounds_.push_back(s.bounds(solid::kNoBounds));
}

bool Burial::buries(size_t filler, size_t other) const {
    const solid::Solid& f = solids_[filler];
    const solid::Solid& s = solids_[other];
    if (filler == other || !f.fill_around || s.fill_around || !s.visible) return false;
    const solid::Bounds& a = bounds_[filler];
    const solid::Bounds& b = bounds_[other];
    // Heights must overlap by more than a touch, while footprints that only touch still count.
    return b.zmin < a.zmax && b.zmax > a.zmin &&
           !(b.xmin > a.xmax || a.xmin > b.xmax || b.ymin > a.ymax || a.ymin > b.ymax);
}

}  // namespace zor_viz
