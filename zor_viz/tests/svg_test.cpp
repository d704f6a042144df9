// The SVG writer: number format, shading and annotation colours, the annotation layout (margin
// callouts, rulers, inline labels) and the exact text of a tiny document in both modes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "svg/spans.hpp"
#include "zor_core/text.hpp"
#include "zor_viz/svg.hpp"

namespace {

using namespace zor_viz;
using project::Face2;

// Builds a one-ring rectangle for a solid with corners in the order (x0,y0), (x1,y0), (x1,y1),
// (x0,y1). Edge k runs from corner k to corner k+1, which is how the seams flags in later tests
// pick an edge. The winding follows the argument order, so square(0, 0, 0, 10, -5) and square(0,
// 0, 0, 1, 1) turn opposite ways.
Face2 square(size_t solid, double x0, double y0, double x1, double y1,
             project::ShadeKind shade = project::ShadeKind::Top) {
    Face2 f;
    f.solid = solid;
    f.rings = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    f.shade = shade;
    return f;
}

// Makes a solid with fill #808080, no outline and style "m", which the writer prints as class
// "mat-m". The optional label is the text that the legend and inline labels show.
solid::Solid named(std::string name, std::optional<std::string> label = std::nullopt) {
    solid::Solid s;
    s.name = std::move(name);
    s.style = "m";
    s.fill = "#808080";
    s.stroke = "none";
    s.label = std::move(label);
    return s;
}

// Most expected numbers below are worked from this config. Scale and z exaggeration of 1 map model
// units one to one, there is a margin of 1 around the figure, and the legend size 2 is the s in
// the spacing comments below.
config::Config base_config() {
    config::Config c;
    c.schema_version = 1;
    c.view.scale = 1;
    c.view.z_exaggeration = 1;
    c.view.margin = 1;
    c.style.legend.size = 2;
    return c;
}

// Substring test, used by every check that looks for one piece of the emitted markup rather than
// the whole text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SvgFormat, NumbersAndShades) {
    // Each pair is an input and its exact text: three decimals, with halves rounded away from zero
    // (0.0005 gives 0.001, -0.0005 gives -0.001). A value that rounds to zero, and -0.0, gets no
    // minus sign. Infinities, NaN and a value as large as 1e306 all give 0.000.
    const std::pair<double, const char*> nums[] = {
        {-0.0004, "0.000"}, {0.0005, "0.001"},   {-0.0005, "-0.001"},          {2.5, "2.500"},
        {12.5, "12.500"},   {-3.14159, "-3.142"}, {1e6, "1000000.000"},        {-0.0, "0.000"},
        {INFINITY, "0.000"}, {-INFINITY, "0.000"}, {NAN, "0.000"}, {1e306, "0.000"},
    };
    for (const auto& [x, text] : nums) EXPECT_EQ(svg::num(x), text) << x;

    struct Shade {
        const char* color;
        double factor;
        const char* out;
    };
    // Shading scales each hex channel by the factor: 0x80 × 0.5 = 0x40, and 0xff × 2 is held at
    // FF. Output is upper-case hex. A named colour such as red comes back as #808080 at factor 1,
    // and a NaN or negative factor gives black.
    const Shade shades[] = {
        {"#808080", 0.5, "#404040"},
        {"#ff0000", 2.0, "#FF0000"},
        {"red", 1.0, "#808080"},
        {"#abcdef", std::numeric_limits<double>::quiet_NaN(), "#000000"},
        {"#102030", -1.0, "#000000"},
        {"#0a0b0c", 1.0, "#0A0B0C"},
    };
    for (const auto& s : shades) EXPECT_EQ(svg::shade(s.color, s.factor), s.out) << s.color;

    // resolve_color maps no colour and an unknown name to black and passes a hex colour through
    // unchanged. A solid's name becomes a darker shade of that solid's fill.
    const auto c = base_config();
    const std::vector<solid::Solid> solids{named("metal")};
    EXPECT_EQ(svg::resolve_color(std::nullopt, solids, c), "#000000");
    EXPECT_EQ(svg::resolve_color("#a1b2c3", solids, c), "#a1b2c3");
    EXPECT_EQ(svg::resolve_color("metal", solids, c), "#575757");  // 128 x 0.68 = 87
    EXPECT_EQ(svg::resolve_color("nothing", solids, c), "#000000");
}

