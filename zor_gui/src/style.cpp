/*
 * Default styles for layer/datatype pairs, and a ViewConfig map that creates a style on first
 * request and otherwise only looks it up.
 */
#include "zor_gui/style.hpp"

namespace zor_gui::viewer::style {

LayerStyle default_style(uint16_t layer, uint16_t datatype) {
    const uint32_t l = layer;
    LayerStyle s;
    s.name = "Layer " + std::to_string(layer) + ":" + std::to_string(datatype);
    // The colour depends on the layer alone; layer 3 gives r 300 % 255 = 45, g 250, b 260 % 255 =
    // 5.
    s.r = uint8_t((l * 100u) % 255u);
    s.g = uint8_t((l * 50u + 100u) % 255u);
    s.b = uint8_t((l * 20u + 200u) % 255u);
    s.alpha = 255;
    s.visible = true;
    s.fill = zor_core::project::style::FillStyle::Solid;
    return s;
}

// The reference points into styles and stays tied to that entry.
LayerStyle& ViewConfig::get_or_create(uint16_t layer, uint16_t datatype) {
    LayerId id{layer, datatype};
    auto it = styles.find(id);
    if (it == styles.end()) it = styles.emplace(id, default_style(layer, datatype)).first;
    return it->second;
}

const LayerStyle* ViewConfig::find(LayerId id) const {
    auto it = styles.find(id);
    return it == styles.end() ? nullptr : &it->second;
}

}  // namespace zor_gui::viewer::style
