// The SVG writer: number format, shading and annotation colours, the annotation layout (margin
// callouts, rulers, inline labels) and the exact text of a tiny document in both modes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zor_viz/svg.hpp"

namespace {

using namespace zor_viz;
using project::Face2;

Face2 square(size_t solid, double x0, double y0, double x1, double y1,
             project::ShadeKind shade = project::ShadeKind::Top) {
    Face2 f;
    f.solid = solid;
    f.rings = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    f.shade = shade;
    return f;
}

solid::Solid named(std::string name, std::optional<std::string> label = std::nullopt) {
    solid::Solid s;
    s.name = std::move(name);
    s.style = "m";
    s.fill = "#808080";
    s.stroke = "none";
    s.label = std::move(label);
    return s;
}

config::Config base_config() {
    config::Config c;
    c.schema_version = 1;
    c.view.scale = 1;
    c.view.z_exaggeration = 1;
    c.view.margin = 1;
    c.style.legend.size = 2;
    return c;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SvgFormat, NumbersAndShades) {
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
    const Shade shades[] = {
        {"#808080", 0.5, "#404040"},
        {"#ff0000", 2.0, "#FF0000"},
        {"red", 1.0, "#808080"},
        {"#abcdef", std::numeric_limits<double>::quiet_NaN(), "#000000"},
        {"#102030", -1.0, "#000000"},
        {"#0a0b0c", 1.0, "#0A0B0C"},
    };
    for (const auto& s : shades) EXPECT_EQ(svg::shade(s.color, s.factor), s.out) << s.color;

    const auto c = base_config();
    const std::vector<solid::Solid> solids{named("metal")};
    EXPECT_EQ(svg::resolve_color(std::nullopt, solids, c), "#000000");
    EXPECT_EQ(svg::resolve_color("#a1b2c3", solids, c), "#a1b2c3");
    EXPECT_EQ(svg::resolve_color("metal", solids, c), "#575757");  // 128 x 0.68 = 87
    EXPECT_EQ(svg::resolve_color("nothing", solids, c), "#000000");
}

TEST(SvgWriter, TinyDocumentExactlyAndOverlay) {
    auto c = base_config();
    const std::vector<solid::Solid> solids{named("a", "A<b")};
    const std::vector<Face2> faces{square(0, 0, 0, 10, -5)};
    const std::vector<std::string> warnings{"a--b", "---"};
    auto [text, box] = svg::emit_with(faces, solids, c, 0x1234, warnings, true);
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
    EXPECT_EQ(box.width, 20.4);
    EXPECT_EQ(box.height, 7.0);

    c.view.background = "#ffffff";
    auto [overlay, obox] = svg::emit_with(faces, solids, c, 0x1234, warnings, false);
    EXPECT_FALSE(has(overlay, "<path") || has(overlay, "<rect x=\"-1.000\""));
    EXPECT_TRUE(has(overlay, "id=\"legend\""));
    EXPECT_EQ(obox.left, box.left);
    auto [full, fbox] = svg::emit_with(faces, solids, c, 0x1234, warnings, true);
    EXPECT_TRUE(has(full, "  <rect x=\"-1.000\" y=\"-6.000\" width=\"20.400\" height=\"7.000\" fill=\"#ffffff\"/>\n"));
}

TEST(SvgWriter, GroupIdsOpacityAndEscapedAttributes) {
    auto c = base_config();
    std::vector<solid::Solid> solids{named("a"), named("b")};
    solids[1].opacity = 0.5;
    const std::vector<Face2> faces{square(0, 0, 0, 1, 1), square(1, 0, 0, 1, 1), square(0, 0, 0, 1, 1)};
    auto [text, box] = svg::emit_with(faces, solids, c, 0, {}, true);
    const auto ia = text.find("id=\"solid-a\""), ib = text.find("id=\"solid-b\""), ia2 = text.find("id=\"solid-a-2\"");
    ASSERT_NE(ia2, std::string::npos);
    EXPECT_LT(ia, ib);
    EXPECT_LT(ib, ia2);
    EXPECT_TRUE(has(text, "stroke-linejoin=\"round\" fill-opacity=\"0.500\">"));

    // Names carrying XML's special characters stay inside their attributes.
    solids[0].name = "x\"&<y>";
    solids[0].style = "q\"";
    auto [esc, ebox] = svg::emit_with(faces, solids, c, 0, {}, true);
    EXPECT_TRUE(has(esc, "id=\"solid-x&quot;&amp;&lt;y&gt;\" class=\"mat-q&quot;\""));
    // No face: view box from the margin alone.
    c.view.margin = 10;
    auto [empty, vb] = svg::emit_with({}, solids, c, 0, {}, true);
    EXPECT_TRUE(has(empty, "viewBox=\"-10.000 -10.000 20.000 20.000\""));
    EXPECT_FALSE(has(empty, "<g"));
}

TEST(SvgAnnotations, MarginCalloutAtTheLeftEdge) {
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    c.annotation.push_back({config::Annotation::Callout{{0.0, 0.0, 2.5}, "ox", std::nullopt, std::nullopt}});
    const std::vector<solid::Solid> solids{named("a")};
    const std::vector<Face2> faces{square(0, 0, 0, 10, -5, project::ShadeKind::Cut)};
    const auto layer = svg::layout_annotations(c, solids, faces, 11, 0, {0, -5, 10, 0});
    EXPECT_TRUE(has(layer.fragment, "    <line x1=\"-1.200\" y1=\"-2.500\" x2=\"0.000\" y2=\"-2.500\"/>\n"));
    EXPECT_TRUE(has(layer.fragment, "    <circle cx=\"0.000\" cy=\"-2.500\" r=\"1.050\" fill=\"#000000\"/>\n"));
    EXPECT_TRUE(has(layer.fragment,
                    "      <text x=\"-1.200\" y=\"-2.500\" text-anchor=\"end\" dominant-baseline=\"middle\">ox</text>\n"));
    EXPECT_DOUBLE_EQ(layer.bounds.minx, -3.6);
    EXPECT_EQ(layer.right_edge, 11.0);

    // A second callout at the same place moves down by 1.2 s.
    c.annotation.push_back(c.annotation.front());
    const auto two = svg::layout_annotations(c, solids, faces, 11, 0, {0, -5, 10, 0});
    EXPECT_TRUE(has(two.fragment, "<text x=\"-1.200\" y=\"-0.100\" text-anchor=\"end\""));
}

TEST(SvgAnnotations, RulerTextsAndFrames) {
    auto c = base_config();
    c.view.elevation = 90;  // plan view
    struct Case {
        config::Point from, to;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, ">10 um</text>"},
        {{0, 0, 0}, {12.5, 0, 0}, ">12.5 um</text>"},
        {{1, 1, 0}, {1, 1, 0}, ">0 um</text>"},
    };
    for (const Case& k : cases) {
        auto cc = c;
        cc.annotation.push_back({config::Annotation::Ruler{k.from, k.to, std::nullopt, std::nullopt}});
        const auto layer = svg::layout_annotations(cc, {}, {}, 0, 0, {0, 0, 0, 0});
        EXPECT_TRUE(has(layer.fragment, k.text)) << layer.fragment;
    }
    c.annotation.push_back({config::Annotation::Ruler{{0, 0, 0}, {10, 0, 0}, std::nullopt, std::nullopt}});
    const auto flat = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0});
    EXPECT_TRUE(has(flat.fragment, "transform=\"matrix(1.000 0.000 0.000 1.000 5.000 -0.800)\""));
    EXPECT_TRUE(has(flat.fragment, "<line x1=\"0.000\" y1=\"-0.600\" x2=\"0.000\" y2=\"0.600\"/>"));

    c.view.elevation = 0;
    c.annotation = {{config::Annotation::Ruler{{0, 0, 0}, {0, 0, 5}, std::string("up"), std::nullopt}}};
    const auto upright = svg::layout_annotations(c, {}, {}, 0, 0, {0, 0, 0, 0});
    EXPECT_TRUE(has(upright.fragment, "text-anchor=\"start\" dominant-baseline=\"middle\">up</text>"));
    EXPECT_TRUE(has(upright.fragment, "matrix(1.000 0.000 0.000 1.000 1.000 -2.500)"));
}

