#pragma once
// The layer key of every per-layer map: GDSII layer number and datatype.

#include <cstdint>
#include <functional>
#include <string>

namespace zor_core::library {

struct LayerId {
    uint16_t layer = 0;
    uint16_t datatype = 0;

    friend bool operator==(const LayerId&, const LayerId&) = default;

    // LayerId { layer: 5, datatype: 0 }
    std::string debug() const {
        return "LayerId { layer: " + std::to_string(layer) + ", datatype: " + std::to_string(datatype) +
               " }";
    }
};

}  // namespace zor_core::library

template <>
struct std::hash<zor_core::library::LayerId> {
    size_t operator()(const zor_core::library::LayerId& l) const noexcept {
        return std::hash<uint32_t>{}((uint32_t(l.layer) << 16) | l.datatype);
    }
};
