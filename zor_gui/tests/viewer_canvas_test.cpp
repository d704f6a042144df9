// Canvas input and painting without a window: click selection, wheel zoom, hatching, dashes and
// the passes a recording painter sees.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "fixtures.hpp"

namespace zor_gui::viewer {
namespace {

using namespace testing;
using zor_core::project::style::FillStyle;

// A viewer at zoom 1 with the layout origin at the screen origin (screen y = -world y).
LayoutViewer unit_view(Design d) {
    LayoutViewer v(std::move(d));
    v.viewport.zoom = 1;
    v.viewport.pan = {0, 0};
    return v;
}
Pos at(double x, double y) { return {float(x), float(-y)}; }

TEST(HitTest, SmallestBoxEarlierEntryToleranceAndHiddenLayers) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), rect(0, 0, 100, 100));                                                // 0
    b.add(c, L(1), rect(10, 10, 20, 20));                                                // 1 nested, smaller
    b.add(c, L(2), rect(200, 0, 210, 10));                                               // 2
    b.add(c, L(3), rect(200, 0, 210, 10));                                               // 3 same area, later
    b.add(c, L(4), poly({{300, 0}, {400, 0}, {400, 10}, {310, 10}, {310, 100}, {300, 100}}));  // 4 an L
    b.add(c, L(5), rect(500, 0, 510, 10));                                               // 5
    LayoutViewer v = unit_view(b.design());
    v.layer_styles.styles.at(L(5)).visible = false;
    struct Case { double x, y; std::optional<size_t> hit; };
    for (const Case& k : {Case{50, 50, 0}, Case{15, 15, 1}, Case{205, 5, 2}, Case{305, 50, 4}, Case{350, 50, std::nullopt},
                          Case{350, 10, 4}, Case{505, 5, 5}, Case{1000, 1000, std::nullopt}}) {
        EXPECT_EQ(v.hit_test({int32_t(k.x), int32_t(k.y)}), k.hit) << k.x << "," << k.y;
    }
    // Within half a DBU of an edge counts as inside; further out does not.
    EXPECT_FALSE(tolerant_contains({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {11, 5}));
    EXPECT_TRUE(tolerant_contains({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {10, 5}));

    v.click_select(at(15, 15));
    EXPECT_EQ(v.selected_shape, 1u);
    v.click_select(at(15, 15));  // the second click on the selected shape deselects
    EXPECT_EQ(v.selected_shape, std::nullopt);
    v.click_select(at(50, 50));
    EXPECT_EQ(v.selected_shape, 0u);
    v.click_select(at(5000, 5000));
    EXPECT_EQ(v.selected_shape, std::nullopt);
}

TEST(HitTest, PathsAreHitByTheirBox) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), Shape(zor_core::geo::Path({{0, 0}, {100, 100}}, 2, zor_core::geo::EndStyle::Round)));
    LayoutViewer v = unit_view(b.design());
    ASSERT_TRUE(v.render_cache[0].second.is_path());
    EXPECT_EQ(v.hit_test({90, 10}), 0u);
}

TEST(Zoom, ClampedAndTheWorldPointUnderThePointerStays) {
    viewport::Viewport vp;
    const Pos p{300, 200};
    auto world_x = [&] { return (double(p.x) - vp.pan.x) / vp.zoom; };
    auto world_y = [&] { return (double(vp.pan.y) - p.y) / vp.zoom; };
    const double bx = world_x(), by = world_y();
    vp.zoom_at(p, 1);
    EXPECT_NEAR(vp.zoom, 0.1 * 1.1, 1e-12);
    EXPECT_NEAR(world_x(), bx, 0.01);
    EXPECT_NEAR(world_y(), by, 0.01);
    for (int i = 0; i < 200; ++i) vp.zoom_at(p, 9);
    EXPECT_EQ(vp.zoom, viewport::kMaxZoom);
    for (int i = 0; i < 400; ++i) vp.zoom_at(p, -9);
    EXPECT_EQ(vp.zoom, viewport::kMinZoom);
}

