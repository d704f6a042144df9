#pragma once
// How a path's ends are drawn.

#include <cstdint>

namespace zor_core::geo {

enum class EndStyle : uint8_t { Butt = 0, Round = 1, Square = 2 };

}  // namespace zor_core::geo