// Full mode with one labelled solid and two warnings. The config hash 0x1234 appears as sixteen
// hex digits in the header comment.
TEST(SvgWriter, TinyDocumentExactlyAndOverlay) {
    auto c = base_config();
    const std::vector<solid::Solid> solids{named("a", "A<b")};
    const std::vector<Face2> faces{square(0, 0, 0, 10, -5)};
    // Both warnings contain "--", which an XML comment may not hold, so the expected header splits
    // each such pair with a blank.
    const std::vector<std::string> warnings{"a--b", "---"};
    // Passing true as the last argument asks for the whole drawing; the overlay call further down
    // passes false.
    auto [text, box] = svg::emit_with(faces, solids, c, 0x1234, warnings, true);
    // The face spans x 0..10 and y 0..-5, so with margin 1 the top is -6 and the height is 5 + 2 =
    // 7. The width follows the legend: its 2.4 swatch (1.2 × size) starts at 12.2. The text at
    // 15.8 runs 3 characters × 0.6 × 2 = 3.6, ending at 19.4. Adding the margin and measuring from
    // the left edge -1 gives 20.4. The label's "<" is written as &lt;.
    EXPECT_EQ(text,
              "<!-- zor_viz schema_version=1 config=fnv1a:0000000000001234 -->\n"
              "<!-- warning: a- -b -->\n"
              "<!-- warning: - - - -->\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"-1.000 -6.000 20.400 7.000\">\n"
              "  <g id=\"solid-a\" class=\"mat-m\" stroke=\"none\" stroke-width=\"0.350\" stroke-opacity=\"0.900\" "
              "stroke-linejoin=\"round\">\n"
              "    <path d=\"M0.000,0.000 L10.000,0.000 L10.000,-5.000 L0.000,-5.000 Z\" fill=\"#808080\" "
              "fill-rule=\"nonzero\"/>\n"
              "  </g>\n"
              "  <g id=\"legend\" font-family=\"sans-serif\" font-size=\"2.000\" fill=\"#000000\" "
              "dominant-baseline=\"middle\">\n"
              "    <rect x=\"12.200\" y=\"-4.800\" width=\"2.400\" height=\"2.400\" fill=\"#808080\" stroke=\"none\" "
              "stroke-width=\"0.350\"/>\n"
              "    <text x=\"15.800\" y=\"-3.600\">A&lt;b</text>\n"
              "  </g>\n"
              "</svg>\n");
    // The returned box matches the view box numbers exactly, so exact equality is used.
    EXPECT_EQ(box.width, 20.4);
    EXPECT_EQ(box.height, 7.0);

    // A background colour adds a filled rect over the whole view box, but only in the full
    // drawing.
    c.view.background = "#ffffff";
    auto [overlay, obox] = svg::emit_with(faces, solids, c, 0x1234, warnings, false);
    // The overlay leaves out the face paths and the background but keeps the legend. It is laid
    // out on the same box, so the two layers line up.
    EXPECT_FALSE(has(overlay, "<path") || has(overlay, "<rect x=\"-1.000\""));
    EXPECT_TRUE(has(overlay, "id=\"legend\""));
    EXPECT_EQ(obox.left, box.left);
    auto [full, fbox] = svg::emit_with(faces, solids, c, 0x1234, warnings, true);
    EXPECT_TRUE(has(full, "  <rect x=\"-1.000\" y=\"-6.000\" width=\"20.400\" height=\"7.000\" fill=\"#ffffff\"/>\n"));
}

TEST(SvgWriter, GroupIdsOpacityAndEscapedAttributes) {
    auto c = base_config();
    // The second solid is at half opacity, which is checked below as fill-opacity on its group.
    std::vector<solid::Solid> solids{named("a"), named("b")};
    solids[1].opacity = 0.5;
    // Faces are drawn for solids a, then b, then a again. Each change of solid opens a new group,
    // in draw order, and the repeated name gets a "-2" suffix so that ids stay unique.
    const std::vector<Face2> faces{square(0, 0, 0, 1, 1), square(1, 0, 0, 1, 1), square(0, 0, 0, 1, 1)};
    auto [text, box] = svg::emit_with(faces, solids, c, 0, {}, true);
    const auto ia = text.find("id=\"solid-a\""), ib = text.find("id=\"solid-b\""), ia2 = text.find("id=\"solid-a-2\"");
    ASSERT_NE(ia2, std::string::npos);
    EXPECT_LT(ia, ib);
    EXPECT_LT(ib, ia2);
    EXPECT_TRUE(has(text, "stroke-linejoin=\"round\" fill-opacity=\"0.500\">"));

    // Names carrying XML's special characters stay inside their attributes.
    solids[0].name = "x\"&<y>";
    // The class is built from the style, so a quote in the style must be escaped too.
    solids[0].style = "q\"";
    auto [esc, ebox] = svg::emit_with(faces, solids, c, 0, {}, true);
    EXPECT_TRUE(has(esc, "id=\"solid-x&quot;&amp;&lt;y&gt;\" class=\"mat-q&quot;\""));
    // No face: view box from the margin alone.
    c.view.margin = 10;
    auto [empty, vb] = svg::emit_with({}, solids, c, 0, {}, true);
    EXPECT_TRUE(has(empty, "viewBox=\"-10.000 -10.000 20.000 20.000\""));
    EXPECT_FALSE(has(empty, "<g"));
}