TEST(Zoom, NotchesCompoundAndInAndOutAreInverse) {
    viewport::Viewport vp;
    const Pos p{300, 200};
    vp.zoom_at(p, -10);  // ten notches out within one frame
    EXPECT_NEAR(vp.zoom, 0.1 * std::pow(1.1, -10), 1e-12);
    viewport::Viewport apart;
    for (int i = 0; i < 10; ++i) apart.zoom_at(p, -1);  // the same ten, a frame apart
    EXPECT_NEAR(apart.zoom, vp.zoom, 1e-12);
    for (int i = 0; i < 50; ++i) vp.zoom_at(p, 1);
    for (int i = 0; i < 40; ++i) vp.zoom_at(p, -1);
    EXPECT_NEAR(vp.zoom, 0.1, 1e-9);
    EXPECT_NEAR(vp.pan.x, 400.0f, 0.01);
    EXPECT_NEAR(vp.pan.y, 300.0f, 0.01);
}

TEST(Hatch, PitchThresholdAnchoringAndClipToTheCanvas) {
    viewport::Viewport vp;
    vp.pan = {0, 0};
    const ScreenRect r{{0, 0}, {100, 100}}, canvas{{0, 0}, {800, 600}};
    vp.zoom = 0.004;  // pitch 1 point: none
    EXPECT_TRUE(hatch_lines(r, FillStyle::Horizontal, vp, canvas).empty());
    vp.zoom = 0.01;  // pitch 2.5 points: lines at world y = 0, -250, ...
    auto h = hatch_lines(r, FillStyle::Horizontal, vp, canvas);
    ASSERT_EQ(h.size(), 41u);
    EXPECT_FLOAT_EQ(h[1].first.y - h[0].first.y, 2.5f);
    EXPECT_FLOAT_EQ(h[0].first.y, 0.0f);
    // A rectangle a million points wide only hatches what the canvas shows.
    vp.zoom = 1;
    auto huge = hatch_lines({{-1e6f, -1e6f}, {1e6f, 1e6f}}, FillStyle::Vertical, vp, canvas);
    EXPECT_EQ(huge.size(), 4u);  // x = 0, 250, 500, 750
    for (const auto& [a, c] : huge) EXPECT_TRUE(a.y == 0 && c.y == 600);
}

TEST(Hatch, DiagonalThroughACornerIsDrawnOnceBetweenTheFarthestPoints) {
    viewport::Viewport vp;
    vp.zoom = 0.04;  // pitch 10
    vp.pan = {0, 0};
    const ScreenRect r{{0, 0}, {10, 10}};
    auto d = hatch_lines(r, FillStyle::Diagonal, vp, {{-100, -100}, {100, 100}});
    // Lines x - y = -10, 0, 10: the outer two touch one corner each; the middle one meets two
    // corners (four candidate points) and is drawn once between the farthest pair.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1].first, (Pos{0, 0}));
    EXPECT_EQ(d[1].second, (Pos{10, 10}));
}

TEST(Dashes, PatternStartsAtTheVertexAndOnlyVisibleDashesAreEmitted) {
    Builder b;
    b.cell("c");
    LayoutViewer v = unit_view(b.design());
    RecordingPainter p;
    const ScreenRect canvas{{0, 0}, {100, 100}};
    v.draw_polygon_dashed(p, canvas, Polygon({{10, -10}, {60, -10}}), {255, 0, 0, 255}, 0, nullptr);
    // Edge of 50 points, dash 12 gap 6: dashes at 0, 18, 36 (the last cut to 50), both ways.
    ASSERT_EQ(p.count("line"), 6u);
    EXPECT_EQ(p.calls[0].pts[0], (Pos{10, 10}));
    EXPECT_EQ(p.calls[0].pts[1], (Pos{22, 10}));
    EXPECT_EQ(p.calls[0].width, 3.0f);
    // An edge ten million points long at a deep zoom emits only the dashes on the canvas.
    RecordingPainter deep;
    v.draw_polygon_dashed(deep, canvas, Polygon({{-5000000, -50}, {5000000, -50}, {5000000, -60}}), {255, 0, 0, 255}, 1, nullptr);
    EXPECT_LT(deep.count("line"), 100u);
    EXPECT_GT(deep.count("line"), 10u);
    for (size_t i = 1; i < deep.calls.size() && deep.calls[i].pts[0].y == deep.calls[0].pts[0].y; ++i)
        EXPECT_NEAR(deep.calls[i].pts[0].x - deep.calls[i - 1].pts[0].x, 6.5f, 0.5f);
}

