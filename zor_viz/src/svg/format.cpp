/*
 * Formats numbers and colours for the SVG output. Coordinates become fixed text with three
 * decimals. Colours become #RRGGBB shaded by a factor, which is chosen per face kind by
 * `shade_factor`. A colour given as the name of a solid resolves to that solid's fill shaded by
 * the `side_b` factor.
 */
#include <charconv>
#include <cmath>

#include "zor_viz/svg.hpp"

namespace zor_viz::svg {

void append_num(std::string& out, double x) {
    // The value is rounded to thousandths first; -0.0 compares equal to 0.0 and is reset to +0.0
    // below, so "-0.000" is never written.
    double r = std::round(x * 1000.0) / 1000.0;
    // A view scaled past the float range must still give a document every reader takes: no
    // "inf" or "nan" is ever written.
    if (r == 0.0 || !std::isfinite(r)) r = 0.0;
    // 400 bytes hold the fixed form of the largest finite double: about 309 integer digits plus
    // sign, point and three decimals.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 3);
    out.append(buf, res.ptr);
}

std::string num(double x) {
    std::string s;
    append_num(s, x);
    return s;
}

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string shade(std::string_view color, double factor) {
    int rgb[3] = {128, 128, 128};
    if (config::is_hex_color(color)) {
        // The three digit pairs after '#' are read as red, green and blue: "#804020" gives {128,
        // 64, 32}. A colour `is_hex_color` rejects stays mid grey {128, 128, 128}.
        for (int i = 0; i < 3; ++i) rgb[i] = hexval(color[1 + 2 * i]) * 16 + hexval(color[2 + 2 * i]);
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out = "#";
    for (int c : rgb) {
        // Each channel is scaled and rounded: 128 at factor 0.5 gives 64, written "40"; so
        // "#804020" at 0.5 becomes "#402010".
        const double v = std::round(static_cast<double>(c) * factor);
        // NaN and out-of-range values end up clamped, never cast unchecked.
        const int b = !(v > 0.0) ? 0 : (v >= 255.0 ? 255 : static_cast<int>(v));
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

double shade_factor(project::ShadeKind kind, const config::Shading& shading) {
    switch (kind) {
        case project::ShadeKind::Top: return shading.top;
        case project::ShadeKind::Bottom: return shading.bottom;
        case project::ShadeKind::SideA: return shading.side_a;
        case project::ShadeKind::SideB: return shading.side_b;
        case project::ShadeKind::Cut: return shading.cut;
    }
    // Reached only for a value outside the listed kinds; factor 1 leaves the colour as it is.
    return 1.0;
}

std::string resolve_color(const std::optional<std::string>& color, const std::vector<solid::Solid>& solids,
                          const config::Config& config) {
    // The colour is chosen in order: absent gives the legend colour, a hex colour is kept, and a
    // solid's name gives its shaded fill. Any other text falls back to the legend colour.
    if (!color) return config.style.legend.color;
    if (config::is_hex_color(*color)) return *color;
    for (const solid::Solid& s : solids) {
        if (s.name == *color) return shade(s.fill, config.style.shading.side_b);
    }
    return config.style.legend.color;
}

}  // namespace zor_viz::svg
