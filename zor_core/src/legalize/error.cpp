#include "zor_core/legalize/error.hpp"

#include "zor_core/text.hpp"

namespace zor_core::legalize::error {

using text::format;

std::string LegalizeConfigError::message() const {
    if (const auto* e = std::get_if<NotPow2Grid>(&v)) {
        return format("{} must be grid_size * 2^n (grid_size={}), got {} — nearest valid value is {}",
                      e->param, e->grid_size, e->value, e->snapped);
    }
    return "min_width must be greater than zero";
}

std::string LegalizeConfigError::debug() const {
    if (const auto* e = std::get_if<NotPow2Grid>(&v)) {
        return format(
            "NotPow2Grid { param: {}, value: {}, grid_size: {}, snapped: {}, ex1: {}, ex2: {}, "
            "ex3: {} }",
            text::quoted_debug(e->param), e->value, e->grid_size, e->snapped, e->ex1, e->ex2,
            e->ex3);
    }
    return "MinWidthZero";
}

std::string_view LegalizeConfigError::code() const {
    return std::holds_alternative<NotPow2Grid>(v) ? "legalize::not_pow2_grid"
                                                  : "legalize::min_width_zero";
}

std::optional<std::string> LegalizeConfigError::help() const {
    if (const auto* e = std::get_if<NotPow2Grid>(&v)) {
        return format("Valid sizes for grid_size={}: {}, {}, {}, {}, …", e->grid_size,
                      e->grid_size, e->ex1, e->ex2, e->ex3);
    }
    return std::string(
        "min_width is a DRC width threshold in DBU; pass a positive value, or leave it unset to "
        "disable the min-width repair pass. Unlike step_size/min_explode_size it has no "
        "grid_size*2^n constraint.");
}

std::string LegalizeError::message() const {
    if (const auto* c = std::get_if<LegalizeConfigError>(&v)) return c->message();
    const auto& e = std::get<NonOctilinearEdge>(v);
    return format("non-octilinear edge in legalize block: ({}, {}) -> ({}, {})", e.from_x,
                  e.from_y, e.to_x, e.to_y);
}

std::string LegalizeError::debug() const {
    if (const auto* c = std::get_if<LegalizeConfigError>(&v)) return "Config(" + c->debug() + ")";
    const auto& e = std::get<NonOctilinearEdge>(v);
    return format("NonOctilinearEdge { from_x: {}, from_y: {}, to_x: {}, to_y: {} }", e.from_x,
                  e.from_y, e.to_x, e.to_y);
}

std::string_view LegalizeError::code() const {
    if (const auto* c = std::get_if<LegalizeConfigError>(&v)) return c->code();
    return "legalize::octi_union::non_octilinear_edge";
}

std::optional<std::string> LegalizeError::help() const {
    if (const auto* c = std::get_if<LegalizeConfigError>(&v)) return c->help();
    return std::string(
        "The octilinear union only accepts horizontal, vertical, and 45° diagonal edges. "
        "Quadtree decomposition emits exactly those, so this is an internal invariant violation "
        "— a block was constructed or mutated outside the quadtree pipeline.");
}

}  // namespace zor_core::legalize::error