TEST(SvgWriter, ACutFaceIsOutlinedAlongItsOwnEdgesOnly) {
    auto c = base_config();
    std::vector<solid::Solid> solids{named("a")};
    // Setting a stroke colour turns on outlining.
    solids[0].stroke = "#111111";
    Face2 part = square(0, 0, 0, 10, 10);
    // seams holds one entry per edge; a nonzero entry marks that edge as a cut left by splitting
    // the face.
    part.seams = {{0, 1, 0, 0}};  // cut along (10, 0)-(10, 10)
    // The fill path is expected to carry stroke="none". A second, unfilled path draws the outline
    // from corner 2 (10,10) round to corner 1 (10,0), leaving out the seam edge 1.
    auto [text, box] = svg::emit_with({part}, solids, c, 0, {}, true);
    EXPECT_TRUE(has(text, "    <path d=\"M0.000,0.000 L10.000,0.000 L10.000,10.000 L0.000,10.000 Z\" fill=\"#808080\" "
                          "fill-rule=\"nonzero\" stroke=\"none\"/>\n"
                          "    <path d=\"M10.000,10.000 L0.000,10.000 L0.000,0.000 L10.000,0.000\" fill=\"none\"/>\n"))
        << text;
    // Without an outline colour the part is only filled; a whole face is filled and outlined at once.
    solids[0].stroke = "none";
    auto [bare, bbox] = svg::emit_with({part}, solids, c, 0, {}, true);
    // With no stroke colour, no separate outline path is written.
    EXPECT_FALSE(has(bare, "fill=\"none\""));
    part.seams.clear();
    // With no seams, the face is one path that is both filled and stroked, so stroke="none" never
    // appears.
    auto [whole, wbox] = svg::emit_with({part}, solids, c, 0, {}, true);
    EXPECT_FALSE(has(whole, "stroke=\"none\"/>"));
}

TEST(SvgAnnotations, MarginCalloutAtTheLeftEdge) {
    auto c = base_config();
    // In section mode, callouts go to the margin beside their nearest side. Here z 2.5 is drawn at
    // y -2.5, so y points down as z goes up.
    c.view.mode = config::ViewMode::Section;
    c.annotation.push_back({config::Annotation::Callout{{0.0, 0.0, 2.5}, "ox", std::nullopt, std::nullopt}});
    const std::vector<solid::Solid> solids{named("a")};
    const std::vector<Face2> faces{square(0, 0, 0, 10, -5, project::ShadeKind::Cut)};
    const auto layer = svg::layout_annotations(c, solids, faces, 11, 0, {0, -5, 10, 0});
    // The leader runs from the anchor at x 0 out to x -1.2, which is 1.2 to the left of the
    // figure's left edge.
    EXPECT_TRUE(has(layer.fragment, "    <line x1=\"-1.200\" y1=\"-2.500\" x2=\"0.000\" y2=\"-2.500\"/>\n"));
    EXPECT_TRUE(has(layer.fragment, "    <circle cx=\"0.000\" cy=\"-2.500\" r=\"1.050\" fill=\"#000000\"/>\n"));
    // The text is anchored at its end on the leader's outer point. "ox" is 2 × 0.6 × 2 = 2.4 wide,
    // so it reaches -1.2 - 2.4 = -3.6, the bounds' minx below.
    EXPECT_TRUE(has(layer.fragment,
                    "      <text x=\"-1.200\" y=\"-2.500\" text-anchor=\"end\" dominant-baseline=\"middle\">ox</text>\n"));
    EXPECT_DOUBLE_EQ(layer.bounds.minx, -3.6);
    EXPECT_EQ(layer.right_edge, 11.0);

    // A second callout at the same place moves down by 1.2 s.
    c.annotation.push_back(c.annotation.front());
    // This is a duplicate callout at the same anchor, so it has to be stacked below the first.
    const auto two = svg::layout_annotations(c, solids, faces, 11, 0, {0, -5, 10, 0});
    // 1.2 × size 2 = 2.4, so the second text sits at -2.5 + 2.4 = -0.1.
    EXPECT_TRUE(has(two.fragment, "<text x=\"-1.200\" y=\"-0.100\" text-anchor=\"end\""));
}

TEST(SvgAnnotations, RulerTextsAndFrames) {
    auto c = base_config();
    // Elevation 90 looks straight down, so a ruler along x is drawn at its full length.
    c.view.elevation = 90;  // plan view
    struct Case {
        config::Point from, to;
        const char* text;
    };
    // Each ruler's text is its length in um without trailing zeros: 10, 12.5, and 0 for a ruler
    // whose ends coincide.
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, ">10 um</text>"},
        {{0, 0, 0}, {12.5, 0, 0}, ">12.5 um</text>"},
        {{1, 1, 0}, {1, 1, 0}, ">0 um</text>"},
    };
    for (const Case& k : cases) {
        auto cc = c;
        cc.annotation.push_back({config::Annotation::Ruler{k.from, k.to, std::nullopt, std::nullopt}});
        // With no solids, no faces and an empty figure box, only the annotation is laid out.
        const auto layer = svg::layout_annotations(cc, {}, {}, 0, 0, {0, 0, 0, 0});
        EXPECT_TRUE(has(layer.fragment, k.text)) << layer.fragment;
    }
    c.annotation.push_back({config::Annotation::Ruler{{0, 0, 0}, {10, 0, 0}, std::nullopt, std::nullopt}});
    const auto flat = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0});
    // The text frame is unrotated, centred over the ruler's midpoint x 5, and lifted 0.8 above it.
    EXPECT_TRUE(has(flat.fragment, "transform=\"matrix(1.000 0.000 0.000 1.000 5.000 -0.800)\""));
    // The end ticks run from -0.6 to 0.6 across the ruler; this is the one at x 0.
    EXPECT_TRUE(has(flat.fragment, "<line x1=\"0.000\" y1=\"-0.600\" x2=\"0.000\" y2=\"0.600\"/>"));

    c.view.elevation = 0;
    // A vertical ruler seen from the side at elevation 0, with its own text "up" in place of the
    // length.
    c.annotation = {{config::Annotation::Ruler{{0, 0, 0}, {0, 0, 5}, std::string("up"), std::nullopt}}};
    const auto upright = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0});
    // The text is anchored at its start beside the ruler. Its frame sits at x 1, y -2.5, which is
    // the midpoint of z 0..5 drawn upward as negative y.
    EXPECT_TRUE(has(upright.fragment, "text-anchor=\"start\" dominant-baseline=\"middle\">up</text>"));
    EXPECT_TRUE(has(upright.fragment, "matrix(1.000 0.000 0.000 1.000 1.000 -2.500)"));
}

