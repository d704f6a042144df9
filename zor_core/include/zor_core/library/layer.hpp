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

// The per-layer record needs the geometry kernel. It comes after the key so that geometry and
// rule headers can name LayerId without pulling the record in.
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/interaction.hpp"
#include "zor_core/geo/shape.hpp"

namespace zor_core::library {

// The shapes of one layer of one cell, their box, the outline built on first demand, and the
// interaction entries and staleness stamps that design-rule checking keeps here.
class Layer {
public:
    LayerId id;
    std::vector<geo::Shape> shapes;
    geo::AABB bbox = geo::AABB::empty();
    std::unordered_map<LayerId, geo::interaction::InteractionBoundary> interactions;
    std::optional<uint64_t> rules_stamp;
    std::optional<uint64_t> cell_stamp;

    explicit Layer(LayerId layer_id) : id(layer_id) {}
    Layer(const Layer& o);
    Layer(Layer&& o) noexcept;
    Layer& operator=(const Layer& o);
    Layer& operator=(Layer&& o) noexcept;
    ~Layer() = default;

    // Widens the box, extends a computed outline, appends the shape.
    void add_shape_unchecked(geo::Shape shape);
    // The outline: every shape, compacted, on the first call; later additions sit in it
    // uncompacted until the cell's compact_boundaries. Safe to call through shared access.
    const geo::boundary::Boundary& boundary() const;
    bool outline_computed() const noexcept { return ready_.load(std::memory_order_acquire); }
    // The outline when it has been computed, for compaction in place.
    geo::boundary::Boundary* computed_outline() noexcept {
        return outline_computed() ? outline_.get() : nullptr;
    }

private:
    mutable std::atomic<bool> ready_{false};
    mutable std::unique_ptr<geo::boundary::Boundary> outline_;
};

}  // namespace zor_core::library