// One edge of a ring in exact screen terms: first vertex, unit direction, length.
struct ExactEdge {
    long double ax, ay, ux, uy, len;
};

// The stretch [lo, hi] of the edge (distances from its first vertex) inside the rectangle.
std::optional<std::pair<long double, long double>> stretch_inside(const ExactEdge& e, ScreenRect r) {
    long double lo = 0, hi = e.len;
    const long double p[2] = {e.ax, e.ay}, u[2] = {e.ux, e.uy}, mn[2] = {r.min.x, r.min.y}, mx[2] = {r.max.x, r.max.y};
    for (int k = 0; k < 2; ++k) {
        if (u[k] == 0) {
            if (p[k] < mn[k] || p[k] > mx[k]) return std::nullopt;
            continue;
        }
        long double a = (mn[k] - p[k]) / u[k], b = (mx[k] - p[k]) / u[k];
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    }
    if (lo > hi) return std::nullopt;
    return std::pair(lo, hi);
}

TEST(Dashes, DeepZoomFarFromTheFirstVertexEmitsOnlyTheVisibleDashesOfTheAnchoredPattern) {
    // Edges of up to 10^9 DBU at the highest zoom, seen hundreds of millions of DBU from their
    // first vertex: the pattern must still be the one that starts at that vertex, every dash of it
    // that meets the canvas must be there, and nothing far off the canvas may be generated.
    const float far = 137438953472.0f;  // 2^37 points: a pan that puts the view ~2.7e8 DBU out
    struct Case {
        const char* what;
        Pos pan;
        std::vector<Vertex> ring;
    };
    const std::vector<Case> cases = {
        {"horizontal, mid-edge", {-far, 150}, {{-500000000, 0}, {500000000, 0}, {500000000, -1000}, {-500000000, -1000}}},
        {"horizontal, its far end on screen", {-far, 150},
         {{-500000000, 0}, {274877907, 0}, {274877907, -1000}, {-500000000, -1000}}},
        {"horizontal, running to the left", {-far, 150}, {{500000000, 0}, {-500000000, 0}, {-500000000, 1000}, {500000000, 1000}}},
        {"vertical, running down", {200, far}, {{0, -500000000}, {1000, -500000000}, {1000, 500000000}, {0, 500000000}}},
        {"diagonal", {-far, far}, {{-400000000, -400000001}, {400000000, 399999999}, {-400000000, 400000000}}},
    };
    const ScreenRect canvas{{0, 0}, {400, 300}};
    for (const Case& k : cases) {
        for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::string(k.what) + ", kind " + std::to_string(kind));
            const float dash = kind == 0 ? 12.0f : 2.5f, gap = kind == 0 ? 6.0f : 4.0f, width = kind == 0 ? 3.0f : 2.0f;
            const long double period = (long double)dash + gap;
            const ChildRun run = run_in_child([&] {
                Builder b;
                b.cell("c");
                LayoutViewer v = unit_view(b.design());
                v.viewport.zoom = viewport::kMaxZoom;
                v.viewport.pan = k.pan;
                RecordingPainter p;
                v.draw_polygon_dashed(p, canvas, Polygon(k.ring), {255, 0, 0, 255}, kind, nullptr);
                std::string out;
                for (const auto& c : p.calls) {
                    if (c.kind != "line") continue;
                    const float xy[4] = {c.pts[0].x, c.pts[0].y, c.pts[1].x, c.pts[1].y};
                    out.append(reinterpret_cast<const char*>(xy), sizeof xy);
                }
                return out;
            });
            ASSERT_TRUE(run.finished) << "the drawing did not finish (signal " << run.signal << ")";
            std::vector<std::array<float, 4>> lines(run.out.size() / sizeof(std::array<float, 4>));
            std::memcpy(lines.data(), run.out.data(), lines.size() * sizeof(lines[0]));

            std::vector<ExactEdge> edges;
            for (size_t i = 0; i < k.ring.size(); ++i) {
                const Vertex a = k.ring[i], c = k.ring[(i + 1) % k.ring.size()];
                const long double z = viewport::kMaxZoom;
                const long double ax = k.pan.x + a.x * z, ay = k.pan.y - a.y * z;
                const long double dx = (c.x - (long double)a.x) * z, dy = -(c.y - (long double)a.y) * z;
                const long double len = std::sqrt(dx * dx + dy * dy);
                edges.push_back({ax, ay, dx / len, dy / len, len});
            }
            // Which dash of which edge every line is, checked against the unclipped pattern.
            std::vector<std::set<int64_t>> seen(edges.size());
            for (const auto& l : lines) {
                bool placed = false;
                for (size_t i = 0; i < edges.size() && !placed; ++i) {
                    const ExactEdge& e = edges[i];
                    auto along = [&](float x, float y) { return (x - e.ax) * e.ux + (y - e.ay) * e.uy; };
                    auto across = [&](float x, float y) { return std::fabs((x - e.ax) * e.uy - (y - e.ay) * e.ux); };
                    if (across(l[0], l[1]) > 0.05L || across(l[2], l[3]) > 0.05L) continue;
                    const long double s = along(l[0], l[1]), t = along(l[2], l[3]);
                    const long double n = std::round(s / period);
                    EXPECT_NEAR(double(s - n * period), 0.0, 0.05) << "a dash off the pattern of edge " << i;
                    EXPECT_NEAR(double(t - s), double(std::min<long double>(dash, e.len - n * period)), 0.05);
                    seen[i].insert(int64_t(n));
                    placed = true;
                }
                EXPECT_TRUE(placed) << "a dash on no edge at (" << l[0] << ", " << l[1] << ")";
            }
            size_t visible_edges = 0;
            for (size_t i = 0; i < edges.size(); ++i) {
                const ExactEdge& e = edges[i];
                EXPECT_LT(seen[i].size(), 100u) << "edge " << i;
                const auto in = stretch_inside(e, canvas);
                const auto near = stretch_inside(e, canvas.grown(width + 0.1f));
                for (int64_t n : seen[i]) {
                    ASSERT_TRUE(near) << "edge " << i << " is off the canvas but got dashes";
                    EXPECT_TRUE(n * period <= near->second && n * period + dash >= near->first)
                        << "dash " << n << " of edge " << i << " is off the canvas";
                }
                if (!in) continue;
                ++visible_edges;
                // Every dash that meets the canvas is drawn.
                const int64_t from = int64_t(std::floor(in->first / period)) - 2, to = int64_t(std::ceil(in->second / period)) + 2;
                for (int64_t n = std::max<int64_t>(from, 0); n <= to; ++n) {
                    const long double s = n * period;
                    if (s >= e.len || s > in->second || std::min<long double>(s + dash, e.len) < in->first) continue;
                    EXPECT_TRUE(seen[i].count(n)) << "dash " << n << " of edge " << i << " is missing";
                }
            }
            EXPECT_GE(visible_edges, 1u);
        }
    }
}