// The comparisons are strict, so boxes that only share an edge do not count as meeting.
bool boxes_meet(const svg::Box& a, const svg::Box& b) {
    return a.minx < b.maxx && b.minx < a.maxx && a.miny < b.maxy && b.miny < a.maxy;
}

TEST(SvgAnnotations, InlineLabelAvoidsAFaceInFront) {
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    c.style.inline_labels = true;
    const std::vector<solid::Solid> solids{named("a", "ab"), named("b")};
    // A 40 × 10 section face on its own puts the label at its centre (20, -5).
    const std::vector<Face2> alone{square(0, 0, -10, 40, 0, project::ShadeKind::Cut)};
    const auto centred = svg::layout_annotations(c, solids, alone, 41, 0, {0, -10, 40, 0});
    EXPECT_TRUE(has(centred.fragment,
                    "transform=\"matrix(1.000 0.000 0.000 1.000 20.000 -5.000)\" fill=\"#000000\" font-size=\"2.000\" "
                    "stroke-width=\"0.120\" text-anchor=\"middle\" dominant-baseline=\"middle\">ab</text>"));
    // Solid b's face covers x 15..25 and y -7..-3 around that centre and comes later, so it is in
    // front. The label moves left to (10, -5).
    const std::vector<Face2> covered{alone[0], square(1, 15, -7, 25, -3, project::ShadeKind::Cut)};
    const auto moved = svg::layout_annotations(c, solids, covered, 41, 0, {0, -10, 40, 0});
    EXPECT_TRUE(has(moved.fragment, "matrix(1.000 0.000 0.000 1.000 10.000 -5.000)")) << moved.fragment;
    // Too small a face for the smallest size: no label.
    const std::vector<Face2> tiny{square(0, 0, -1, 1, 0, project::ShadeKind::Cut)};
    // The face is only 1 × 1, so the label cannot fit even at its smallest size and the fragment
    // is empty.
    EXPECT_EQ(svg::layout_annotations(c, solids, tiny, 2, 0, {0, -1, 1, 0}).fragment, "");
    // A thin L drawn later whose box holds the centre but whose material does not: the label
    // stays at the centre.
    Face2 thin;
    thin.solid = 1;
    thin.shade = project::ShadeKind::Cut;
    // An L made of a bar along y -1..-2 from x 10 to 30 and a leg at x 10..11 down to y -9. Its
    // bounding box holds (20,-5), but none of its area does.
    thin.rings = {{{10, -1}, {30, -1}, {30, -2}, {11, -2}, {11, -9}, {10, -9}}};
    const auto beside = svg::layout_annotations(c, solids, {alone[0], thin}, 41, 0, {0, -10, 40, 0});
    EXPECT_TRUE(has(beside.fragment, "matrix(1.000 0.000 0.000 1.000 20.000 -5.000)")) << beside.fragment;
    // A slanted bar across the label's middle moves it.
    thin.rings = {{{2, -4}, {4, -6}, {38, -6}, {36, -4}}};
    const auto across = svg::layout_annotations(c, solids, {alone[0], thin}, 41, 0, {0, -10, 40, 0});
    EXPECT_FALSE(has(across.fragment, "matrix(1.000 0.000 0.000 1.000 20.000 -5.000)")) << across.fragment;
}

TEST(SvgAnnotations, ACutFaceIsLabelledOnce) {
    // A face cut for painting comes as the whole face and, later, the part painted over it; the
    // whole face carries the label. A translucent face comes as its parts, each labelled.
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    c.style.inline_labels = true;
    std::vector<solid::Solid> solids{named("a", "ab")};
    Face2 whole = square(0, 0, -10, 60, 0, project::ShadeKind::Cut);
    Face2 part = square(0, 30, -10, 60, 0, project::ShadeKind::Cut);
    // The seam is on edge 3, the part's left side at x 30, which it shares with the whole face it
    // was cut from.
    part.seams = {{0, 0, 0, 1}};
    // Counts how many times the label text "ab" is written in a fragment.
    auto count = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(">ab</text>"); at != std::string::npos; at = text.find(">ab</text>", at + 1)) ++n;
        return n;
    };
    // An opaque solid, given as the whole face and then its painted part, gets one label.
    EXPECT_EQ(count(svg::layout_annotations(c, solids, {whole, part}, 61, 0, {0, -10, 60, 0}).fragment), 1u);
    // At half opacity the face arrives as two parts, each with its seam on the shared side x 30,
    // and each part gets its own label.
    solids[0].opacity = 0.5;
    Face2 rest = square(0, 0, -10, 30, 0, project::ShadeKind::Cut);
    rest.seams = {{0, 1, 0, 0}};
    EXPECT_EQ(count(svg::layout_annotations(c, solids, {rest, part}, 61, 0, {0, -10, 60, 0}).fragment), 2u);
}

