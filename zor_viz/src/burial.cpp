#include "burial.hpp"

#include <algorithm>
#include <cmath>

namespace zor_viz {

Burial::Burial(const std::vector<solid::Solid>& solids) : solids_(solids) {
    reach_.reserve(solids.size());
    for (const solid::Solid& s : solids) {
        Reach r{INFINITY, -INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const solid::Prism& p : s.prisms) {
            r.z0 = std::min(r.z0, p.z0);
            r.z1 = std::max(r.z1, p.z1);
            for (const auto& poly : p.polygons) {
                for (const auto& v : poly.vertices()) {
                    r.x0 = std::min(r.x0, v.x);
                    r.y0 = std::min(r.y0, v.y);
                    r.x1 = std::max(r.x1, v.x);
                    r.y1 = std::max(r.y1, v.y);
                }
            }
        }
        reach_.push_back(r);
    }
}

bool Burial::buries(size_t filler, size_t other) const {
    const solid::Solid& f = solids_[filler];
    const solid::Solid& s = solids_[other];
    if (filler == other || !f.fill_around || s.fill_around || !s.visible) return false;
    const Reach& a = reach_[filler];
    const Reach& b = reach_[other];
    return b.z0 < a.z1 && b.z1 > a.z0 && !(b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1);
}

}  // namespace zor_viz
