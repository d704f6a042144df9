#pragma once
// Placements: the eight orientations (the MX ones mirror, y negated, before rotating).

#include <cstdint>

namespace zor_core::library {

enum class Orientation : uint8_t { R0 = 0, R90, R180, R270, MX, MX90, MX180, MX270 };

}  // namespace zor_core::library