TEST(Paint, ShapesHalosViolationsAndReadouts) {
    Technology t;
    ASSERT_TRUE(t.insert_rule(*zor_core::drc::rules::DRCRule::create(
                           "S", zor_core::drc::rules::RuleKind::min_spacing(40),
                           zor_core::drc::rules::RuleScope::intra(L(1)), zor_core::drc::rules::Severity::Error)));
    Builder b(t);
    auto sub = b.cell("sub"), top = b.cell("top");
    b.add(sub, L(1), rect(0, 0, 100, 100));
    b.add(top, L(1), rect(0, 0, 30, 30));
    b.add(top, L(1), rect(50, 0, 80, 30));
    b.add(top, L(2), poly({{0, 200}, {100, 200}, {100, 210}, {10, 210}, {10, 300}, {0, 300}}));
    b.inst(top, sub, "inst", {500, 0});
    LayoutViewer v(b.design(t));
    v.viewport.zoom = 1;
    v.viewport.pan = {100, 400};
    ASSERT_TRUE(v.drc_result);
    ASSERT_FALSE(v.drc_result->violations.empty());
    RecordingPainter p;
    v.paint_canvas(p, {{0, 0}, {800, 600}}, Pos{100, 400});
    EXPECT_EQ(p.count("mesh") + p.count("convex") + p.count("rect_filled") >= 4, true);
    const auto texts = p.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "X: 0.000 µm\nY: 0.000 µm"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Frame Time: 0.00 ms"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "top"), texts.end());
    // Halos are drawn only for layers whose halo box is ticked.
    const size_t before = p.count("line");
    v.halo_layers[L(1)] = true;
    v.ensure_drc_computed();  // as the layer list does when the box is ticked
    RecordingPainter with_halos;
    v.paint_canvas(with_halos, {{0, 0}, {800, 600}}, std::nullopt);
    EXPECT_GT(with_halos.count("line"), before);
    // Switching DRC off hides the violation markers (red outlines of 2 points around the areas).
    auto markers = [](const RecordingPainter& r) {
        size_t n = 0;
        for (const auto& c : r.calls) n += c.kind == "polyline" && c.width == 2.0f && c.color.r > 2 * c.color.g;
        return n;
    };
    RecordingPainter on;
    v.halo_layers[L(1)] = false;
    v.paint_canvas(on, {{0, 0}, {800, 600}}, std::nullopt);
    v.show_drc = false;
    RecordingPainter off;
    v.paint_canvas(off, {{0, 0}, {800, 600}}, std::nullopt);
    EXPECT_GT(markers(on), 0u);
    EXPECT_EQ(markers(off), 0u);
}

