#pragma once
// The eight orientations of a placement (the MX ones mirror, y negated, before rotating) and
// their exact point maps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zor_core/geo/vertex.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo {

enum class Orientation : uint8_t { R0 = 0, R90, R180, R270, MX, MX90, MX180, MX270 };

inline constexpr std::array<Orientation, 8> kAllOrientations = {
    Orientation::R0, Orientation::R90, Orientation::R180, Orientation::R270,
    Orientation::MX, Orientation::MX90, Orientation::MX180, Orientation::MX270};

// "R0", "MX90", ... (also the debug form).
constexpr std::string_view orientation_name(Orientation o) noexcept {
    switch (o) {
        case Orientation::R0: return "R0";
        case Orientation::R90: return "R90";
        case Orientation::R180: return "R180";
        case Orientation::R270: return "R270";
        case Orientation::MX: return "MX";
        case Orientation::MX90: return "MX90";
        case Orientation::MX180: return "MX180";
        case Orientation::MX270: return "MX270";
    }
    return "R0";
}
inline std::string debug(Orientation o) { return std::string(orientation_name(o)); }

// The orientation with the stored value 0..7; nothing for any other value.
constexpr std::optional<Orientation> orientation_from_u8(uint8_t v) noexcept {
    if (v > 7) return std::nullopt;
    return static_cast<Orientation>(v);
}

// The point map of an orientation; negation wraps (-(-2^31) is -2^31).
constexpr Vertex map_point(Orientation o, Vertex p) noexcept {
    using numeric::wrapping_neg;
    const int32_t x = p.x, y = p.y;
    switch (o) {
        case Orientation::R0: return {x, y};
        case Orientation::R90: return {wrapping_neg(y), x};
        case Orientation::R180: return {wrapping_neg(x), wrapping_neg(y)};
        case Orientation::R270: return {y, wrapping_neg(x)};
        case Orientation::MX: return {x, wrapping_neg(y)};
        case Orientation::MX90: return {y, x};
        case Orientation::MX180: return {wrapping_neg(x), y};
        case Orientation::MX270: return {wrapping_neg(y), wrapping_neg(x)};
    }
    return {x, y};
}

// The orientation mapping p to self(other(p)): other first, then self.
Orientation compose(Orientation self, Orientation other);

}  // namespace zor_core::geo
