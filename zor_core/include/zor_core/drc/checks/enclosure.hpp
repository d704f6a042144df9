#pragma once
// Minimum enclosure: every part of the inner layer lies inside the outer layer, at least the
// threshold away from its boundary (holes of the outer layer included).

#include <cstdint>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"

namespace zor_core::project::technology {
class Technology;
}  // namespace zor_core::project::technology

namespace zor_core::drc::checks::enclosure {

using project::technology::Technology;

std::vector<Violation> check_min_enclosure(const shared::Cell& cell, const Technology& tech,
                                           shared::LayerId outer, shared::LayerId inner,
                                           const shared::DRCRule& rule, uint32_t threshold);
std::vector<Violation> check_min_enclosure(shared::LayerSelection& sel, const Technology& tech,
                                           shared::LayerId outer, shared::LayerId inner,
                                           const shared::DRCRule& rule, uint32_t threshold);

}  // namespace zor_core::drc::checks::enclosure
