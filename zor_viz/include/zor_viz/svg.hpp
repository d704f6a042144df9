#pragma once
// The SVG writer and what it shares with the other writers: the number format, the shading of
// material colours, annotation colours and the annotation layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zor_viz/config.hpp"
#include "zor_viz/project.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::svg {

// Every number written into SVG: rounded to thousandths (halves away from zero), "-0" made "0",
// fixed point with three decimals; a value that is not finite (or overflows when scaled) is 0.
std::string num(double x);
void append_num(std::string& out, double x);

// The colour scaled by the factor per channel, "#RRGGBB" upper case; a text that is not
// "#rrggbb" shades as grey 128.
std::string shade(std::string_view color, double factor);
// The factor the style shades a face of that kind by.
double shade_factor(project::ShadeKind kind, const config::Shading& shading);

// An annotation colour: the legend colour when none, a hex colour as given, else the solid of
// that name's fill shaded like a SideB wall, else the legend colour.
std::string resolve_color(const std::optional<std::string>& color, const std::vector<solid::Solid>& solids,
                          const config::Config& config);

struct Box {
    double minx = 0.0;
    double miny = 0.0;
    double maxx = 0.0;
    double maxy = 0.0;
};

struct Label {
    // (a, b, c, d) of an SVG matrix(a b c d e f); absent is upright text.
    std::optional<std::array<double, 4>> matrix;
    std::optional<double> size;
    std::string text;
    std::optional<std::string> color;
    std::string anchor = "middle";
    std::string baseline = "middle";
    std::array<double, 2> pos{0.0, 0.0};

    Box bbox(double default_size) const;
};

using Vec3 = std::array<double, 3>;

// The two unit vectors of the plane text is laid in: the floor frame in axonometric view, the
// section plane in a section.
std::pair<Vec3, Vec3> face_plane(config::Axis axis, bool is_section, const config::ViewCfg& view);

struct AnnotationLayer {
    std::string fragment;
    Box bounds;
    double right_edge = 0.0;
};

// A label the PDF overlay draws apart from the rest of the layer. The converter places glyphs
// badly when the text matrix scales its axes unequally (text on the floor of an axonometric view,
// ruler captions), but a finished drawing placed under any matrix comes out right; so the label
// gets a document of its own, drawn on its own and then placed over the layer through `matrix`.
struct DetachedLabel {
    // (a, b, c, d, e, f) of an SVG matrix: the document's user space to the layer's.
    std::array<double, 6> matrix{};
    // The document: the label with the text attributes of the layer, its view box `box`, which
    // holds every glyph the text can make.
    std::string svg;
    Box box;
};

// `runs` writes texts longer than a few hundred bytes as runs of bounded length (svg/spans.hpp),
// which the renderer measures in linear time; the PDF overlay asks for it. With `detached`, each
// label whose matrix is not a similarity goes there instead of into the fragment.
AnnotationLayer layout_annotations(const config::Config& config, const std::vector<solid::Solid>& solids,
                                   const std::vector<project::Face2>& faces, double x0, double legend_width,
                                   const Box& face_bounds, bool runs = false,
                                   std::vector<DetachedLabel>* detached = nullptr);

struct ViewBox {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// draw_faces false is the overlay mode: no background and no face groups, long texts in runs;
// all else the same. `detached` is passed on to layout_annotations.
std::pair<std::string, ViewBox> emit_with(const std::vector<project::Face2>& faces,
                                          const std::vector<solid::Solid>& solids, const config::Config& config,
                                          uint64_t config_hash, const std::vector<std::string>& warnings,
                                          bool draw_faces, std::vector<DetachedLabel>* detached = nullptr);

}  // namespace zor_viz::svg