TEST(Paint, ZeroColourPolygonShowsNothingAndSelectionIsHighlighted) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), poly({{0, 0}, {100, 0}, {100, 100}}));
    LayoutViewer v = unit_view(b.design());
    auto& s = v.layer_styles.styles.at(L(1));
    s.r = s.g = s.b = s.alpha = 0;
    RecordingPainter p;
    v.paint_canvas(p, {{-200, -200}, {200, 200}}, std::nullopt);
    for (const auto& call : p.calls)
        if (call.kind == "polyline" || call.kind == "convex") {
            EXPECT_TRUE(call.color.is_zero() || call.width == 0);
        }
    v.selected_shape = 0;
    RecordingPainter sel;
    v.paint_canvas(sel, {{-200, -200}, {200, 200}}, std::nullopt);
    bool highlighted = false;
    for (const auto& call : sel.calls) highlighted |= call.kind == "polyline" && call.width == 2.5f && call.color == Color{255, 230, 80, 255};
    EXPECT_TRUE(highlighted);
}

TEST(Colors, ScalingKeepsOpaqueBlackAndFadesInLinearLight) {
    EXPECT_EQ(scale_color({255, 255, 255, 255}, 1.0f), (Color{255, 255, 255, 255}));
    EXPECT_EQ(scale_color({255, 60, 60, 255}, 0.0f), (Color{0, 0, 0, 0}));
    const Color half = scale_color({255, 255, 255, 255}, 0.5f);
    EXPECT_EQ(half.a, 128);
    EXPECT_EQ(half.r, 188);  // 0.5 in linear light is 188 in sRGB
}

Technology spacing_rule(int32_t d) {
    Technology t;
    EXPECT_TRUE(t.insert_rule(*zor_core::drc::rules::DRCRule::create(
        "S", zor_core::drc::rules::RuleKind::min_spacing(uint32_t(d)), zor_core::drc::rules::RuleScope::intra(L(1)),
        zor_core::drc::rules::Severity::Error)));
    return t;
}

size_t halo_strokes(const RecordingPainter& r) {
    size_t n = 0;
    for (const auto& c : r.calls) n += (c.kind == "line" || c.kind == "polyline") && c.width == 3.0f;
    return n;
}

