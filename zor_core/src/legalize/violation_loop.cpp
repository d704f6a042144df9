#include "legalize/violation_loop.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "legalize/call_work.hpp"
#include "legalize/cut.hpp"
#include "legalize/width_room.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/drc/checks/edge_pair_options.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/gjk.hpp"
#include "zor_core/numeric.hpp"
#include "zor_core/profile.hpp"
#include "zor_core/text.hpp"

namespace zor_core::legalize::violation_loop {

using drc::checks::EdgePairOptions;
using geo::AABB;
using geo::Polygon;
using geo::Vertex;
using text::format;
namespace ep = drc::checks::edge_pair;

namespace {

geo::EdgeBox to_edge_box(const AABB& b) {
    return {double(b.min.x), double(b.min.y), double(b.max.x), double(b.max.y)};
}

// Every pair closer than the width is a violation however small its ribbon, as in the design-rule
// check the result must pass: two corners 199.97 apart across a width of 200, or a 45° spike one
// unit long, have ribbons the grid rounds to nothing, and a repair that let them go handed back
// results with a width finding.
EdgePairOptions width_options(uint32_t w) {
    EdgePairOptions o{90.0, double(w), true};
    o.every_pair = true;
    return o;
}

// The pruning removes the target's own thin parts: where two of its edges face each other within
// 60° of head-on (a neck, a spike sharper than 60°). Edges about square to each other only make a
// corner, though the check pairs every two whose directions part by more than 90°: at each corner
// of a slanted rectangle the vertices rounded to integers leave one of them a hair under 90°, and
// where an arc meets a straight end the arc's later segments turn past 90°. Pruning the width's
// square around such a corner cut a slanted or curved wire's end off along a line of any slope,
// which the repair could not then square again; the repair trims such corners itself.
constexpr double kThinPartCos = -0.5;  // cos 120°

bool thin_part(const geo::PolygonF64& ribbon) {
    const auto& v = ribbon.vertices();
    // Corner markers (edges that touch or cross) and other shapes count as thin.
    if (v.size() != 4) return true;
    const geo::Vector2 a = v[1] - v[0], b = v[3] - v[2];
    const double la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
    if (!(la > 0.0) || !(lb > 0.0)) return true;
    // The near parts list one edge's ends in its own order and the other's in either: they face
    // each other, so the second runs against the first.
    return -std::fabs(a.dot(b)) / (la * lb) <= kThinPartCos;
}

// Where a violation has stood, for how many iterations in a row, and how often the repair has
// already cut its whole box away there.
struct Standing {
    geo::EdgeBox box;
    uint32_t age = 0;
    uint32_t boxes = 0;
};

// A violation first gets the cuts of its ribbons that do not overlap one another, the smallest
// first: overlapping cuts straighten the same edges against each other, and a few apart at a time
// settle the end of a wire within a few iterations. One that outlasts that gets every cut at once.
// One that outlasts that too is one no straight end resolves (a wire too narrow for any end its
// slope allows: 1.25 times the width at 17° to 28°): its box is cut away, then its box grown by the
// width, by three times the width, ..., so that such a wire end retreats to where its slope allows
// an end (or the wire is gone) within a few dozen iterations, rather than running out of them.
// After a box has gone, the end left has a few iterations to settle before the next, larger box:
// apart for two, then with every cut at once (beside the new end of a slanted wire drawn on a fine
// step, the cuts that straighten the steps of its side overlap the one that trims the end's corner,
// and taken apart they straightened one step an iteration, until the next box came).
constexpr uint32_t kAllCutsFrom = 8;
constexpr uint32_t kBoxFrom = 16;
constexpr uint32_t kBoxAgainFrom = 6;
constexpr uint32_t kAllCutsAfterBox = 2;

// The cuts that do not overlap one another, the smallest first (at most kMostApart of them: a
// violation of thousands of ribbons is cut again in the next iteration). A cut that holds the ones
// it overlaps takes their place: beside the end of a slanted wire drawn on a fine step, the cuts
// that straighten the steps of its side against the end each hold the nearer ones (dozens of steps
// lie within a width of the end), and taken one at a time they settled an end in dozens of
// iterations, long after its box had been cut away.
constexpr size_t kMostApart = 64;

std::vector<const geo::PolygonF64*> apart(const std::vector<geo::PolygonF64>& cuts) {
    std::vector<std::pair<double, const geo::PolygonF64*>> order;
    order.reserve(cuts.size());
    for (const geo::PolygonF64& c : cuts) order.emplace_back(std::fabs(c.signed_area()), &c);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto box_holds = [](const geo::EdgeBox& a, const geo::EdgeBox& b) {
        return a.min_x <= b.min_x && a.min_y <= b.min_y && a.max_x >= b.max_x && a.max_y >= b.max_y;
    };
    std::vector<const geo::PolygonF64*> taken;
    std::vector<geo::EdgeBox> boxes;
    std::vector<size_t> held;
    for (const auto& [area, c] : order) {
        if (taken.size() == kMostApart) break;
        const geo::EdgeBox cb = geo::bounds(c->vertices());
        bool clash = false;
        held.clear();
        // Cuts are rectangles: the convex test spares a float boolean for each pair.
        for (size_t j = 0; j < taken.size() && !clash; ++j) {
            if (!geo::boxes_meet(boxes[j], cb) || !geo::gjk::convex_intersects(*taken[j], *c)) continue;
            if (box_holds(cb, boxes[j]) && geo::pip::polygon_covers(*c, *taken[j]))
                held.push_back(j);
            else
                clash = true;
        }
        if (clash) continue;
        // The held cuts leave (from the back, so that the places of the others stay), this one comes.
        for (auto j = held.rbegin(); j != held.rend(); ++j) {
            taken.erase(taken.begin() + std::ptrdiff_t(*j));
            boxes.erase(boxes.begin() + std::ptrdiff_t(*j));
        }
        taken.push_back(c);
        boxes.push_back(cb);
    }
    return taken;
}

// Whether the drawn outline near a box runs mostly nearer the diagonals than the axes: the edges of
// the target whose boxes come within `reach` of it, by their lengths. An end cut square to the
// axes across a wire drawn at 32° leaves it an end its slope does not allow (the steps of its side
// face the end across most of a width), and the next, larger box did the same: tapers lost two
// thirds of their length, and at fine steps everything.
constexpr double kTan22_5 = 0.41421356237309503;
bool diagonal_near(const geo::pip::PreparedPolygonInt& target, const geo::EdgeBox& box, double reach) {
    double along[2] = {0.0, 0.0};  // axes, diagonals
    const auto& edges = target.edges();
    const auto& slits = target.slit_flags();
    for (uint32_t k : target.grid().query(geo::grown(box, reach))) {
        if (slits && (*slits)[k]) continue;
        const double dx = std::fabs(double(edges[k].end.x) - edges[k].start.x);
        const double dy = std::fabs(double(edges[k].end.y) - edges[k].start.y);
        // Nearer a diagonal than an axis: the shorter leg is more than tan 22.5° of the longer.
        const bool diagonal = std::min(dx, dy) > kTan22_5 * std::max(dx, dy);
        along[diagonal] += std::hypot(dx, dy);
    }
    return along[1] > along[0];
}

// The points whose coordinates along the diagonals (x + y and y - x) lie within those of the
// violation, grown by `by`: a box square to the diagonals.
geo::PolygonF64 diagonal_box(const geo::PolygonF64& v, double by) {
    double u0 = INFINITY, u1 = -INFINITY, w0 = INFINITY, w1 = -INFINITY;
    for (const geo::Vector2& p : v.vertices()) {
        u0 = std::min(u0, p.x + p.y);
        u1 = std::max(u1, p.x + p.y);
        w0 = std::min(w0, p.y - p.x);
        w1 = std::max(w1, p.y - p.x);
    }
    const double g = by * std::sqrt(2.0);
    u0 -= g, u1 += g, w0 -= g, w1 += g;
    auto at = [](double u, double w) { return geo::Vector2{(u - w) / 2, (u + w) / 2}; };
    return geo::PolygonF64(std::vector<geo::Vector2>{at(u0, w0), at(u1, w0), at(u1, w1), at(u0, w1)},
                           geo::Convexity::Convex);
}

geo::PolygonF64 box_polygon(const geo::EdgeBox& b) {
    return geo::PolygonF64(std::vector<geo::Vector2>{{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y},
                                                     {b.min_x, b.max_y}},
                           geo::Convexity::Convex);
}

// The violations of one scan with what the repair removes for each.
class Fixes {
public:
    // The cuts of the ribbons (cut::cut_of_ribbon), each filed with the violation its union went
    // into; `before` is where violations stood after the previous scan; `target` is the outline
    // being legalized.
    Fixes(std::vector<geo::PolygonF64> viols, const std::vector<geo::PolygonF64>& ribbons,
          const std::vector<Standing>& before, const geo::pip::PreparedPolygonInt& target, double w)
        : viols_(std::move(viols)), target_(target), w_(w) {
        boxes_.reserve(viols_.size());
        for (const auto& v : viols_) boxes_.push_back(geo::bounds(v.vertices()));
        const geo::EdgeGrid grid = geo::EdgeGrid::build(boxes_, geo::EdgeGrid::cell_for(boxes_, w));
        cuts_.resize(viols_.size());
        // A violation is prepared for point tests when a ribbon first comes near it; a violation
        // along a long neck has thousands of vertices and as many ribbons.
        std::vector<std::unique_ptr<geo::pip::PreparedPolygon>> prepared(viols_.size());
        for (const geo::PolygonF64& r : ribbons) {
            if (!(std::fabs(r.signed_area()) > 1.0)) continue;
            auto c = cut::cut_of_ribbon(r);
            if (!c) continue;
            const geo::EdgeBox rb = geo::bounds(r.vertices());
            // The ribbon's middle lies in the union it went into (uniting rounds by half a unit at
            // most); a thin ribbon whose middle does not is filed by overlap.
            geo::Vector2 mid{0.0, 0.0};
            for (const geo::Vector2& v : r.vertices()) mid = mid + v * 0.25;
            std::optional<uint32_t> home;
            const std::vector<uint32_t> near = grid.query(rb);
            for (uint32_t i : near) {
                if (!geo::boxes_meet(boxes_[i], rb)) continue;
                if (!prepared[i]) prepared[i] = std::make_unique<geo::pip::PreparedPolygon>(viols_[i]);
                if (prepared[i]->contains(mid, 1e-9)) {
                    home = i;
                    break;
                }
            }
            for (size_t j = 0; !home && j < near.size(); ++j) {
                const uint32_t i = near[j];
                if (geo::boxes_meet(boxes_[i], rb) && geo::boolean_f64::polygons_overlap_f64(r, viols_[i])) home = i;
            }
            if (home) cuts_[*home].push_back(std::move(*c));
        }
        // A violation continues the ones that stood within a width of it.
        standing_.resize(viols_.size());
        for (size_t i = 0; i < viols_.size(); ++i) standing_[i].box = boxes_[i];
        for (const Standing& o : before) {
            const geo::EdgeBox reach = geo::grown(o.box, w);
            // A violation may be met in several cells; taking the larger twice changes nothing.
            grid.for_each_near(reach, [&](uint32_t i) {
                if (!geo::boxes_meet(reach, boxes_[i])) return;
                standing_[i].age = std::max(standing_[i].age, o.age + 1);
                standing_[i].boxes = std::max(standing_[i].boxes, o.boxes);
            });
        }
    }

