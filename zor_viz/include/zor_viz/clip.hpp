#pragma once
// Trimming the scene to the view's clip box and removing the cutaway box from it; the planes cut
// along are returned so that extrusion can shade the exposed sections.

#include <vector>

#include "zor_core/expected.hpp"
#include "zor_viz/config.hpp"
#include "zor_viz/error.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::clip {

// Given clip sides (min then max per axis), then the applied cutaway's; unsorted.
struct CutPlanes {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
};

// Changes the solids in place. On a boolean failure the solids are left half done.
zor_core::expected<CutPlanes, VizError> apply(std::vector<solid::Solid>& solids, const config::ViewCfg& view);

}  // namespace zor_viz::clip