TEST(SvgAnnotations, MarginCalloutsStackInRowsAndNeverOverlap) {
    // Callouts whose nearest side is the top, anchored close together: each goes to the nearest
    // free place in the row above the figure, or a row higher, never over another.
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    const std::vector<solid::Solid> solids{named("a")};
    const std::vector<Face2> faces{square(0, 0, 0, 40, -20, project::ShadeKind::Cut)};
    // Anchors start at x 19 and step by 0.5, all at z 19, one below the face's top at 20, so they
    // crowd into one spot.
    for (size_t n : {2u, 3u, 8u}) {
        auto cc = c;
        for (size_t i = 0; i < n; ++i) {
            cc.annotation.push_back({config::Annotation::Callout{
                {19.0 + 0.5 * static_cast<double>(i), 0.0, 19.0}, "callout " + std::to_string(i), std::nullopt,
                std::nullopt}});
        }
        const auto layer = svg::layout_annotations(cc, solids, faces, 41, 0, {0, -20, 40, 0});
        std::vector<svg::Box> boxes;
        // Collects the anchor point of every callout text in the fragment.
        for (size_t at = layer.fragment.find("<text x=\""); at != std::string::npos;
             at = layer.fragment.find("<text x=\"", at + 1)) {
            double x, y;
            ASSERT_EQ(std::sscanf(layer.fragment.c_str() + at, "<text x=\"%lf\" y=\"%lf\"", &x, &y), 2);
            // Callouts in the top margin are centred on x and sit on their baseline.
            EXPECT_TRUE(has(layer.fragment.substr(at, 80), "text-anchor=\"middle\" dominant-baseline=\"auto\""));
            // 9 characters at 0.6 em, size 2, over the baseline.
            boxes.push_back({x - 5.4, y - 2, x + 5.4, y});
            // Every baseline must be at least 1.2 above the figure's top at -20.
            EXPECT_LE(y, -20 - 1.2 + 1e-9) << n;
        }
        ASSERT_EQ(boxes.size(), n);
        for (size_t i = 0; i < n; ++i) {
            // Checks every pair of the n texts for overlap.
            for (size_t j = i + 1; j < n; ++j) EXPECT_FALSE(boxes_meet(boxes[i], boxes[j])) << n << ": " << i << " " << j;
        }
    }
}

// Where an inline label of the fragment went: its box (position, size) as written.
std::optional<svg::Box> inline_label_box(const std::string& fragment, const std::string& text) {
    // Finds the label text, then the last "matrix(" before it. That matrix's translation e,f is
    // taken as the label's centre.
    const size_t at = fragment.find(">" + text + "</text>");
    if (at == std::string::npos) return std::nullopt;
    const size_t m = fragment.rfind("matrix(", at);
    double a, b, c, d, e, f, size;
    if (std::sscanf(fragment.c_str() + m, "matrix(%lf %lf %lf %lf %lf %lf)", &a, &b, &c, &d, &e, &f) != 6) return std::nullopt;
    const size_t fs = fragment.find("font-size=\"", m);
    // The font-size must belong to the same element, so it has to be found after the matrix and
    // before the text.
    if (fs == std::string::npos || fs > at || std::sscanf(fragment.c_str() + fs, "font-size=\"%lf", &size) != 1) {
        return std::nullopt;
    }
    // The width is estimated at 0.6 em per byte and centred, because inline labels are anchored
    // middle. For example, "p-substrate" at size 2 is 11 × 0.6 × 2 = 13.2 wide, or 6.6 each side.
    const double half = size * 0.6 * double(text.size()) / 2.0;
    return svg::Box{e - half, f - size / 2.0, e + half, f + size / 2.0};
}


TEST(SvgAnnotations, InlineLabelLiesOnItsOwnFaceNotOnItsBoxOrHole) {
    // Section faces in a 40 x 40 box: an L whose notch takes the box's centre, a ring whose hole
    // holds all nine points of the box, and a ring too thin for the label.
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    c.style.inline_labels = true;
    const std::vector<solid::Solid> solids{named("sub", "p-substrate")};
    using Ring = std::vector<project::Point2>;
    // The outer square is the first ring of both ring cases.
    const Ring outer{{0, -40}, {40, -40}, {40, 0}, {0, 0}};
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        svg::Box off_face;  // where the label must not be: the notch or the hole
        bool labelled;
    };
    // Each case's off_face box is the notch or hole that the label must not touch. Every label
    // must also stay inside the 40 × 40 box.
    const Case cases[] = {
        {"L round a notch at the centre", {{{0, -40}, {20, -40}, {20, -20}, {40, -20}, {40, 0}, {0, 0}}},
         {20, -40, 40, -20}, true},
        {"ring round a wide hole", {outer, {{8, -32}, {8, -8}, {32, -8}, {32, -32}}}, {8, -32, 32, -8}, true},
        {"ring too thin", {outer, {{1, -39}, {1, -1}, {39, -1}, {39, -39}}}, {1, -39, 39, -1}, false},
    };
    for (const Case& k : cases) {
        Face2 f;
        f.solid = 0;
        f.shade = project::ShadeKind::Cut;
        f.rings = k.rings;
        const auto layer = svg::layout_annotations(c, solids, {f}, 41, 0, {0, -40, 40, 0});
        const auto box = inline_label_box(layer.fragment, "p-substrate");
        // Whether a label is present must match labelled exactly; on failure the fragment is
        // printed.
        ASSERT_EQ(box.has_value(), k.labelled) << k.name << "\n" << layer.fragment;
        if (!box) continue;
        EXPECT_FALSE(boxes_meet(*box, k.off_face)) << k.name << "\n" << layer.fragment;
        EXPECT_TRUE(box->minx >= 0 && box->maxx <= 40 && box->miny >= -40 && box->maxy <= 0) << k.name;
    }
}