TEST(SvgAnnotations, InlineLabelAvoidsAFaceInFront) {
    auto c = base_config();
    c.view.mode = config::ViewMode::Section;
    c.style.inline_labels = true;
    const std::vector<solid::Solid> solids{named("a", "ab"), named("b")};
    const std::vector<Face2> alone{square(0, 0, -10, 40, 0, project::ShadeKind::Cut)};
    const auto centred = svg::layout_annotations(c, solids, alone, 41, 0, {0, -10, 40, 0});
    EXPECT_TRUE(has(centred.fragment,
                    "transform=\"matrix(1.000 0.000 0.000 1.000 20.000 -5.000)\" fill=\"#000000\" font-size=\"2.000\" "
                    "stroke-width=\"0.120\" text-anchor=\"middle\" dominant-baseline=\"middle\">ab</text>"));
    const std::vector<Face2> covered{alone[0], square(1, 15, -7, 25, -3, project::ShadeKind::Cut)};
    const auto moved = svg::layout_annotations(c, solids, covered, 41, 0, {0, -10, 40, 0});
    EXPECT_TRUE(has(moved.fragment, "matrix(1.000 0.000 0.000 1.000 10.000 -5.000)")) << moved.fragment;
    // Too small a face for the smallest size: no label.
    const std::vector<Face2> tiny{square(0, 0, -1, 1, 0, project::ShadeKind::Cut)};
    EXPECT_EQ(svg::layout_annotations(c, solids, tiny, 2, 0, {0, -1, 1, 0}).fragment, "");
}

}  // namespace