    size_t size() const { return viols_.size(); }

    // What to remove: by how long each violation has stood, or, `harder`, the most for each (when
    // the first choice changed no block). Updates where the violations stand for the next scan.
    std::vector<geo::PolygonF64> regions(bool harder) {
        std::vector<geo::PolygonF64> out;
        for (size_t i = 0; i < viols_.size(); ++i) {
            Standing& s = standing_[i];
            std::vector<geo::PolygonF64>& cuts = cuts_[i];
            if (harder || s.age >= (s.boxes > 0 ? kBoxAgainFrom : kBoxFrom)) {
                // 0, 1, 3, 7, ... widths around the violation's box, square to the axes or to the
                // diagonals as the outline there runs; far past any coordinate a box stays finite
                // and simply covers everything.
                const double by = w_ * (std::ldexp(1.0, int(std::min<uint32_t>(s.boxes, 60))) - 1.0);
                s.age = 0;
                ++s.boxes;
                for (const auto& c : cuts) out.push_back(c);
                if (diagonal_near(target_, boxes_[i], w_)) {
                    out.push_back(diagonal_box(viols_[i], by));
                    s.box = geo::bounds(out.back().vertices());
                } else {
                    s.box = geo::grown(boxes_[i], by);
                    out.push_back(box_polygon(s.box));
                }
                continue;
            }
            if (cuts.empty()) {
                out.push_back(viols_[i]);
            } else if (s.age < (s.boxes > 0 ? kAllCutsAfterBox : kAllCutsFrom)) {
                for (const geo::PolygonF64* c : apart(cuts)) out.push_back(*c);
            } else {
                for (const auto& c : cuts) out.push_back(c);
            }
        }
        return out;
    }