// The runs of a text written by append_text_runs, unescaped; the whole content when it has none.
std::vector<std::string> runs_of(const std::string& content) {
    // &lt; and &gt; are replaced first and &amp; last, so an escaped ampersand followed by "lt;"
    // never turns into "<".
    auto unescape = [](std::string t) {
        for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            // Searching on from k + 1 after a replacement steps past the character just put in.
            for (size_t k = t.find(from); k != std::string::npos; k = t.find(from, k + 1)) t.replace(k, strlen(from), to);
        }
        return t;
    };
    const std::string open = "<tspan xml:space=\"preserve\">", close = "</tspan>";
    // Content that does not start with a tspan is treated as one whole text.
    if (content.rfind("<tspan", 0) != 0) return {unescape(content)};
    std::vector<std::string> runs;
    for (size_t k = 0; k < content.size();) {
        const size_t end = content.find(close, k);
        // Any piece that is not an opening tspan with a matching close returns a single marker
        // string. That string can never equal an expected text, so the mismatch shows up in the
        // failure message.
        if (content.compare(k, open.size(), open) != 0 || end == std::string::npos) {
            return {"<not runs: " + content.substr(k, 40) + ">"};
        }
        runs.push_back(unescape(content.substr(k + open.size(), end - k - open.size())));
        k = end + close.size();
    }
    return runs;
}

// Concatenates the runs with nothing between them.
std::string joined(const std::vector<std::string>& runs) {
    std::string all;
    for (const auto& r : runs) all += r;
    return all;
}

// Returns n copies of unit.
std::string repeat(std::string_view unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(SvgTextRuns, LongTextsCutAfterBlanksAndNeverWhereGlyphsJoin) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;             // the text as the renderer shows it whole
        size_t longest;                // no run holds more bytes
        bool after_blanks;             // every run but the last ends with a blank
        std::string_view never_first;  // no run but the first starts with it
    };
    // 18 bytes × 600 gives 10800 bytes of words, each followed by one blank.
    const std::string words = repeat("lorem ipsum dolor ", 600);
    const Case cases[] = {
        {"short", "a<b &  c", "a<b &  c", 8, false, ""},
        {"words", words, words.substr(0, words.size() - 1), 1024, true, ""},
        {"blanks", "  " + repeat("ab\t\tcd\n  ef ", 300) + " ", "ab cd" + repeat(" ef ab cd", 299) + " ef", 1024,
         true, ""},
        {"markup", repeat("a<b&c>d ", 900), repeat("a<b&c>d ", 900).substr(0, 7199), 1024, true, ""},
        {"one long word", repeat("x", 5000), repeat("x", 5000), 1024, false, ""},
        {"combining accents", repeat("e\xCC\x81", 3000), repeat("e\xCC\x81", 3000), 2048, false, "\xCC\x81"},
        {"han", repeat("\xE6\xBC\xA2\xE5\xAD\x97", 1500), repeat("\xE6\xBC\xA2\xE5\xAD\x97", 1500), 2048, false, ""},
        {"joined emoji", repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 900),
         repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 900), 2048, false, "\xE2\x80\x8D"},
    };
    for (const Case& k : cases) {
        std::string out;
        svg::append_text_runs(out, k.text);
        const auto runs = runs_of(out);
        EXPECT_EQ(joined(runs), k.shown) << k.name;
        // The text is split exactly when it is longer than kRunBytes.
        EXPECT_EQ(runs.size() > 1, k.text.size() > svg::kRunBytes) << k.name;
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::string& r = runs[i];
            ASSERT_FALSE(r.empty()) << k.name;
            EXPECT_LE(r.size(), k.longest) << k.name << " run " << i;
            // No cut may fall inside a UTF-8 sequence.
            EXPECT_TRUE(zor_core::text::is_valid_utf8(r)) << k.name << " run " << i;
            if (k.after_blanks && i + 1 < runs.size()) {
                EXPECT_EQ(r.back(), ' ') << k.name << " run " << i;
            }
            if (i > 0 && !k.never_first.empty()) {
                // rfind at position 0 tests whether r starts with never_first.
                EXPECT_NE(r.rfind(k.never_first, 0), 0u) << k.name << " run " << i;
            }
        }
    }
}

