#pragma once
// The settings of one legalization run: quadtree step and manufacturing grid (the step, and the
// explosion size when given, are grid·2^n so repeated halving stays on the grid), the width and
// notch rules to enforce, and the outward mode.

#include <cstdint>
#include <optional>
#include <string_view>

#include "zor_core/expected.hpp"
#include "zor_core/legalize/error.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::project::technology {
class Technology;
}

namespace zor_core::legalize::config {

using error::LegalizeConfigError;

// Whether `value` is grid·2^n; otherwise the NotPow2Grid record with the nearest valid size. A
// grid of 0 with a positive size has no nearest valid size and is refused as ZeroGrid before
// anything divides by it.
expected<void, LegalizeConfigError> check_grid(std::string_view param, uint32_t value, uint32_t grid);

// grid when t <= grid, else the largest grid·2^k not above t (grid must be at least 1).
uint32_t snap_to_grid(uint32_t t, uint32_t grid);

struct LegalizeConfig {
    std::optional<uint32_t> min_width;
    std::optional<uint32_t> min_notch;
    std::optional<uint32_t> min_explode_size;
    uint64_t max_iterations = 200;
    uint32_t step_size = 1;
    uint32_t grid_size = 1;
    bool outward = false;

    static expected<LegalizeConfig, LegalizeConfigError> create(uint32_t step_size, uint32_t grid_size);
    // A copy with the explosion size set.
    expected<LegalizeConfig, LegalizeConfigError> with_min_explode_size(uint32_t size) const;
    // From the enabled rules of `tech` that name `layer` (first MinWidth gives width and step,
    // first MinNotch or else first intra-layer MinSpacing gives the notch). A snapped step is
    // reported through the warning sink; a technology grid of 0 is refused.
    static expected<LegalizeConfig, LegalizeConfigError> from_technology(
        const project::technology::Technology& tech, library::LayerId layer);

    // min_explode_size, or the grid.
    uint32_t explode_size() const { return min_explode_size.value_or(grid_size); }
};

}  // namespace zor_core::legalize::config