    const std::vector<Standing>& standing() const { return standing_; }

private:
    std::vector<geo::PolygonF64> viols_;
    std::vector<geo::EdgeBox> boxes_;
    std::vector<std::vector<geo::PolygonF64>> cuts_;
    std::vector<Standing> standing_;
    const geo::pip::PreparedPolygonInt& target_;
    double w_;
};

// The rescan's focus files each box in a few cells (and a few boxes in none, as ranges): filed at
// the width, a few large blocks around a violation at a small width cover millions of cells, and
// the test of an edge whose box covers more cells than the grid holds compares it with each of them.
constexpr double kFocusCellsPerBox = 16.0;
constexpr double kFocusLeastCells = 1024.0;

double focus_held(const std::vector<geo::EdgeBox>& focus) {
    return std::max(kFocusLeastCells, kFocusCellsPerBox * double(focus.size()));
}

double focus_cell(const std::vector<geo::EdgeBox>& focus, double distance) {
    return geo::EdgeGrid::cell_for(focus, distance, focus_held(focus));
}

// The cell for filing the boxes of regions to find the region of each block: about the size of a
// region, and no smaller than the width. Filed at the width, the few regions of a star 55 mm across
// at a width of 5 covered millions of cells, filed again after every merge.
double region_cell(const std::vector<geo::EdgeBox>& boxes, uint32_t min_width) {
    double sum = 0.0;
    for (const geo::EdgeBox& b : boxes) sum += std::max(b.max_x - b.min_x, b.max_y - b.min_y);
    const double mean = boxes.empty() ? 0.0 : sum / double(boxes.size());
    return geo::EdgeGrid::cell_for(boxes, std::max(mean, double(min_width)), focus_held(boxes));
}

// Which regions have room for the width, shown without shrinking their outlines: a region whose box
// alone holds a square block at least the width on a side (most regions of a shape wider than its
// rule hold one), or one that holds a point where room was seen before. `grid` files the regions'
// boxes.
std::vector<bool> room_shown(const std::vector<Polygon>& regions, const geo::EdgeGrid& grid,
                             const std::vector<Block>& blocks, const RoomSeen& seen, uint32_t min_width) {
    std::vector<bool> shown(regions.size(), false);
    for (const Block& b : blocks) {
        if (!b.as_square() || b.side() < int64_t(min_width)) continue;
        const AABB bb = b.box();
        std::optional<uint32_t> home;
        bool several = false;
        for (uint32_t i : grid.query(to_edge_box(bb))) {
            const AABB& rb = regions[i].aabb();
            if (rb.min.x > bb.min.x || rb.min.y > bb.min.y || rb.max.x < bb.max.x || rb.max.y < bb.max.y) continue;
            several = several || home.has_value();
            home = i;
        }
        if (home && !several) shown[*home] = true;
    }
    std::vector<geo::Vector2> ring;
    for (const geo::Vector2& p : seen) {
        for (uint32_t i : grid.query({p.x, p.y, p.x, p.y})) {
            if (shown[i]) continue;
            const AABB& rb = regions[i].aabb();
            if (p.x < rb.min.x || p.y < rb.min.y || p.x > rb.max.x || p.y > rb.max.y) continue;
            ring.clear();
            for (const Vertex& v : regions[i].vertices()) ring.push_back({double(v.x), double(v.y)});
            if (geo::pip::point_in_polygon(p, ring)) shown[i] = true;
        }
    }
    return shown;
}

}  // namespace

// Removes the regions (and their blocks) with no room for a disc of the width (width_room.hpp),
// among them every region of less than half the width's square: no part of them can pass the
// width check, and left in place each would be cut at again in every iteration. Whatever else the
// repair leaves is dropped at the end if narrower than the width. With `changed`, a region whose
// box meets none of its boxes is not looked at (the last fix did not touch it), and the points of
// room seen before stay seen unless one of its boxes comes within half the width of them.
void drop_hopeless(std::vector<Polygon>& regions, std::vector<Block>& blocks, uint32_t min_width, RoomSeen& seen,
                   const std::vector<geo::EdgeBox>* changed) {
    const double least = 0.5 * double(min_width) * double(min_width);
    std::optional<geo::EdgeGrid> touched;
    if (changed) {
        touched.emplace(geo::EdgeGrid::cover(*changed, focus_cell(*changed, double(min_width))));
        const double reach = 0.5 * double(min_width) + 1.0;
        std::erase_if(seen, [&](const geo::Vector2& p) {
            return touched->hits_any({p.x - reach, p.y - reach, p.x + reach, p.y + reach});
        });
    }
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(regions.size());
    for (const Polygon& r : regions) boxes.push_back(to_edge_box(r.aabb()));
    const geo::EdgeGrid grid = geo::EdgeGrid::build(boxes, region_cell(boxes, min_width));
    const std::vector<bool> shown = room_shown(regions, grid, blocks, seen, min_width);
    std::vector<Polygon> kept, hopeless;
    for (size_t i = 0; i < regions.size(); ++i) {
        Polygon& r = regions[i];
        bool none = std::fabs(r.signed_area()) < least;
        if (!none && !shown[i] && (!touched || touched->hits_any(boxes[i]))) {
            const auto room = width_room::point_at_depth(r, 0.5 * double(min_width));
            if (room) seen.push_back(*room);
            none = !room;
        }
        (none ? hopeless : kept).push_back(std::move(r));
    }
    regions = std::move(kept);
    if (hopeless.empty()) return;
    boxes.clear();
    std::vector<geo::pip::PreparedPolygonInt> prepared;
    for (const Polygon& r : hopeless) {
        boxes.push_back(to_edge_box(r.aabb()));
        prepared.emplace_back(r);
    }
    const geo::EdgeGrid hopeless_grid = geo::EdgeGrid::build(boxes, region_cell(boxes, min_width));
    std::vector<Block> out;
    out.reserve(blocks.size());
    for (Block& b : blocks) {
        const AABB bb = b.box();
        bool inside = false;
        int n = 0;
        const auto c = b.corners(n);
        for (uint32_t i : hopeless_grid.query(to_edge_box(bb))) {
            if (!hopeless[i].aabb().overlaps(bb)) continue;
            if (geo::pip::relate_block(prepared[i], std::span<const Vertex>(c.data(), size_t(n))) !=
                geo::pip::BlockRelation::Outside) {
                inside = true;
                break;
            }
        }
        if (!inside) out.push_back(std::move(b));
    }
    blocks = std::move(out);
}

namespace {

// Whether a box covers a grid cell that one of the given boxes covers, as an edge grid of them
// answers it: whether the cell ranges of the box and of one of them meet. A scan finds a few
// violations, and a large block covers many cells, so a few ranges are compared directly. Many
// are filed in buckets of 2^k cells, with k as small as keeps the filing within a few entries per
// range: a ribbon of 2^31 DBU at a step of 1 covers billions of cells, and filing every cell (an
// edge grid of the boxes) would never end.
class CellHits {
public:
    CellHits(const std::vector<geo::EdgeBox>& boxes, double cell) : cell_(cell > 1.0 ? cell : 1.0) {
        for (const geo::EdgeBox& b : boxes)
            if (!empty(b)) ranges_.push_back(range(b));
        if (ranges_.size() <= kDirect) return;
        const uint64_t budget = kEntriesPerRange * ranges_.size();
        // At 31 every range falls in at most four buckets.
        while (shift_ < 31 && entries(shift_, budget) > budget) ++shift_;
        for (uint32_t i = 0; i < ranges_.size(); ++i) {
            const Range q = bucket_range(ranges_[i]);
            for (int64_t bx = q.x0; bx <= q.x1; ++bx)
                for (int64_t by = q.y0; by <= q.y1; ++by) buckets_[key(bx, by)].push_back(i);
        }
    }

