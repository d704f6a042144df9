#include <cmath>

#include "zor_gui/painter.hpp"

namespace zor_gui::viewer {
namespace {
float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(std::lround(v * 255.0f));
}
}  // namespace

Color scale_color(Color c, float f) {
    // Bytes are premultiplied already, so scaling every linear component by f is the whole job.
    auto ch = [&](uint8_t v) { return to_byte(linear_to_srgb(srgb_to_linear(v / 255.0f) * f)); };
    return {ch(c.r), ch(c.g), ch(c.b), to_byte(c.a / 255.0f * f)};
}

}  // namespace zor_gui::viewer
