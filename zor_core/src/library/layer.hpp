#pragma once
// The layer key of every per-layer map: GDSII layer number and datatype.

#include <cstdint>
#include <functional>

namespace zor_core::library {

struct LayerId {
    uint16_t layer = 0;
    uint16_t datatype = 0;

    friend bool operator==(const LayerId&, const LayerId&) = default;
};

}  // namespace zor_core::library

template <>
struct std::hash<zor_core::library::LayerId> {
    size_t operator()(const zor_core::library::LayerId& l) const noexcept {
        return std::hash<uint32_t>{}((uint32_t(l.layer) << 16) | l.datatype);
    }
};
