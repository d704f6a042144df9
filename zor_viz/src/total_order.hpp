#pragma once
// The IEEE total order of 64-bit floats (-0.0 before +0.0, NaNs at the ends), for every sort of
// the scene stages that must not depend on how ties of signed zeros fall.

#include <bit>
#include <cstdint>

namespace zor_viz {

inline int64_t total_key(double v) noexcept {
    const auto i = std::bit_cast<int64_t>(v);
    return i < 0 ? i ^ INT64_MAX : i;
}

inline bool total_less(double a, double b) noexcept { return total_key(a) < total_key(b); }

}  // namespace zor_viz
