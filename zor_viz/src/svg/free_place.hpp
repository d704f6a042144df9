#pragma once
// Where a margin callout's text goes when its own place is taken: moved along one axis (beside
// the figure along y, above and below it along x), to the nearest of the places that lie `gap`
// past a placed box level with it, on either side, where it overlaps no placed box. The places
// are taken in order of distance; of two as far, the one `prefer` points to.
//
// Looking at every place in turn costs the number of texts level with the moved one for each
// text, and a column of texts stacked beside the figure makes that quadratic. The search here
// goes out from the text's place in both directions and jumps: a place is taken by some box, and
// every place nearer than where that box ends is taken by the same box, so the next place worth
// looking at lies just past the farthest end of the boxes in the way, among the boxes near it.
// Runs of boxes whose gaps are narrower than the text is tall (a column of stacked texts) are
// jumped as a whole. The result is the place the one-by-one search gives; where a jump cannot
// be sure of that (sides that are not numbers, a gap of nothing), that search answers instead.
// Internal to svg/.

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "svg/placed_boxes.hpp"
#include "zor_viz/svg.hpp"

namespace zor_viz::svg {

using Point = std::array<double, 2>;

struct Slide {
    bool along_x = false;  // moved along x (above and below the figure), else along y
    Point base{0.0, 0.0};  // where the text stands before it is moved
    double gap = 0.0;      // room kept from the box a place lies past
    double reach = 0.0;    // how far the text may move
    double prefer = 1.0;   // the sign of the move taken between two as far
};

// The box the text takes when it stands at a place: the overlap tests use it as it is, and it
// moves with the place (each side a non-decreasing function of the coordinate moved).
using BoxAt = std::function<Box(const Point&)>;

// Runs along y of the placed boxes that lie level with a column of texts beside the figure (those
// that reach strictly into the x-range [x0, x1] of the column), each run without a gap as wide as
// `limit`. A text of the column taller than `limit` finds no room inside a run.
class Runs {
public:
    Runs(double x0, double x1, double limit);
    void add(const Box& b);
    // For the text box `t` whose lower edge is `lo`: when `lo` lies in a run (from its start up
    // to its end) of boxes that are all level with `t`, and `t` is taller than the run's widest
    // gap, the run's end. Every place of the text with its lower edge from `lo` up to that end is
    // taken.
    std::optional<double> end_above(const Box& t, double lo) const;
    // The same downwards: the start of the run in which the upper edge `hi` lies (above the start,
    // up to the end), below which no place is free as far as that start.
    std::optional<double> start_below(const Box& t, double hi) const;

private:
    struct Run {
        double end;
        double max_minx;  // the members are level with a text reaching across both
        double min_maxx;
    };
    const Run* usable(const Box& t, std::map<double, Run>::const_iterator it) const;

    double x0_, x1_, limit_;
    std::map<double, Run> runs_;  // by start
};

// The nearest free place, or none within reach. `runs` serves moves along y only.
std::optional<Point> nearest_free(const PlacedBoxes& placed, const Runs* runs, const Slide& q, const BoxAt& box_at);

// How many rows of 1.2 `s` above (`above`) or below the text whose box is `b0` lie before the row
// past every placed box (at least 0). The count grows or shrinks with one side of a box, so its
// largest is that of the least or the greatest side; where either makes no number, every box is
// weighed.
double rows_past(const PlacedBoxes& placed, const Box& b0, bool above, double s);

// The same place found by trying every place in order.
std::optional<Point> nearest_free_by_scan(const PlacedBoxes& placed, const Slide& q, const BoxAt& box_at);

}  // namespace zor_viz::svg
