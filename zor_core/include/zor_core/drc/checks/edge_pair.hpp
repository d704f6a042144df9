#pragma once
// The edge-pair sweep: on the outlines of merged regions (holes in keyhole form), every place
// where two edges face each other closer than a distance becomes a ribbon, a four-vertex float
// polygon spanning the near parts of both edges; the ribbons of one call are united into the
// violation regions. Internal mode faces across the inside (width), external mode across the
// outside (notches within a region, spacing between regions). Corners sharper than the angle
// limit are tested like a facing pair; touching or crossing edges give a small diamond.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zor_core/drc/checks/edge_pair_options.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::drc::checks::edge_pair {

using geo::PolygonF64;
using geo::Vector2;
using geo::Vertex;

// A ring seen counter-clockwise: the caller's list, or a reversed copy of a clockwise one.
class RingView {
public:
    static RingView borrowed(std::span<const Vertex> v) {
        RingView r;
        r.view_ = v;
        return r;
    }
    static RingView owned(std::vector<Vertex> v);
    RingView(const RingView& o);
    RingView(RingView&& o) noexcept;
    RingView& operator=(const RingView& o);
    RingView& operator=(RingView&& o) noexcept;
    ~RingView() = default;
    std::span<const Vertex> vertices() const noexcept { return view_; }
    bool is_owned() const noexcept { return !owned_.empty(); }

private:
    RingView() = default;
    std::vector<Vertex> owned_;
    std::span<const Vertex> view_;
};

// Borrowed when the ring's exact signed area is zero or positive, else a reversed copy.
RingView ensure_ccw(std::span<const Vertex> ring);

// The part (s0, s1), 0 <= s0 < s1 <= 1, of segment B strictly on `side` of A's line (+1 left,
// -1 right) and closer than `distance` to segment A.
std::optional<std::pair<double, double>> near_interval(double distance, Vector2 a0, Vector2 a1, Vector2 b0,
                                                       Vector2 b1, double side);

// A bound on the candidate pairs (edges whose boxes come within the distance of each other) that
// sweeps may test, and on the ribbons they may find. A distance far beyond the features makes
// every edge a candidate of every other, so the pairs and their ribbons grow with the square of
// the edges; a caller that cannot afford that passes a budget, and a sweep stops as soon as it is
// spent. Its findings are then incomplete: the caller checks spent() and must not use them.
// Where the ribbons crowd (a distance far beyond the features makes thousands overlap each other)
// they are united as a merge tree, whose unions cost what their inputs' crossings add to the
// outlines: `outline` counts the vertices they add, and the tree stops before a level once it
// passes `outline_limit`. What the outlines do not show is how hard the engine worked for them:
// where long ribbons cross everywhere a union tests billions of pairs and keeps tens of millions
// of crossings inside its result. `union_tests` counts the pairs the unions of the ribbons tested,
// and a union stops as soon as they pass `union_limit`. `edges` counts the edges the sweeps
// indexed: a sweep over an outline of a few hundred thousand vertices at a small distance tests
// about one pair an edge but finds its slits, sorts and indexes every edge first.
struct PairBudget {
    uint64_t pair_limit = 0;
    uint64_t ribbon_limit = 0;
    uint64_t pairs = 0;
    uint64_t ribbons = 0;
    uint64_t outline_limit = UINT64_MAX;
    uint64_t outline = 0;
    uint64_t union_limit = UINT64_MAX;
    uint64_t union_tests = 0;
    uint64_t edges = 0;
    bool spent() const {
        return pairs > pair_limit || ribbons > ribbon_limit || outline > outline_limit || union_tests > union_limit;
    }
};

// One sweep over the rings: findings between edges of one ring go to `same_ring`, between two
// rings to `cross_ring` (skipped in internal mode). With a focus grid only pairs with an edge near
// its occupied cells are tested. False when the sweep stopped early because it had appended more
// than `most` findings and `per_edge` more for each edge swept up to there, counted at the end of
// each block of kSweepBlock edges (those appended stay). With a budget it also stops once the
// budget is spent, returning true: the caller sees spent() and drops the findings. `tested`, when
// given, gains the number of candidate pairs the sweep examined.
bool sweep(std::span<const RingView> rings, const EdgePairOptions& opts, bool external,
           std::vector<PolygonF64>& same_ring, std::vector<PolygonF64>& cross_ring,
           const geo::EdgeGrid* focus = nullptr, size_t most = SIZE_MAX, PairBudget* budget = nullptr,
           uint64_t* tested = nullptr, size_t per_edge = 0);

// The edges a sweep takes at a time, on one core.
inline constexpr size_t kSweepBlock = 1024;