TEST(SvgWriter, OverlayWritesLongTextsInRunsAndTheSvgWhole) {
    auto c = base_config();
    // 12 bytes × 2000 = 24000 bytes.
    const std::string long_text = repeat("lorem ipsum ", 2000);
    // The same long text is used both as a callout and as the solid's legend label, so two text
    // elements are expected in each mode.
    c.annotation.push_back({config::Annotation::Callout{{0.0, 0.0, 0.0}, long_text, {{0.0, 0.0, 3.0}}, std::nullopt}});
    const std::vector<solid::Solid> solids{named("a", long_text)};
    const std::vector<Face2> faces{square(0, 0, 0, 10, -5)};
    auto contents = [](const std::string& doc) {
        // Every text element's content, legend and annotations alike.
        std::vector<std::string> out;
        // A text's content is everything between the tag's '>' and "</text>", tspans included.
        for (size_t k = doc.find("<text"); k != std::string::npos; k = doc.find("<text", k + 1)) {
            const size_t open = doc.find('>', k) + 1, close = doc.find("</text>", open);
            out.push_back(doc.substr(open, close - open));
        }
        return out;
    };
    const auto overlay = contents(svg::emit_with(faces, solids, c, 0, {}, false).first);
    const auto full = contents(svg::emit_with(faces, solids, c, 0, {}, true).first);
    ASSERT_EQ(overlay.size(), 2u);
    ASSERT_EQ(full.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The full drawing keeps each text whole.
        EXPECT_EQ(full[i], long_text);
        const auto runs = runs_of(overlay[i]);
        EXPECT_GT(runs.size(), 20u);
        // The overlay splits each text into more than 20 runs of at most 1024 bytes, and the only
        // thing lost is the final blank.
        EXPECT_EQ(joined(runs) + " ", long_text);
        for (const auto& r : runs) EXPECT_LE(r.size(), 1024u);
    }
}

TEST(SvgAnnotations, OverlayDetachesOnlyTextUnderAnUnequalScale) {
    // The floor frame is a plain rotation when the view looks straight down, squashed when it
    // looks at a slant, and flat (nothing to show) at the horizon; upright callouts never carry a
    // matrix.
    enum Outcome { kInline, kDetached, kDropped };
    struct Case {
        double azimuth, elevation;
        Outcome outcome;
    };
    // Straight down (elevation 90) keeps the floor label inline at any azimuth, a slant detaches
    // it, and the horizon drops it.
    const Case cases[] = {{0, 90, kInline}, {30, 90, kInline}, {30, 30, kDetached},
                          {0, 30, kDetached}, {200, 45, kDetached}, {0, 0, kDropped}};
    for (const Case& k : cases) {
        auto c = base_config();
        c.view.azimuth = k.azimuth;
        c.view.elevation = k.elevation;
        // The label lies on the floor plane z 0, and its "<" is written as &lt;.
        c.annotation.push_back({config::Annotation::Label{{1.0, 1.0, 0.0}, "a<b", std::nullopt}});
        c.annotation.push_back({config::Annotation::Callout{{0.0, 0.0, 0.0}, "up", {{0.0, 0.0, 3.0}}, std::nullopt}});
        std::vector<svg::DetachedLabel> detached;
        const auto svg_layer = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0});
        // The overlay call gets a list to receive detached labels; the plain call above keeps
        // every label in its fragment.
        const auto overlay = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0}, true, &detached);
        const std::string why = std::to_string(k.azimuth) + " " + std::to_string(k.elevation);
        // The upright callout is in the overlay fragment in every case.
        EXPECT_TRUE(has(overlay.fragment, "dominant-baseline=\"middle\">up</text>")) << why;
        // The floor label stays inline only in the kInline cases, yet the plain layer always holds
        // it.
        EXPECT_EQ(has(overlay.fragment, "a&lt;b"), k.outcome == kInline) << why;
        EXPECT_TRUE(has(svg_layer.fragment, "a&lt;b")) << why;
        ASSERT_EQ(detached.size(), k.outcome == kDetached ? 1u : 0u) << why;
        if (k.outcome != kDetached) continue;
        // The document lays the text out upright from its start, and the placement is the
        // label's own matrix and position; the measuring document lays it out twice (as anchored
        // and from its start) down a frame turned from the label's matrix, and the measuring
        // frame turns that back.
        const svg::DetachedLabel& d = detached[0];
        EXPECT_TRUE(has(d.svg, "x=\"0\" y=\"0\"")) << d.svg;
        EXPECT_TRUE(has(d.svg, "text-anchor=\"start\" dominant-baseline=\"middle\">a&lt;b</text>")) << d.svg;
        EXPECT_TRUE(has(d.measure, "id=\"anchored\"")) << d.measure;
        EXPECT_TRUE(has(d.measure, "text-anchor=\"middle\" dominant-baseline=\"middle\">a&lt;b</text>")) << d.measure;
        EXPECT_TRUE(has(d.measure, "id=\"start\"")) << d.measure;
        // "transform=\"matrix(" is 18 characters long, so the numbers start right after it.
        const size_t at = d.measure.find("transform=\"matrix(");
        ASSERT_NE(at, std::string::npos);
        double t[6];
        ASSERT_EQ(std::sscanf(d.measure.c_str() + at + 18, "%lf %lf %lf %lf %lf %lf", &t[0], &t[1], &t[2], &t[3],
                              &t[4], &t[5]),
                  6);
        // The first column of the measuring matrix is (0, positive), so the measuring text runs
        // down the frame.
        EXPECT_NEAR(t[0], 0.0, 1e-12) << why;
        EXPECT_GT(t[1], 0.0) << why;
        const auto& p = d.matrix;
        // Finds the label's matrix in the plain layer; "matrix(" is 7 characters long.
        const size_t mat = svg_layer.fragment.find("a&lt;b") == std::string::npos ? 0 : svg_layer.fragment.find("matrix(");
        double m[6];
        ASSERT_EQ(std::sscanf(svg_layer.fragment.c_str() + mat + 7, "%lf %lf %lf %lf %lf %lf", &m[0], &m[1], &m[2], &m[3],
                              &m[4], &m[5]),
                  6);
        // The detached label's matrix must equal the plain layer's matrix exactly.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], m[i]) << why << " entry " << i;
        const auto& f = d.measure_frame;
        // The linear part of measure_frame times the measuring matrix, in SVG's a b c d order,
        // must give back the label's linear part.
        const double composed[4] = {f[0] * t[0] + f[2] * t[1], f[1] * t[0] + f[3] * t[1], f[0] * t[2] + f[2] * t[3],
                                    f[1] * t[2] + f[3] * t[3]};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(composed[i], m[i], 1e-12) << why << " entry " << i;
        // The measuring box reaches left of the origin and below it.
        EXPECT_LT(d.measure_box.minx, 0.0);
        EXPECT_GT(d.measure_box.maxy, 0.0);
        // The view box holds the frame's text box.
        EXPECT_LT(d.box.minx, 0.0);
        EXPECT_GT(d.box.maxy, 0.0);
    }
}

}  // namespace

