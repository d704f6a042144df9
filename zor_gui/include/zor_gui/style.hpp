#pragma once
// The viewer's layer style map. Entries are only ever added: a layer keeps the style it got first.

#include <cstdint>
#include <map>
#include <utility>

#include "zor_core/library/layer_id.hpp"
#include "zor_core/tech/style.hpp"

namespace zor_gui::viewer::style {

using zor_core::library::LayerId;
using zor_core::project::style::LayerStyle;

struct LayerLess {
    bool operator()(const LayerId& a, const LayerId& b) const {
        return std::pair(a.layer, a.datatype) < std::pair(b.layer, b.datatype);
    }
};

// The style a layer without one gets: "Layer L:D" and a colour spread over the layer number.
LayerStyle default_style(uint16_t layer, uint16_t datatype);

struct ViewConfig {
    // Ordered by (layer, datatype), the order every list of layers shows.
    std::map<LayerId, LayerStyle, LayerLess> styles;

    LayerStyle& get_or_create(uint16_t layer, uint16_t datatype);
    const LayerStyle* find(LayerId id) const;
    bool empty() const { return styles.empty(); }
};

}  // namespace zor_gui::viewer::style
