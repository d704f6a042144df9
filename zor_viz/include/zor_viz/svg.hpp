#pragma once
// The SVG writer and what it shares with the other writers: the number format, the shading of
// material colours, annotation colours and the annotation layer.

#include <array>
#include <functional>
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

// Every annotation label stands on a white rim: its glyph outlines stroked this fraction of the
// font size wide with round joins, under the fill.
inline constexpr double kHaloWidth = 0.06;
inline constexpr std::string_view kHaloColor = "#FFFFFF";

// A label the PDF overlay draws apart from the rest of the layer. The converter places glyphs
// badly when the text matrix scales its axes unequally (text on the floor of an axonometric view,
// ruler captions), so the label gets a document of its own in which it stands upright, and the
// overlay places that drawing over the layer through `matrix`.
struct DetachedLabel {
    // (a, b, c, d, e, f) of an SVG matrix: the document's user space to the layer's.
    std::array<double, 6> matrix{};
    // The document: the label with the text attributes of the layer, its view box `box`, which
    // holds every glyph the text can make.
    std::string svg;
    Box box;
    // The SVG renderer moves a middle- or end-anchored text under an unequal scale by only part of
    // its length. For a text short enough to measure, `svg` lays it out from its start, and
    // `measure` (view box `measure_box`) holds it twice under its matrix turned by a rotation,
    // id "anchored" as the label is anchored and id "start" from its start: the offset between
    // the two is the renderer's move, and `measure_frame` (a, b, c, d) turns it back into the
    // layer, where it is added to the placement. Empty when not measured.
    std::string measure;
    Box measure_box;
    std::array<double, 4> measure_frame{1.0, 0.0, 0.0, 1.0};
};

// The fill colours by which the PDF overlay marks the labels' rims. Each label is written
// unstroked and filled in a mark that stands for its own colour; the PDF writer draws every text
// in a mark as the rim and then the fill (export/halo.hpp). Every second run of a long text is
// filled in `again`, which stands for the colour before it: the change makes the converter place
// each run on its own instead of chaining the runs' glyph advances, whose rounding adds up.
struct RimMarks {
    // Colours no document of the overlay mentions, given out as marks in this order.
    std::vector<std::string> free;
    std::string again;
    // The marks given out: a label colour and its mark.
    std::vector<std::pair<std::string, std::string>> given;

    // The mark of a colour "#rrggbb", given out on first use; empty when the colour is written
    // otherwise or no free colour is left (the label is then stroked as in the SVG).
    std::string_view mark(std::string_view color);
};

// The labels to measure written as a document of their own, each `<text>` with the id "l{i}" (its
// index in `labels`) and written as the annotation layer writes it (without its rim where
// `rimless` says so), in user units that equal the document's: its view box is `view`, and its
// size is the view box's. Labels left out (too long to lay out in one run, or beyond the
// renderer's reach) are marked false in `measured`; the ink of label i lies within `regions[i]`.
struct LabelSheet {
    std::string svg;
    Box view;
    std::vector<bool> measured;
    std::vector<Box> regions;
};
LabelSheet label_sheet(const std::vector<Label>& labels, double default_size, const std::string& legend_color,
                       const std::vector<bool>& rimless = {});

// The ink box of every label of a sheet as the SVG renderer draws it, in the font the SVG names
// (glyphs, and rim where it has one); none where a label was not measured or draws no ink.
using LabelInk = std::function<std::vector<std::optional<Box>>(const LabelSheet& sheet)>;

// Labels measured by `ink` in sheets of at most kLabelsPerSheet each: the renderer walks its whole
// document for every label it draws alone, so one sheet of n labels costs n^2. A label's ink does
// not depend on the sheet it is drawn in.
inline constexpr size_t kLabelsPerSheet = 64;
std::vector<std::optional<Box>> measure_labels(const LabelInk& ink, const std::vector<Label>& labels,
                                               double default_size, const std::string& legend_color,
                                               const std::vector<bool>& rimless = {});

// `runs` writes texts longer than a few hundred bytes as runs of bounded length (svg/spans.hpp),
// which the renderer measures in linear time; the PDF overlay asks for it. With `detached`, each
// label whose matrix is not a similarity goes there instead of into the fragment. With `marks`,
// the rims are written as those marks say. With `ink`, the bounds hold every label's drawn text
// as measured: a label in the floor frame of an axonometric view by its ink alone (the estimate of
// its box is far off for wide or narrow letters), an upright one by its estimated box and its ink.
AnnotationLayer layout_annotations(const config::Config& config, const std::vector<solid::Solid>& solids,
                                   const std::vector<project::Face2>& faces, double x0, double legend_width,
                                   const Box& face_bounds, bool runs = false,
                                   std::vector<DetachedLabel>* detached = nullptr, RimMarks* marks = nullptr,
                                   const LabelInk* ink = nullptr);

struct ViewBox {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// draw_faces false is the overlay mode: no background and no face groups, long texts in runs;
// all else the same. `detached`, `marks` and `ink` are passed on to layout_annotations; with `ink`
// the page also holds the legend's names as drawn.
std::pair<std::string, ViewBox> emit_with(const std::vector<project::Face2>& faces,
                                          const std::vector<solid::Solid>& solids, const config::Config& config,
                                          uint64_t config_hash, const std::vector<std::string>& warnings,
                                          bool draw_faces, std::vector<DetachedLabel>* detached = nullptr,
                                          RimMarks* marks = nullptr, const LabelInk* ink = nullptr);

}  // namespace zor_viz::svg