namespace {

TEST(SvgAnnotations, OverlayMarksEachLabelWithItsColour) {
    // Each label is written once, unstroked, filled in the mark of its colour: labels of one
    // colour share a mark, a colour past the free ones keeps its stroked rim, and every second
    // run of a long text is filled in "again".
    auto c = base_config();
    // Labels with no colour of their own take this legend colour, as the expected pairing below
    // shows.
    c.style.legend.color = "#000000";
    const std::string long_text = repeat("lorem ipsum ", 100);
    // Five callouts at y 0, 10, 20 and so on, so none of them overlap. The long text is 12 × 100 =
    // 1200 bytes.
    const std::pair<std::string, std::optional<std::string>> labels[] = {
        {"red one", "#ff0000"}, {"legend", std::nullopt}, {"red two", "#ff0000"}, {"blue", "#0000ff"},
        {long_text, "#ff0000"}};
    double y = 0.0;
    for (const auto& [text, color] : labels) {
        c.annotation.push_back({config::Annotation::Callout{{0.0, y, 0.0}, text, {{0.0, y, 3.0}}, color}});
        y += 10.0;
    }
    svg::RimMarks marks;
    // Two free marks are handed out in order of first use; again is the fill for alternate runs.
    marks.free = {"#F1F1F1", "#F2F2F2"};
    marks.again = "#F0F0F0";
    const std::string fragment =
        svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0}, true, nullptr, &marks).fragment;
    // Red takes the first free mark and black, the legend colour, takes the second. Blue arrives
    // after both are used.
    const std::vector<std::pair<std::string, std::string>> given{{"#ff0000", "#F1F1F1"}, {"#000000", "#F2F2F2"}};
    EXPECT_EQ(marks.given, given);
    // Each label's element carries its mark and no stroke, except blue, which keeps its own fill.
    const std::pair<std::string, std::string> written[] = {
        {"red one", "fill=\"#F1F1F1\" stroke=\"none\""}, {"legend", "fill=\"#F2F2F2\" stroke=\"none\""},
        {"red two", "fill=\"#F1F1F1\" stroke=\"none\""}, {"blue", "fill=\"#0000ff\" text-anchor"}};
    for (const auto& [text, attributes] : written) {
        const size_t at = fragment.find(">" + text + "</text>");
        ASSERT_NE(at, std::string::npos) << text;
        // No second copy of the label may be written.
        EXPECT_EQ(fragment.find(">" + text + "</text>", at + 1), std::string::npos) << text;
        const size_t open = fragment.rfind("<text", at);
        EXPECT_TRUE(has(fragment.substr(open, at - open), attributes)) << fragment.substr(open, at - open);
    }
    // The first text element after blue is the long red one.
    const size_t open = fragment.find("<text", fragment.find(">blue</text>"));
    const size_t close = fragment.find("</text>", open);
    const std::string element = fragment.substr(open, close - open);
    // The long text shares red's mark.
    EXPECT_TRUE(has(element, "fill=\"#F1F1F1\" stroke=\"none\"")) << element;
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t k = element.find(part); k != std::string::npos; k = element.find(part, k + 1)) ++n;
        return n;
    };
    EXPECT_GE(count("<tspan"), 4u);
    // Every second tspan is filled with again. The tspan count is halved with rounding down, so
    // when the count is odd the last run is plain.
    EXPECT_EQ(count("fill=\"#F0F0F0\""), count("<tspan") / 2) << element;
    EXPECT_TRUE(has(element, "<tspan xml:space=\"preserve\">lorem")) << element;
    // The first run starts plain at "lorem", and some run starting at "ipsum" is filled with
    // again.
    EXPECT_TRUE(has(element, "<tspan xml:space=\"preserve\" fill=\"#F0F0F0\">ipsum")) << element;
}

}  // namespace
