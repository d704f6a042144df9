#pragma once
// The integer point of all layout geometry: signed 32-bit database units.

#include <cstdint>
#include <functional>

namespace zor_core::geo {

struct Vertex {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const Vertex&, const Vertex&) = default;
};

}  // namespace zor_core::geo

template <>
struct std::hash<zor_core::geo::Vertex> {
    size_t operator()(const zor_core::geo::Vertex& v) const noexcept {
        uint64_t k = (uint64_t(uint32_t(v.x)) << 32) | uint32_t(v.y);
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return size_t(k);
    }
};