// The findings a DRC check holds before uniting them. An ordinary layer holds a few for each of
// its edges however large it is (an isolated square under a width rule has two, random rectangles
// under width and spacing rules a fraction of one an edge), but a distance that reaches across
// most of a layer of many-vertex shapes makes nearly every edge face every other: the pairs, each
// a ribbon, grow with the square of the edges although the united region stays small. A check
// therefore stops once the ribbons of the edges it has swept pass kMostRibbons and
// kRibbonsPerEdge for each of those edges (some 300 bytes a ribbon at the union's peak), instead
// of exhausting memory; where they grow with the square, that is soon after it starts.
inline constexpr size_t kMostRibbons = size_t(1) << 21;
inline constexpr size_t kRibbonsPerEdge = 8;

// A check stopped at its bound of `most` ribbons and `per_edge` for each edge it swept.
struct TooManyRibbons {
    size_t most;
    size_t per_edge = 0;
};
template <class T>
using Bounded = expected<T, TooManyRibbons>;

// What one union of ribbons examined after the engine ran: the region boxes its search for lost
// ribbons (slivers the rounding made vanish) compared with a ribbon's box.
struct UnionStats {
    uint64_t region_probes = 0;
};

// Ribbons rounded to integers and united in one call; the regions above 1 DBU². With a budget the
// vertices a merge tree's crossings add and the pairs its unions test are charged to it, and
// nothing comes back once it is spent. With `every_pair` (ribbons of a rule's pairs), a ribbon
// that the rounding leaves without area comes back as a small marker (see
// EdgePairOptions::every_pair).
std::vector<PolygonF64> union_ribbons(const std::vector<PolygonF64>& ribbons, UnionStats* stats = nullptr,
                                      PairBudget* budget = nullptr, bool every_pair = false);

// The width or gap a raw ribbon measures: the least distance between the near parts of its two
// edges, 0 for the marker of edges that touch.
double ribbon_gap(const PolygonF64& ribbon);

// For each raw ribbon, the united region it lies in, found at the mean of its vertices; none where
// no region holds that point.
std::vector<std::optional<uint32_t>> ribbon_regions(const std::vector<PolygonF64>& regions,
                                                    const std::vector<PolygonF64>& ribbons);

// For each united region, the least gap among the raw ribbons that lie in it; none where no ribbon
// is found in it.
std::vector<std::optional<double>> region_gaps(const std::vector<PolygonF64>& regions,
                                               const std::vector<PolygonF64>& ribbons);

// Each region swept alone: raw ribbons within regions.
// With a budget, every function below returns nothing once it is spent.
std::vector<PolygonF64> collect_region_ribbons(std::span<const geo::Polygon> regions, const EdgePairOptions& opts,
                                               bool external, const geo::EdgeGrid* focus = nullptr,
                                               PairBudget* budget = nullptr);

std::vector<PolygonF64> check_internal_width(std::span<const geo::Polygon> regions, const EdgePairOptions& opts,
                                             PairBudget* budget = nullptr);
std::vector<PolygonF64> check_external_spacing(std::span<const geo::Polygon> regions, const EdgePairOptions& opts);
// (notches within regions, spacing between regions), each united.
std::pair<std::vector<PolygonF64>, std::vector<PolygonF64>> check_external_spacing_multi(
    std::span<const geo::Polygon> regions, const EdgePairOptions& opts, PairBudget* budget = nullptr);

// The same, refused once the ribbons to be united pass `most` and `per_edge` for each edge swept
// (regions in order, each ring's edges in order) up to the block where they do.
Bounded<std::vector<PolygonF64>> collect_region_ribbons_bounded(std::span<const geo::Polygon> regions,
                                                                const EdgePairOptions& opts, bool external,
                                                                const geo::EdgeGrid* focus, size_t most,
                                                                PairBudget* budget = nullptr, size_t per_edge = 0);
Bounded<std::vector<PolygonF64>> check_external_spacing_bounded(std::span<const geo::Polygon> regions,
                                                                const EdgePairOptions& opts, size_t most,
                                                                size_t per_edge = 0);
Bounded<std::pair<std::vector<PolygonF64>, std::vector<PolygonF64>>> check_external_spacing_multi_bounded(
    std::span<const geo::Polygon> regions, const EdgePairOptions& opts, size_t most, PairBudget* budget = nullptr,
    size_t per_edge = 0);
// Only pairs near the focus boxes (min x, min y, max x, max y).
std::vector<PolygonF64> check_internal_width_focused(std::span<const geo::Polygon> regions,
                                                     const EdgePairOptions& opts,
                                                     std::span<const geo::EdgeBox> focus_boxes,
                                                     PairBudget* budget = nullptr);
// Raw width ribbons above 1 DBU², not united.
std::vector<PolygonF64> check_internal_width_per_edge(std::span<const geo::Polygon> regions,
                                                      const EdgePairOptions& opts, PairBudget* budget = nullptr);

}  // namespace zor_core::drc::checks::edge_pair