    bool any(const geo::EdgeBox& b) const {
        if (empty(b)) return false;
        const Range r = range(b);
        auto meets = [&](uint32_t i) {
            const Range& v = ranges_[i];
            return v.x0 <= r.x1 && r.x0 <= v.x1 && v.y0 <= r.y1 && r.y0 <= v.y1;
        };
        if (ranges_.size() <= kDirect) {
            for (uint32_t i = 0; i < ranges_.size(); ++i)
                if (meets(i)) return true;
            return false;
        }
        const Range q = bucket_range(r);
        const uint64_t covered = uint64_t(int64_t(q.x1) - q.x0 + 1) * uint64_t(int64_t(q.y1) - q.y0 + 1);
        if (covered > buckets_.size()) {
            for (const auto& [k, list] : buckets_)
                for (uint32_t i : list)
                    if (meets(i)) return true;
            return false;
        }
        for (int64_t bx = q.x0; bx <= q.x1; ++bx)
            for (int64_t by = q.y0; by <= q.y1; ++by) {
                const auto it = buckets_.find(key(bx, by));
                if (it == buckets_.end()) continue;
                for (uint32_t i : it->second)
                    if (meets(i)) return true;
            }
        return false;
    }

private:
    static constexpr size_t kDirect = 64;
    static constexpr uint64_t kEntriesPerRange = 16;
    struct Range {
        int32_t x0, y0, x1, y1;
    };
    static bool empty(const geo::EdgeBox& b) { return b.max_x < b.min_x || b.max_y < b.min_y; }
    static uint64_t key(int64_t bx, int64_t by) { return (uint64_t(uint32_t(int32_t(bx))) << 32) | uint32_t(int32_t(by)); }
    // The cells as the edge grid numbers them.
    Range range(const geo::EdgeBox& b) const {
        return {numeric::floor_to_i32(b.min_x / cell_), numeric::floor_to_i32(b.min_y / cell_),
                numeric::floor_to_i32(b.max_x / cell_), numeric::floor_to_i32(b.max_y / cell_)};
    }
    Range bucket_range(const Range& r) const {
        return {r.x0 >> shift_, r.y0 >> shift_, r.x1 >> shift_, r.y1 >> shift_};
    }
    // The entries of filing every range at 2^k cells a bucket, counted until they pass `cap`.
    uint64_t entries(int k, uint64_t cap) const {
        unsigned __int128 n = 0;
        for (const Range& r : ranges_) {
            n += (unsigned __int128)((int64_t(r.x1) >> k) - (int64_t(r.x0) >> k) + 1) *
                 uint64_t((int64_t(r.y1) >> k) - (int64_t(r.y0) >> k) + 1);
            if (n > cap) return cap + 1;
        }
        return uint64_t(n);
    }
    double cell_;
    int shift_ = 0;
    std::vector<Range> ranges_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> buckets_;
};

// The lookups the rescan's focus test makes: for each edge of the regions, the cells its box
// covers, at most the cells the grid may hold (an edge that covers more is compared with those).
uint64_t focus_probes(const std::vector<Polygon>& regions, const std::vector<geo::EdgeBox>& focus, double cell) {
    const double held = focus_held(focus);
    auto span = [cell](int32_t p, int32_t q) {
        return std::floor(double(std::max(p, q)) / cell) - std::floor(double(std::min(p, q)) / cell) + 1.0;
    };
    double probes = 0.0;
    for (const Polygon& r : regions) {
        const auto& v = r.vertices();
        for (size_t i = 0; i < v.size(); ++i) {
            const Vertex a = v[i], b = v[(i + 1) % v.size()];
            probes += std::min(span(a.x, b.x) * span(a.y, b.y), held);
        }
    }
    // An outline is held in memory: far below 2^53 lookups.
    return uint64_t(probes);
}

// A fix's explosions past their own cell budget refuse with TooManyCells; the fix is then charged
// to the call, and refused with TooMuchWork when the call's total is past its budget (its
// explosions stop as the call runs out, when that comes first).
std::optional<LegalizeError> fix_refused(const Violation& v, const LegalizeConfig& cfg, const CellMeter& meter,
                                         uint64_t scanned, uint32_t min_width) {
    if (meter.spent() && meter.limit() >= config::kMaxQuadtreeCells) return explosion_refused(v, cfg, meter);
    if (auto refused = call_work::charge_fix(scanned, meter.used(), min_width)) return refused;
    if (meter.spent()) return explosion_refused(v, cfg, meter);
    return std::nullopt;
}

// The repair stops (with a warning) once the blocks it keeps after a merge are more than
// kSafetyBlocks and more than kSafetyGrowth times those it started with. Counted against a fixed
// number, the limit stopped the repair of a long wire at a fine step at its first fix whatever
// that fix did; and counted before the merge drops the pieces too small for the width, it stopped
// a half ring a little wider than its rule at step 8 (its cuts across the staircase explode the
// blocks on both sides to the grid, 10 thousand blocks into 790 thousand, 180 thousand of which
// the merge keeps).
constexpr size_t kSafetyBlocks = 500000;
constexpr size_t kSafetyGrowth = 8;

// The end of the loop: a progress line still shown is erased first, then the warning (if any).
void finish(const std::string& warning) {
    profile::clear_progress_line();
    if (!warning.empty()) errors::warn("legalize", warning);
}

}  // namespace

bool block_overlaps(const Block& b, const Violation& viol) {
    int n = 0;
    const auto c = b.corners(n);
    return viol.overlaps(std::span<const Vertex>(c.data(), size_t(n)));
}

std::pair<std::vector<Block>, bool> apply_fix(std::vector<Block> blocks, const Violation& viol,
                                              const geo::pip::PreparedPolygonInt& target, const AABB& target_box,
                                              const LegalizeConfig& cfg, bool pair_mode, CellMeter& meter) {
    const uint32_t e = cfg.explode_size();
    std::vector<Block> out;
    out.reserve(blocks.size());
    bool changed = false;
    for (Block& b : blocks) {
        if (!b.box().overlaps(viol.box) || !block_overlaps(b, viol)) {
            out.push_back(std::move(b));
            continue;
        }
        changed = true;
        const auto* sq = b.as_square();
        if (!sq) continue;
        if (b.side() > int64_t(e)) {
            auto parts = quadtree::explode_to_grid_int(b, target, target_box, e, viol, pair_mode, meter);
            if (meter.spent()) return {{}, changed};
            out.insert(out.end(), parts.begin(), parts.end());
        } else {
            const block::Cell c{sq->lower_left.x, sq->lower_left.y, b.side()};
            quadtree::emit_leaf_triangles_int(c, target, viol, !pair_mode, pair_mode, out);
        }
    }
    return {std::move(out), changed};
}

LegalizeError explosion_refused(const Violation& viol, const LegalizeConfig& cfg, const CellMeter& meter) {
    const uint32_t e = cfg.explode_size();
    const uint64_t estimate = std::max(quadtree::walk_cells_estimate(viol.r, e), meter.used());
    return error::TooManyCells{estimate, meter.limit(), "min_explode_size", e};
}

std::vector<Polygon> merge_blocks(const std::vector<Block>& blocks, octi_union::UnionBuf& scratch) {
    // The traced union lies inside the target already; handing the rings to the general engine,
    // let alone clipping them against the target's arbitrary-slope edges, would only let snap
    // rounding bend 45° edges. The rings are joined exactly instead.
    return octi_union::octilinear_regions(blocks, scratch);
}

namespace {

// The ribbon the pruning cuts from each thin part (a union of overlapping ribbons): its largest. A
// thin part with no room for the width may still hold part of a legal piece of the wider parts
// beside it, and a star's point removed whole left the repair a body it then cut down to nothing;
// what the width check still finds in the part, the repair takes. Its ribbons are found by a point
// each, so that parts whose ribbons overlap by the hundred thousand are not grouped pair by pair.
std::vector<geo::PolygonF64> largest_ribbons(const std::vector<geo::PolygonF64>& parts,
                                            const std::vector<geo::PolygonF64>& ribbons) {
    std::vector<std::optional<size_t>> largest(parts.size());
    const std::vector<std::optional<uint32_t>> home = ep::ribbon_regions(parts, ribbons);
    for (size_t k = 0; k < ribbons.size(); ++k) {
        if (!home[k]) continue;
        std::optional<size_t>& best = largest[*home[k]];
        if (!best || std::fabs(ribbons[k].signed_area()) > std::fabs(ribbons[*best].signed_area())) best = k;
    }
    std::vector<geo::PolygonF64> cuts;
    for (const std::optional<size_t>& k : largest)
        if (k) cuts.push_back(ribbons[*k]);
    return cuts;
}

}  // namespace

expected<std::vector<Block>, LegalizeError> prune_blocks_for_target_violations(
    std::vector<Block> blocks, const Polygon& target, const AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg) {
    std::vector<geo::PolygonF64> ribbons;
    ep::PairBudget pairs = call_work::check_budget(target.size());
    {
        auto sc = profile::scope("legalize: prune scan");
        profile::progress("legalize: prune scan (target min-width)");
        const std::vector<Polygon> one{target};
        ribbons = ep::check_internal_width_per_edge(one, width_options(min_width), &pairs);
    }
    if (auto refused = call_work::charge(pairs, call_work::outline_of(ribbons), "min_width", min_width))
        return unexpected(std::move(*refused));
    std::erase_if(ribbons, [](const geo::PolygonF64& r) { return !thin_part(r); });
    if (ribbons.empty()) return blocks;
    ep::PairBudget united = call_work::check_budget();
    std::vector<geo::PolygonF64> parts = ep::union_ribbons(ribbons, nullptr, &united);
    if (auto refused = call_work::charge(united, call_work::outline_of(parts), "min_width", min_width))
        return unexpected(std::move(*refused));
    parts = largest_ribbons(parts, ribbons);
    auto sc = profile::scope("legalize: prune apply");
    const size_t n = parts.size();
    for (size_t i = 0; i < n; ++i) {
        profile::progress(format("legalize: prune apply {}/{} ({} blocks)", i + 1, n, blocks.size()));
        const Violation v(std::move(parts[i]));
        CellMeter meter(call_work::walk_budget());
        const uint64_t scanned = blocks.size();
        blocks = apply_fix(std::move(blocks), v, prepared, target_box, cfg, true, meter).first;
        if (auto refused = fix_refused(v, cfg, meter, scanned, min_width)) return unexpected(std::move(*refused));
        if (blocks.empty()) break;
    }
    return blocks;
}

expected<std::vector<Polygon>, LegalizeError> repair_violations(
    std::vector<Block> blocks, std::vector<Polygon> regions, const AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg,
    octi_union::UnionBuf& scratch, RoomSeen room) {
    const uint64_t M = cfg.max_iterations;
    const size_t safety = std::max(kSafetyBlocks, kSafetyGrowth * blocks.size());
    const EdgePairOptions opts = width_options(min_width);
    std::vector<geo::EdgeBox> focus;
    std::vector<Standing> standing;
    for (uint64_t k = 0; k < M; ++k) {
        std::vector<geo::PolygonF64> ribbons, viols;
        profile::progress(format("legalize: repair iter {}/{}, scan ({} blocks)", k, M, blocks.size()));
        ep::PairBudget pairs = call_work::check_budget(call_work::vertices_of(regions));
        {
            // The scan of the width check, keeping the ribbons the violations are united from: the
            // fix cuts along the edges each of them runs between.
            auto sc = profile::scope("legalize: repair scan");
            if (k == 0) {
                ribbons = ep::collect_region_ribbons(regions, opts, false, nullptr, &pairs);
            } else {
                const double cell = focus_cell(focus, opts.distance);
                const uint64_t probes = focus_probes(regions, focus, cell);
                if (auto refused = call_work::charge_stage(probes / config::kFocusProbesPerUnit, "width check",
                                                           "min_width", min_width))
                    return unexpected(std::move(*refused));
                const geo::EdgeGrid near = geo::EdgeGrid::cover(focus, cell);
                ribbons = ep::collect_region_ribbons(regions, opts, false, &near, &pairs);
            }
            if (!pairs.spent()) viols = ep::union_ribbons(ribbons, nullptr, &pairs, opts.every_pair);
        }
        if (auto refused = call_work::charge(pairs, call_work::outline_of(viols), "min_width", min_width))
            return unexpected(std::move(*refused));
        if (viols.empty()) {
            finish("");
            return regions;
        }
        profile::progress(format("legalize: repair iter {}/{}, fix ({} violation(s), {} blocks)", k, M,
                                 viols.size(), blocks.size()));
        bool changed = false;
        {
            auto sc = profile::scope("legalize: repair apply");
            Fixes fixes(std::move(viols), ribbons, standing, prepared, double(min_width));
            // Removes the regions from the blocks near them; whether any block changed.
            auto remove = [&](std::vector<geo::PolygonF64> zs) -> expected<bool, LegalizeError> {
                std::vector<Violation> vs;
                std::vector<geo::EdgeBox> vboxes;
                for (auto& z : zs) {
                    vs.emplace_back(std::move(z));
                    vboxes.push_back(to_edge_box(vs.back().box));
                }
                const CellHits hits(vboxes, double(cfg.step_size));
                std::vector<Block> affected, kept;
                focus.clear();
                for (Block& b : blocks) {
                    const AABB bb = b.box();
                    if (hits.any(to_edge_box(bb))) {
                        const double g = double(cfg.grid_size);
                        focus.push_back({double(bb.min.x) - g, double(bb.min.y) - g, double(bb.max.x) + g,
                                         double(bb.max.y) + g});
                        affected.push_back(std::move(b));
                    } else {
                        kept.push_back(std::move(b));
                    }
                }
                // Each block goes through the fixes whose boxes meet its own, in their order: a fix
                // replaces each block by its parts on its own, and the parts lie in the block's box,
                // so this is the fixes one after the other over all the blocks, without each of them
                // scanning every block near any violation (thousands of cuts along a wire a little
                // wider than its rule, each over all its blocks, ran out of the call's budget in one
                // iteration).
                const geo::EdgeGrid zones = geo::EdgeGrid::build(vboxes, region_cell(vboxes, min_width));
                // Each fix's explosions have their own cell budget, as when they ran one after the
                // other; all of them together stop once they are past what the call has left.
                std::vector<CellMeter> meters(vs.size(), CellMeter(call_work::walk_budget()));
                const uint64_t left = call_work::left();
                uint64_t tested = 0, cells = 0;
                bool ch_any = false;
                std::vector<Block> fixed;
                fixed.reserve(affected.size());
                std::vector<Block> parts;
                for (Block& b : affected) {
                    const geo::EdgeBox bb = to_edge_box(b.box());
                    parts.clear();
                    parts.push_back(std::move(b));
                    for (uint32_t z : zones.query(bb)) {
                        if (!geo::boxes_meet(vboxes[z], bb)) continue;
                        const uint64_t before = meters[z].used();
                        tested += parts.size();
                        auto [next, ch] = apply_fix(std::move(parts), vs[z], prepared, target_box, cfg, false, meters[z]);
                        cells += meters[z].used() - before;
                        if (meters[z].spent())
                            return unexpected(*fix_refused(vs[z], cfg, meters[z], tested, min_width));
                        if (tested * config::kScanWork + cells * config::kExplodeCellWork > left) {
                            if (auto refused = call_work::charge_fix(tested, cells, min_width))
                                return unexpected(std::move(*refused));
                        }
                        parts = std::move(next);
                        ch_any = ch_any || ch;
                    }
                    for (Block& p : parts) fixed.push_back(std::move(p));
                }
                if (auto refused = call_work::charge_fix(tested, cells, min_width)) return unexpected(std::move(*refused));
                affected = std::move(fixed);
                kept.insert(kept.end(), std::make_move_iterator(affected.begin()),
                            std::make_move_iterator(affected.end()));
                blocks = std::move(kept);
                return ch_any;
            };
            auto first = remove(fixes.regions(false));
            if (!first) return unexpected(std::move(first).error());
            changed = *first;
            if (!changed) {
                // The chosen cuts missed every block: take everything there is to take before
                // calling the repair stalled.
                auto second = remove(fixes.regions(true));
                if (!second) return unexpected(std::move(second).error());
                changed = *second;
            }
            standing = fixes.standing();
            const size_t found = fixes.size();
            // A violation whose cut waits for a later iteration is scanned again there, though no
            // block near it changed.
            for (const Standing& st : standing) focus.push_back(st.box);
            if (!changed) {
                finish(format("repair stalled with {} unresolved min-width violation(s); output may not be "
                              "DRC-clean",
                              found));
                return regions;
            }
            if (blocks.empty()) return std::vector<Polygon>{};
        }
        // Each iteration fixes and merges all the blocks again: that is charged to the call too.
        if (auto refused = call_work::charge_repair(blocks.size(), min_width)) return unexpected(std::move(*refused));
        {
            auto sc = profile::scope("legalize: repair merge");
            profile::progress(format("legalize: repair iter {}/{}, merge ({} blocks)", k, M, blocks.size()));
            regions = merge_blocks(blocks, scratch);
            drop_hopeless(regions, blocks, min_width, room, &focus);
        }
        if (k == 0) call_work::first_pass_done();
        if (regions.empty()) return std::vector<Polygon>{};
        if (blocks.size() > safety) {
            finish(format("block count {} exceeds safety limit, repair stopped early; output may not be DRC-clean",
                          blocks.size()));
            return regions;
        }
    }
    finish(format("max_iterations ({}) reached before convergence; output may not be DRC-clean", M));
    return regions;
}

std::vector<Polygon> drop_narrow_regions(std::vector<Polygon> regions, uint32_t min_width) {
    std::vector<Polygon> kept;
    for (Polygon& r : regions) {
        const auto& b = r.aabb();
        const int64_t w = min_width;
        if (int64_t(b.max.x) - b.min.x < w || int64_t(b.max.y) - b.min.y < w) continue;
        kept.push_back(std::move(r));
    }
    return kept;
}

}  // namespace zor_core::legalize::violation_loop
