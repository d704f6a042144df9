#pragma once
// How a layer is drawn: its own style name, colour, visibility and fill pattern.

#include <cstdint>
#include <string>
#include <string_view>

namespace zor_core::project::style {

enum class FillStyle : uint8_t {
    Solid = 0,
    NoFill = 1,
    Diagonal = 2,
    DiagonalBack = 3,
    Horizontal = 4,
    Vertical = 5,
};

// The variant name, "Solid" ... "Vertical" (also the debug form).
std::string_view fill_name(FillStyle f);

struct LayerStyle {
    std::string name;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t alpha = 255;  // every producer sets 255
    bool visible = true;
    FillStyle fill = FillStyle::Solid;

    friend bool operator==(const LayerStyle&, const LayerStyle&) = default;
};

}  // namespace zor_core::project::style
