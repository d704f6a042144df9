// Temporary: bodies still to be written.
#include "drc/checks/edge_pair.hpp"
#include "drc/checks/enclosure.hpp"
#include "drc/checks/min_width.hpp"
#include "drc/checks/spacing.hpp"
#include "drc/grouping.hpp"

namespace zor_core::drc::checks {
namespace min_width {
// Derives the width-check parameters from the rule's threshold, all as fractions of min_width
// computed in double: tolerance is 1e-4 of it, radius is half of it less that tolerance, and
// residue_area is 1% of radius squared. For threshold 100 the expressions give tolerance 0.01,
// radius 49.99 and residue_area 24.990001. A zero threshold makes every one of them zero.
WidthParams WidthParams::from_threshold(uint32_t threshold) {
    WidthParams p;
    p.min_width = threshold;
    p.tolerance = 0.0001 * p.min_width;
    // Subtracting the tolerance keeps the radius just under half the width, so two facing edges
    // exactly min_width apart do not meet at this radius.
    p.radius = 0.5 * p.min_width - p.tolerance;
    p.residue_area = 0.01 * p.radius * p.radius;
    return p;
}
std::vector<Violation> check_min_width_edge_pair(const shared::Cell&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_min_width_edge_pair(shared::LayerSelection&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_min_width(const shared::Cell&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_min_width(shared::LayerSelection&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<PolygonF64> check_min_width_poly(const std::vector<PolygonF64>&, uint32_t) { return {}; }
}  // namespace min_width
namespace spacing {
std::vector<Violation> check_min_spacing(shared::LayerSelection&, const Technology&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_min_spacing_cross(shared::LayerSelection&, const Technology&, shared::LayerId, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_notch(shared::LayerSelection&, const Technology&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_notch_edge_pair(shared::LayerSelection&, const Technology&, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
std::vector<Violation> check_spacing_edge_pair(shared::LayerSelection&, const Technology&, shared::LayerId, const shared::DRCRule&, uint32_t, bool) { return {}; }
}  // namespace spacing
namespace enclosure {
std::vector<Violation> check_min_enclosure(shared::LayerSelection&, const Technology&, shared::LayerId, shared::LayerId, const shared::DRCRule&, uint32_t) { return {}; }
}  // namespace enclosure
}  // namespace zor_core::drc::checks
