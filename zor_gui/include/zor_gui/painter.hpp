#pragma once
// What the canvas and the panels draw with: screen points, colours and a small painter interface.
// The window implements it on the GUI toolkit; tests record the calls.

#include <cstdint>
#include <span>
#include <string_view>

namespace zor_gui::viewer {

struct Pos {
    float x = 0;
    float y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

struct ScreenRect {
    Pos min;
    Pos max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(Pos p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    ScreenRect grown(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
};

// Premultiplied sRGB bytes; opaque colours read the same either way.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
    bool is_zero() const { return r == 0 && g == 0 && b == 0 && a == 0; }
};

// The colour at `f` of its opacity: scaled in linear light, premultiplied, alpha included.
Color scale_color(Color c, float f);

enum class Anchor { LeftBottom, RightBottom, LeftTop };
enum class Font { Proportional, Monospace };

class Painter {
public:
    virtual ~Painter() = default;
    virtual void line(Pos a, Pos b, float width, Color c) = 0;
    // Open polyline.
    virtual void polyline(std::span<const Pos> points, float width, Color c) = 0;
    virtual void rect_outline(ScreenRect r, float width, Color c) = 0;
    virtual void rect_filled(ScreenRect r, float rounding, Color c) = 0;
    virtual void convex_filled(std::span<const Pos> points, Color c) = 0;
    // Triangles, three points each.
    virtual void mesh(std::span<const Pos> triangles, Color c) = 0;
    virtual void circle_filled(Pos centre, float radius, Color c) = 0;
    virtual void text(Pos at, Anchor anchor, Font font, float size, std::string_view text, Color c) = 0;
};

}  // namespace zor_gui::viewer
