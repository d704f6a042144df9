#pragma once
// Minimum enclosure: every part of the inner layer lies inside the outer layer, at least the
// threshold away from its boundary (holes of the outer layer included).

#include <cstdint>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/expected.hpp"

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
// Refused (TooManyDistances) once the edges, pieces and vertices it looks at pass `most_steps`
// and 64 for each edge of the outer outline: a threshold reaching across an outline of a million
// edges from thousands of inner shapes.
expected<std::vector<Violation>, drc::error::DrcError> check_min_enclosure_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId outer, shared::LayerId inner,
    const shared::DRCRule& rule, uint32_t threshold, uint64_t most_steps);

}  // namespace zor_core::drc::checks::enclosure
