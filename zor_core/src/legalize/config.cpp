#include "zor_core/legalize/config.hpp"

#include <bit>

#include "zor_core/errors/warning.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::legalize::config {

using drc::rules::DRCRule;
using drc::rules::RuleKind;
using error::NotPow2Grid;
using error::ZeroGrid;

uint32_t snap_to_grid(uint32_t t, uint32_t grid) {
    if (t <= grid) return grid;
    const uint32_t q = t / grid;
    // 2^k <= q, so grid·2^k <= t fits in 32 bits.
    return grid << (31 - std::countl_zero(q));
}

expected<void, LegalizeConfigError> check_grid(std::string_view param, uint32_t value, uint32_t grid) {
    if (grid == 0) {
        if (value == 0) return unexpected(LegalizeConfigError(NotPow2Grid{param, 0, 0, 0, 0, 0, 0}));
        return unexpected(LegalizeConfigError(ZeroGrid{param, value}));
    }
    if (value >= grid && value % grid == 0 && std::has_single_bit(value / grid)) return {};
    NotPow2Grid e{param, value, grid, snap_to_grid(value, grid), 0, 0, 0};
    // The examples wrap like the unsigned values they are; only the help text shows them.
    e.ex1 = grid * 2u;
    e.ex2 = grid * 4u;
    e.ex3 = grid * 8u;
    return unexpected(LegalizeConfigError(e));
}

expected<LegalizeConfig, LegalizeConfigError> LegalizeConfig::create(uint32_t step_size, uint32_t grid_size) {
    if (auto r = check_grid("step_size", step_size, grid_size); !r) return unexpected(r.error());
    LegalizeConfig c;
    c.step_size = step_size;
    c.grid_size = grid_size;
    return c;
}

expected<LegalizeConfig, LegalizeConfigError> LegalizeConfig::with_min_explode_size(uint32_t size) const {
    if (auto r = check_grid("min_explode_size", size, grid_size); !r) return unexpected(r.error());
    LegalizeConfig c = *this;
    c.min_explode_size = size;
    return c;
}

expected<LegalizeConfig, LegalizeConfigError> LegalizeConfig::from_technology(
    const project::technology::Technology& tech, library::LayerId layer) {
    const uint32_t g = tech.drc_grid_dbu;
    if (g == 0) return unexpected(LegalizeConfigError(ZeroGrid{"drc_grid_dbu", 0}));
    LegalizeConfig c;
    c.grid_size = g;
    c.step_size = g;
    const DRCRule* width = nullptr;
    const DRCRule* notch = nullptr;
    const DRCRule* spacing = nullptr;
    for (const auto& entry : tech.rules) {
        if (!entry.enabled) continue;
        const DRCRule& r = entry.rule;
        if (!r.scope.mentions(layer)) continue;
        switch (r.kind.tag) {
            case RuleKind::Tag::MinWidth:
                if (!width) width = &r;
                break;
            case RuleKind::Tag::MinNotch:
                if (!notch) notch = &r;
                break;
            case RuleKind::Tag::MinSpacing:
                if (!spacing && !r.scope.is_inter()) spacing = &r;
                break;
            default: break;
        }
    }
    if (width) {
        const uint32_t t = width->kind.threshold();
        const uint32_t s = snap_to_grid(t, g);
        c.min_width = t;
        c.step_size = s;
        if (s != t) {
            errors::warn("legalize",
                         text::format("{}={} is not grid_size*2^n (grid_size={}), snapped to {}. Quadtree "
                                      "subdivision requires sizes of the form grid_size*2^n so that "
                                      "repeated halving stays grid-aligned.",
                                      "step_size", t, g, s));
        }
    }
    if (notch) {
        c.min_notch = notch->kind.threshold();
    } else if (spacing) {
        c.min_notch = spacing->kind.threshold();
    }
    return c;
}

}  // namespace zor_core::legalize::config
