#pragma once
// The errors of legalization: a configuration that breaks the grid rule (or a zero minimum
// width), and a block edge that the octilinear union cannot take.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zor_core::legalize::error {

struct NotPow2Grid {
    std::string_view param;  // "step_size" or "min_explode_size"
    uint32_t value = 0;
    uint32_t grid_size = 0;
    uint32_t snapped = 0;
    uint32_t ex1 = 0, ex2 = 0, ex3 = 0;  // 2, 4 and 8 times grid_size (examples in the help)
};
struct MinWidthZero {};
// A grid of 0 with a positive size: no size is grid·2^n, and the nearest one cannot be computed.
struct ZeroGrid {
    std::string_view param;  // the size given with the grid, or "drc_grid_dbu" for a technology's
    uint32_t value = 0;
};

struct LegalizeConfigError {
    std::variant<NotPow2Grid, MinWidthZero, ZeroGrid> v;

    LegalizeConfigError(NotPow2Grid e) : v(e) {}
    LegalizeConfigError(MinWidthZero e) : v(e) {}
    LegalizeConfigError(ZeroGrid e) : v(e) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

struct NonOctilinearEdge {
    int32_t from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};

struct LegalizeError {
    std::variant<LegalizeConfigError, NonOctilinearEdge> v;

    LegalizeError(LegalizeConfigError e) : v(std::move(e)) {}
    LegalizeError(NonOctilinearEdge e) : v(e) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

}  // namespace zor_core::legalize::error
