#pragma once
// The integer point of all layout geometry: signed 32-bit database units.
// Sums and differences wrap in two's complement (vertex arithmetic never traps); products
// that predicates need are formed by the callers in 64 or 128 bits.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "zor_core/numeric.hpp"

namespace zor_core::geo {

struct Vertex {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const Vertex&, const Vertex&) = default;

    friend constexpr Vertex operator+(Vertex a, Vertex b) noexcept {
        return {numeric::wrapping_add(a.x, b.x), numeric::wrapping_add(a.y, b.y)};
    }
    friend constexpr Vertex operator-(Vertex a, Vertex b) noexcept {
        return {numeric::wrapping_sub(a.x, b.x), numeric::wrapping_sub(a.y, b.y)};
    }
    friend constexpr Vertex operator-(Vertex a) noexcept {
        return {numeric::wrapping_neg(a.x), numeric::wrapping_neg(a.y)};
    }
    constexpr Vertex& operator+=(Vertex o) noexcept { return *this = *this + o; }
    constexpr Vertex& operator-=(Vertex o) noexcept { return *this = *this - o; }

    // Euclidean distance; the differences are taken in wrapping 32-bit arithmetic first.
    double distance_to(Vertex o) const noexcept {
        const Vertex d = o - *this;
        return std::hypot(static_cast<double>(d.x), static_cast<double>(d.y));
    }
    constexpr Vertex min(Vertex o) const noexcept {
        return {x < o.x ? x : o.x, y < o.y ? y : o.y};
    }
    constexpr Vertex max(Vertex o) const noexcept {
        return {x > o.x ? x : o.x, y > o.y ? y : o.y};
    }

    // Exact dot and cross products of the points as vectors (64-bit products, 128-bit sums).
    constexpr __int128 dot(Vertex o) const noexcept {
        return __int128(int64_t(x) * o.x) + __int128(int64_t(y) * o.y);
    }
    constexpr __int128 cross(Vertex o) const noexcept {
        return __int128(int64_t(x) * o.y) - __int128(int64_t(y) * o.x);
    }

    // Vertex { x: 10, y: -5 }
    std::string debug() const {
        return "Vertex { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }";
    }
};

// The point as one 64-bit key (x in the high half, y in the low half, both as unsigned bits):
// equal keys for equal points, for hashing, sorting and repeat tests.
constexpr uint64_t point_key(Vertex v) noexcept { return (uint64_t(uint32_t(v.x)) << 32) | uint32_t(v.y); }

}  // namespace zor_core::geo

template <>
struct std::hash<zor_core::geo::Vertex> {
    size_t operator()(const zor_core::geo::Vertex& v) const noexcept {
        uint64_t k = zor_core::geo::point_key(v);
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return size_t(k);
    }
};
