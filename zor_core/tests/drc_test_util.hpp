/*
 * Builders for the design-rule tests. They make shapes and polygons from corner coordinates, and
 * rules from a name, a kind, a scope and a severity. They also make a technology that holds a list
 * of rules, capture warnings as printed text, and give the area and bounding box of a
 * floating-point polygon.
 */
#pragma once
// Small builders shared by the design-rule tests.

#include <cmath>
#include <string>
#include <vector>

#include "zor_core/drc/rules.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"

namespace drc_test {

using zor_core::drc::rules::DRCRule;
using zor_core::drc::rules::RuleKind;
using zor_core::drc::rules::RuleScope;
using zor_core::drc::rules::Severity;
using zor_core::geo::Polygon;
using zor_core::geo::PolygonF64;
using zor_core::geo::Rectangle;
using zor_core::geo::Shape;
using zor_core::geo::Vertex;
using zor_core::library::Cell;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

inline Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Shape(Rectangle({x0, y0}, {x1, y1})); }

// The vertices go (x0,y0), (x1,y0), (x1,y1), (x0,y1). With x0 < x1 and y0 < y1 that is
// counter-clockwise with y pointing up, e.g. rect_poly(0,0,10,5) runs (0,0), (10,0), (10,5),
// (0,5).
inline Polygon rect_poly(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The same vertices in the opposite order, so the winding flips and the first vertex becomes the
// last.
inline Polygon reversed(const Polygon& p) {
    return Polygon(std::vector<Vertex>(p.vertices().rbegin(), p.vertices().rend()));
}

inline DRCRule rule(std::string name, RuleKind kind, RuleScope scope, Severity sev = Severity::Error) {
    return *DRCRule::create(std::move(name), kind, scope, sev);
}

// Shorthand for a rule whose scope is the single layer l, through RuleScope::intra.
inline DRCRule intra(std::string name, RuleKind kind, LayerId l, Severity sev = Severity::Error) {
    return rule(std::move(name), kind, RuleScope::intra(l), sev);
}

// A technology with no grid and the given rules, all enabled.
inline Technology tech_with(std::vector<DRCRule> rules) {
    Technology t;
    t.drc_grid_dbu = 0;
    // The result of add_rule is not checked here; each rule is moved into the technology in list
    // order.
    for (DRCRule& r : rules) (void)t.add_rule(std::move(r));
    return t;
}

// Collects the core's warnings, each as the default sink would print it, while it lives.
class WarningCapture {
public:
    WarningCapture()
        : sink_([this](std::string_view source, std::string_view text) {
              // Each warning becomes one line, e.g. source "drc" and text "x" append "[drc]
              // warning: x" and a newline.
              text_.append("[").append(source).append("] warning: ").append(text).append("\n");
          }) {}
    const std::string& text() const { return text_; }

private:
    // text_ is declared before sink_, so it is built before the sink is installed and destroyed
    // after the sink is removed; the callback writes into text_ through this.
    std::string text_;
    zor_core::errors::ScopedWarningSink sink_;
};

inline double abs_area(const PolygonF64& p) { return std::fabs(p.signed_area()); }

struct FBox {
    double x0, y0, x1, y1;
};

inline FBox box(const PolygonF64& p) {
    // The bounds start inverted at plus and minus 1e300 so the first vertex sets every bound; a
    // polygon with no vertices comes back with x0 > x1.
    FBox b{1e300, 1e300, -1e300, -1e300};
    for (const auto& v : p.vertices()) {
        b.x0 = std::min(b.x0, v.x);
        b.y0 = std::min(b.y0, v.y);
        b.x1 = std::max(b.x1, v.x);
        b.y1 = std::max(b.y1, v.y);
    }
    return b;
}

}  // namespace drc_test
