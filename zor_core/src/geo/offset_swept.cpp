// The fast path of outlines whose drawn contour the engine's scan line handles badly.
#include "geo/offset_outline.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "geo/boolean_rectilinear.hpp"

namespace zor_core::geo::offset::detail {

// A contour drawn with only horizontal and vertical edges (a rectilinear ring with mitred
// corners, grown or shrunk): the rectilinear sweep takes its positive fill in O(n log n), exactly,
// where the engine's scan line keeps every edge of a comb's teeth active at once, inserts each one
// by a linear search and walks them all again for every tooth's new output ring. Fills
// scratch.swept_roots; false (nothing done) for any other contour.

bool swept_outline(const cl::Path& dest, Scratch& scratch) {
    boolean_rectilinear::Contour ring;
    ring.reserve(dest.size());
    for (const cl::IntPoint& p : dest) {
        if (p.X < INT32_MIN || p.X > INT32_MAX || p.Y < INT32_MIN || p.Y > INT32_MAX) return false;
        ring.push_back({int32_t(p.X), int32_t(p.Y)});
    }
    if (ring.size() < 4 || !boolean_rectilinear::is_rectilinear(ring)) return false;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vertex& a = ring[i];
        const Vertex& b = ring[(i + 1) % ring.size()];
        if (a.x != b.x && a.y != b.y) return false;  // a slit half: left to the engine
    }
    const std::vector<boolean_rectilinear::Contour> subject{std::move(ring)};
    const auto regions = boolean_rectilinear::run(subject, {}, boolean_rectilinear::Op::SelfUnion,
                                                  boolean_rectilinear::Fill::Positive);
    auto node = [&](const boolean_rectilinear::Contour& c) {
        cl::PolyNode& n = scratch.swept.emplace_back();
        n.Contour.reserve(c.size());
        for (const Vertex& v : c) n.Contour.emplace_back(v.x, v.y);
        return &n;
    };
    for (const auto& region : regions) {
        cl::PolyNode* outer = node(region.outer);
        for (const auto& hole : region.holes) {
            cl::PolyNode* h = node(hole);
            h->Parent = outer;
            outer->Childs.push_back(h);
        }
        scratch.swept_roots.push_back(outer);
    }
    return true;
}

}  // namespace zor_core::geo::offset::detail