TEST(Paint, TheHalosOfANewSelectionAreDrawnWhereItsShapesAre) {
    // Two cells with as many halos each: the canvas must not find the second cell's halos by the
    // boxes of the first one's.
    Builder b(spacing_rule(40));
    auto one = b.cell("one"), two = b.cell("two");
    b.add(one, L(1), rect(0, 0, 100, 100));
    b.add(two, L(1), rect(5000, 0, 5100, 100));
    LayoutViewer v(b.design(spacing_rule(40)));
    v.halo_layers[L(1)] = true;
    v.viewport.zoom = 1;
    v.set_selected_cell(one);
    v.viewport.pan = {100, 400};
    RecordingPainter first;
    v.paint_canvas(first, {{0, 0}, {800, 600}}, std::nullopt);
    EXPECT_GT(halo_strokes(first), 0u);
    v.set_selected_cell(two);
    v.viewport.pan = {-4900, 400};
    RecordingPainter second;
    v.paint_canvas(second, {{0, 0}, {800, 600}}, std::nullopt);
    EXPECT_EQ(halo_strokes(second), halo_strokes(first));
}

TEST(Paint, HalosTheirStrokeFillsAreOneBoxPerPoint) {
    // Far out, a square's halo is a blot its own stroke fills: one filled box, and one for all
    // the halos that fall into the same point; a halo a few points wide is one closed line.
    Builder b(spacing_rule(40));
    auto c = b.cell("c");
    for (int32_t k = 0; k < 4; ++k) b.add(c, L(1), rect(20 * k, 0, 20 * k + 10, 10));
    b.add(c, L(1), rect(100000, 0, 100010, 10));
    LayoutViewer v(b.design(spacing_rule(40)));
    v.halo_layers[L(1)] = true;
    v.ensure_drc_computed();
    v.viewport.zoom = 0.01;  // a halo of 90 DBU is 0.9 points
    v.viewport.pan = {10, 100};
    RecordingPainter far;
    v.paint_canvas(far, {{0, 0}, {1200, 200}}, std::nullopt);
    size_t blots = 0;
    for (const auto& call : far.calls) blots += call.kind == "rect_filled" && call.pts[1].x - call.pts[0].x > 3.0f;
    EXPECT_EQ(blots, 2u);  // the four close squares' halos and their layer halo in one point, the far one in another
    EXPECT_EQ(halo_strokes(far), 0u);
    v.viewport.zoom = 0.08;  // 7.2 points across: shorter than a dash, one closed line each
    RecordingPainter near;
    v.paint_canvas(near, {{0, 0}, {12000, 200}}, std::nullopt);
    size_t rings = 0;
    for (const auto& call : near.calls)
        if (call.kind == "polyline" && call.width == 3.0f) {
            ++rings;
            EXPECT_EQ(call.pts.front().x, call.pts.back().x);
            EXPECT_EQ(call.pts.front().y, call.pts.back().y);
        }
    // Five squares' own halos and the far polygon of the layer halo; the four close squares'
    // united halo is 12 points wide and keeps its dashes.
    EXPECT_EQ(rings, 5u + 1u);
    EXPECT_GT(halo_strokes(near), rings);
}

}  // namespace
}  // namespace zor_gui::viewer

namespace zor_gui::viewer {
namespace {

using namespace testing;

TEST(Paint, ShapesUnderTwoPointsAreOneSquareAndUnderHalfAPointNothing) {
    Builder b;
    auto c = b.cell("c");
    b.add(c, L(1), rect(0, 0, 15, 15));    // 1.5 points at zoom 0.1
    b.add(c, L(1), rect(100, 0, 104, 4));  // 0.4 points: culled
    LayoutViewer v(b.design());
    v.viewport.zoom = 0.1;
    v.viewport.pan = {0, 100};
    RecordingPainter p;
    v.paint_canvas(p, {{-10, -10}, {200, 200}}, std::nullopt);
    ASSERT_EQ(p.count("rect_filled"), 1u);
    const auto& s = *v.layer_styles.find(L(1));
    for (const auto& call : p.calls)
        if (call.kind == "rect_filled") {
            EXPECT_EQ(call.color, (Color{s.r, s.g, s.b, s.alpha}));
            EXPECT_FLOAT_EQ(call.pts[1].x - call.pts[0].x, 1.5f);
        }
}

}  // namespace
}  // namespace zor_gui::viewer
