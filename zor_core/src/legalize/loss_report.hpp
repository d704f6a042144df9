#pragma once
// The warning when a legalization keeps little of what it was given. A shape may legitimately
// vanish (nothing of it is as wide as the width rule asks, or it is finer than the step), but a
// caller who only gets None, or a sliver of a wire, should not have to find out by counting
// shapes: one line says what happened, where the input lay and how much of its area remains.
//
// One line per outermost call: a call that legalizes inside another (the regions of
// legalize_polygons, the recursions of a notch fill, the layer of legalize_cell_layer) leaves the
// report to the outermost one, which sums up.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/legalize/config.hpp"

namespace zor_core::legalize::loss_report {

// Marks the calls on this thread that report: the first one opened reports, the ones opened
// inside it do not.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool reports() const { return reports_; }

private:
    bool reports_ = false;
};

// The area the polygons cover (overlaps once, every ring material whichever way it runs) and
// their box; nothing for no polygons.
struct Extent {
    geo::AABB box;
    double area = 0.0;
};
std::optional<Extent> extent_of(std::span<const geo::Polygon> polygons);

// The area of the result (its polygons are disjoint).
double area_of(const std::optional<std::vector<geo::Polygon>>& result);

// Warns when a non-empty input gives nothing, or keeps less than half its area. `what` names the
// input ("the input", "layer 7/0").
void report(std::string_view what, const Extent& input, double after, const config::LegalizeConfig& cfg);

}  // namespace zor_core::legalize::loss_report
