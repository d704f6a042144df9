/*
 * Maps fill styles to their display names.
 */
#include "zor_core/tech/style.hpp"

namespace zor_core::project::style {

std::string_view fill_name(FillStyle f) {
    switch (f) {
        case FillStyle::Solid: return "Solid";
        case FillStyle::NoFill: return "NoFill";
        case FillStyle::Diagonal: return "Diagonal";
        case FillStyle::DiagonalBack: return "DiagonalBack";
        case FillStyle::Horizontal: return "Horizontal";
        case FillStyle::Vertical: return "Vertical";
    }
    // A value outside the listed enumerators falls back to "Solid".
    return "Solid";
}

}  // namespace zor_core::project::style
