// Integer booleans: empty-operand and validation rules, keyhole results, every ring material
// whichever way it runs, how point-touching regions come out, and a property test against a
// raster oracle (including inputs large enough to be split into independent clusters).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/ring.hpp"

using namespace zor_core::geo;
namespace b = zor_core::geo::boolean;
using Ring = std::vector<Vertex>;
using Polys = std::vector<Polygon>;

namespace {

Polygon rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}
Polygon reversed(const Polygon& p) {
    Ring r = p.vertices();
    std::reverse(r.begin(), r.end());
    return Polygon(r);
}
const Polygon kTri(Ring{{0, 0}, {4, 0}, {0, 4}});
const Polygon kTwo(Ring{{0, 0}, {1, 1}});
const Polygon kOne(Ring{{5, 5}});

// The ring as the integer operations read it: turned counter-clockwise, every polygon being
// material. The oracles below wind every ring this way.
Ring material(const Polygon& p) {
    Ring r = p.vertices();
    orient_as_material(r);
    return r;
}

double total_area(const Polys& ps) {
    double a = 0;
    for (const Polygon& p : ps) a += p.signed_area();
    return a;
}

void expect_well_formed(const Polys& ps) {
    for (const Polygon& p : ps) {
        EXPECT_GE(p.size(), 3u);
        EXPECT_GT(p.signed_area(), 0.0);
    }
}

BooleanError::DegeneratePolygon degenerate(const b::IntResult& r) {
    return std::get<BooleanError::DegeneratePolygon>(r.error().kind);
}

}  // namespace

TEST(IntBoolean, EmptyOperandsAreNotValidated) {
    const Polys bad{kTwo};
    const Polys s{kTri};
    struct Case {
        const char* name;
        b::IntResult r;
    };
    Case cases[] = {
        {"union([])", b::union_({})},
        {"intersection(s, [])", b::intersection(s, {})},
        {"intersection([], bad)", b::intersection({}, bad)},
        {"intersection(bad, [])", b::intersection(bad, {})},
        {"difference([], bad)", b::difference({}, bad)},
        {"xor([], [])", b::xor_({}, {})},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.r.has_value()) << c.name;
        EXPECT_TRUE(c.r->polygons.empty()) << c.name;
    }
}

TEST(IntBoolean, ValidationOrderAndIndices) {
    struct Case {
        const char* name;
        b::IntResult r;
        uint64_t index;
        uint64_t count;
    };
    Case cases[] = {
        {"union", b::union_({kTri, kTwo}), 1, 2},
        {"difference clip", b::difference({kTri}, {kOne, kTri}), 0, 1},
        {"subject before clip", b::difference({kTri, kTri, kOne}, {kTwo}), 2, 1},
        {"intersection subject first", b::intersection({kTwo}, {kOne}), 0, 2},
        {"xor clip as subject", b::xor_({}, {rect(0, 0, 1, 1), kOne}), 1, 1},
        {"xor empty clip", b::xor_({kTri, kTwo}, {}), 1, 2},
        {"difference empty clip", b::difference({kOne}, {}), 0, 1},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.r.has_value()) << c.name;
        EXPECT_EQ(degenerate(c.r).shape_index, c.index) << c.name;
        EXPECT_EQ(degenerate(c.r).vertex_count, c.count) << c.name;
        EXPECT_EQ(c.r.error().code(), "geo::boolean::degenerate_polygon") << c.name;
    }
}

TEST(IntBoolean, OneEmptySideGivesMergedOtherSide) {
    const Polys two{rect(0, 0, 10, 10), rect(5, 5, 15, 15)};
    for (auto r : {b::difference(two, {}), b::xor_(two, {}), b::xor_({}, two)}) {
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->polygons.size(), 1u);
        EXPECT_EQ(r->polygons[0].signed_area(), 175.0);
    }
}

TEST(IntBoolean, SharedEdgeMergesDisjointStaysApart) {
    auto shared = b::union_({rect(0, 0, 10, 10), rect(10, 0, 20, 10)});
    ASSERT_TRUE(shared.has_value());
    ASSERT_EQ(shared->polygons.size(), 1u);
    EXPECT_EQ(shared->polygons[0].size(), 4u);
    EXPECT_EQ(shared->polygons[0].signed_area(), 200.0);

    auto apart = b::union_({rect(0, 0, 10, 10), rect(20, 0, 30, 10)});
    ASSERT_TRUE(apart.has_value());
    EXPECT_EQ(apart->polygons.size(), 2u);
    expect_well_formed(apart->polygons);
}

TEST(IntBoolean, HoleBecomesKeyholeAndFeedsBack) {
    auto d = b::difference({rect(0, 0, 10, 10)}, {rect(4, 4, 6, 6)});
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->polygons.size(), 1u);
    const Polygon& k = d->polygons[0];
    EXPECT_EQ(k.size(), 10u);
    EXPECT_EQ(k.signed_area(), 96.0);
    EXPECT_EQ(keyhole::find_slit_edges(k.vertices()).pairs.size(), 1u);

    auto again = b::intersection({k}, {rect(0, 0, 10, 10)});
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->polygons.size(), 1u);
    EXPECT_EQ(again->polygons[0].signed_area(), 96.0);
    EXPECT_EQ(keyhole::find_slit_edges(again->polygons[0].vertices()).pairs.size(), 1u);

    auto same = b::xor_({k}, d->polygons);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(same->polygons.empty());
}

// Every polygon is material whichever way its ring runs: a ring reversed (as a mirrored copy
// leaves it, or as another tool drew it) covers the same area, alone or over others, and a
// reversed keyhole ring keeps its hole.
TEST(IntBoolean, EveryRingIsMaterialWhicheverWayItRuns) {
    // A frame (0, 0)-(10, 10) with the hole (4, 4)-(6, 6), as a difference leaves it.
    const Polygon frame = b::difference({rect(0, 0, 10, 10)}, {rect(4, 4, 6, 6)})->polygons.at(0);
    const Polygon square = rect(0, 0, 10, 10), shifted = rect(5, 0, 15, 10), hole = rect(4, 4, 6, 6);
    struct Case {
        const char* name;
        b::IntResult r;
        size_t regions;
        double area;
    };
    Case cases[] = {
        {"union of a ring and the ring reversed", b::union_({square, reversed(square)}), 1, 100.0},
        {"union of a reversed ring alone", b::union_({reversed(square)}), 1, 100.0},
        {"union of overlapping rings run both ways", b::union_({square, reversed(shifted)}), 1, 150.0},
        {"union of a reversed keyhole ring", b::union_({reversed(frame)}), 1, 96.0},
        {"union of a keyhole ring and a reversed square in its hole", b::union_({frame, reversed(hole)}), 1, 100.0},
        {"intersection with a reversed clip", b::intersection({square}, {reversed(shifted)}), 1, 50.0},
        {"difference of a reversed clip", b::difference({square}, {reversed(shifted)}), 1, 50.0},
        {"difference from a reversed subject", b::difference({reversed(square)}, {shifted}), 1, 50.0},
        {"difference of a reversed keyhole ring", b::difference({square}, {reversed(frame)}), 1, 4.0},
        {"xor of reversed rings", b::xor_({reversed(square)}, {reversed(shifted)}), 2, 100.0},
        {"nested rings run the same way", b::union_({square, hole}), 1, 100.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.r.has_value());
        EXPECT_EQ(c.r->polygons.size(), c.regions);
        expect_well_formed(c.r->polygons);
        EXPECT_EQ(total_area(c.r->polygons), c.area);
    }
    // The reversed keyhole ring comes back with its hole.
    const Polys again = b::union_({reversed(frame)})->polygons;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].has_holes());

    auto flat = b::union_({Polygon(Ring{{0, 0}, {5, 5}, {10, 10}})});
    ASSERT_TRUE(flat.has_value());
    EXPECT_TRUE(flat->polygons.empty());
}

// Regions that meet only at a point are separate polygons; a region whose outline touches itself
// at a point stays one ring (the engine's strictly-simple pass is off).
TEST(IntBoolean, PointTouchingRegions) {
    auto corner = b::union_({rect(0, 0, 10, 10), rect(10, 10, 20, 20)});
    ASSERT_TRUE(corner.has_value());
    ASSERT_EQ(corner->polygons.size(), 2u);
    expect_well_formed(corner->polygons);
    EXPECT_EQ(total_area(corner->polygons), 200.0);

    // A diamond hole touching the bottom edge at (5, 0).
    auto pinch = b::difference({rect(0, 0, 10, 10)}, {Polygon(Ring{{5, 0}, {7, 2}, {5, 4}, {3, 2}})});
    ASSERT_TRUE(pinch.has_value());
    ASSERT_EQ(pinch->polygons.size(), 1u);
    EXPECT_EQ(pinch->polygons[0].signed_area(), 92.0);
    expect_well_formed(pinch->polygons);

    // Rectilinear: two holes meeting at a corner, and a pocket whose rim touches the outline at
    // the corner where two arms meet; each region stays one polygon with its holes keyholed.
    auto two_holes = b::difference({rect(0, 0, 10, 10)}, {rect(2, 2, 5, 5), rect(5, 5, 8, 8)});
    ASSERT_TRUE(two_holes.has_value());
    ASSERT_EQ(two_holes->polygons.size(), 1u);
    EXPECT_EQ(two_holes->polygons[0].signed_area(), 82.0);
    EXPECT_TRUE(keyhole::find_slit_edges(two_holes->polygons[0].vertices()).pairs.size() >= 1u);
    expect_well_formed(two_holes->polygons);
    auto pocket = b::union_({rect(0, 0, 5, 5), rect(5, 5, 10, 10), rect(0, 5, 1, 10), rect(0, 10, 10, 11)});
    ASSERT_TRUE(pocket.has_value());
    ASSERT_EQ(pocket->polygons.size(), 1u);
    EXPECT_EQ(pocket->polygons[0].signed_area(), 65.0);
    expect_well_formed(pocket->polygons);
}

TEST(IntBoolean, IslandInsideHoleIsItsOwnRegion) {
    auto r = b::xor_({rect(0, 0, 30, 30), rect(10, 10, 20, 20)}, {rect(5, 5, 25, 25)});
    // The nested subject square adds nothing under non-zero: a frame with one hole remains.
    ASSERT_TRUE(r.has_value());
    expect_well_formed(r->polygons);
    EXPECT_EQ(total_area(r->polygons), 900.0 - 400.0);

    auto island = b::union_({b::difference({rect(0, 0, 30, 30)}, {rect(5, 5, 25, 25)})->polygons[0],
                             rect(10, 10, 20, 20)});
    ASSERT_TRUE(island.has_value());
    ASSERT_EQ(island->polygons.size(), 2u);
    expect_well_formed(island->polygons);
    EXPECT_EQ(total_area(island->polygons), 500.0 + 100.0);
}

TEST(IntBoolean, ShapeVersions) {
    const Shape r(Rectangle({0, 0}, {10, 4}));
    const Shape p(Path({{10, 2}, {20, 2}}, 4, EndStyle::Square));
    auto u = b::union_shapes({r, p});
    ASSERT_TRUE(u.has_value());
    ASSERT_EQ(u->size(), 1u);
    EXPECT_EQ((*u)[0].signed_area(), 40.0 + 4.0 * 14.0 - 4.0 * 2.0);

    const Shape round(Path({{0, 0}, {10, 0}}, 4, EndStyle::Round));
    auto bad = b::union_shapes({r, round});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code(), "geo::path::round_endstyle_unsupported");
    auto bad_clip = b::difference_shapes({r}, {round});
    ASSERT_FALSE(bad_clip.has_value());
    EXPECT_EQ(bad_clip.error().code(), "geo::path::round_endstyle_unsupported");

    const Shape two(Polygon(Ring{{0, 0}, {1, 1}}));
    auto deg = b::intersection_shapes({r, two}, {r});
    ASSERT_FALSE(deg.has_value());
    EXPECT_EQ(deg.error().code(), "geo::boolean::degenerate_polygon");
    EXPECT_TRUE(b::intersection_shapes({}, {two})->empty());
    EXPECT_EQ(b::xor_shapes({r}, {})->size(), 1u);
}

// ---- property test against a raster oracle -----------------------------------------------------

namespace {

// Winding numbers of a set of rectilinear rings at every cell centre (x + 0.5, y + 0.5) of the
// window [0, n)², exact: each upward vertical edge at X adds 1 to the cells left of it in its rows,
// each downward one subtracts 1.
std::vector<int> winding_grid(const Polys& set, int n) {
    std::vector<int> d(size_t(n) * size_t(n + 1), 0);
    for (const Polygon& p : set) {
        const Ring r = material(p);
        for (size_t i = 0; i < r.size(); ++i) {
            const Vertex& a = r[i];
            const Vertex& c = r[(i + 1) % r.size()];
            if (a.x != c.x) continue;
            const int sign = c.y > a.y ? 1 : -1;
            for (int y = std::min(a.y, c.y); y < std::max(a.y, c.y); ++y) d[size_t(y) * (n + 1) + size_t(a.x)] += sign;
        }
    }
    std::vector<int> w(size_t(n) * size_t(n), 0);
    for (int y = 0; y < n; ++y) {
        int acc = 0;
        for (int x = n - 1; x >= 0; --x) {
            acc += d[size_t(y) * (n + 1) + size_t(x + 1)];
            w[size_t(y) * n + size_t(x)] = acc;
        }
    }
    return w;
}

// Random rectilinear rings (rectangles and L shapes, either orientation) on a grid, so every
// crossing lies on the grid and cell-centre sampling is exact.
Polys random_set(std::mt19937& rng, int n, int span, int size) {
    std::uniform_int_distribution<int> pos(0, span - 1), ext(1, size), coin(0, 3);
    Polys out;
    for (int i = 0; i < n; ++i) {
        const int x = pos(rng), y = pos(rng), w = ext(rng), h = ext(rng);
        Ring r;
        if (coin(rng) == 0 && w > 1 && h > 1) {
            r = {{x, y}, {x + w, y}, {x + w, y + h / 2}, {x + w / 2, y + h / 2}, {x + w / 2, y + h}, {x, y + h}};
        } else {
            r = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
        }
        if (coin(rng) == 1) std::reverse(r.begin(), r.end());
        out.emplace_back(r);
    }
    return out;
}

}  // namespace

TEST(IntBooleanProperty, AreasAgreeWithRasterOracle) {
    std::mt19937 rng(12345);
    struct Size {
        int n, span, size;
    };
    // Small sets go through one engine call; the large sparse ones are split into clusters.
    const Size sizes[] = {{3, 12, 8}, {6, 16, 10}, {40, 40, 12}, {150, 200, 15}, {300, 400, 12}};
    for (const Size& sz : sizes) {
        for (int trial = 0; trial < 15; ++trial) {
            const Polys s = random_set(rng, sz.n, sz.span, sz.size);
            const Polys c = random_set(rng, sz.n, sz.span, sz.size);
            const int lim = sz.span + sz.size + 1;
            Polys both = s;
            both.insert(both.end(), c.begin(), c.end());
            const auto ws = winding_grid(s, lim), wc = winding_grid(c, lim), wb = winding_grid(both, lim);
            long expect[4] = {0, 0, 0, 0};
            for (size_t q = 0; q < ws.size(); ++q) {
                const bool in_s = ws[q] != 0, in_c = wc[q] != 0;
                expect[0] += wb[q] != 0;
                expect[1] += in_s && in_c;
                expect[2] += in_s && !in_c;
                expect[3] += in_s != in_c;
            }
            const b::IntResult results[4] = {b::union_(both), b::intersection(s, c), b::difference(s, c),
                                              b::xor_(s, c)};
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "op " << k << " n " << sz.n << " trial " << trial);
                ASSERT_TRUE(results[k].has_value());
                const Polys& got = results[k]->polygons;
                expect_well_formed(got);
                EXPECT_EQ(total_area(got), double(expect[k])) << "op " << k << " n " << sz.n << " trial " << trial;
                // A result fed back unchanged describes the same region: its self-union has the
                // same area, and so has its intersection with that self-union.
                if (!got.empty()) {
                    auto back = b::union_(got);
                    ASSERT_TRUE(back.has_value());
                    SCOPED_TRACE("fed back");
                    expect_well_formed(back->polygons);
                    EXPECT_EQ(total_area(back->polygons), double(expect[k]));
                    auto meet = b::intersection(got, back->polygons);
                    ASSERT_TRUE(meet.has_value());
                    EXPECT_EQ(total_area(meet->polygons), double(expect[k]));
                }
            }
        }
    }
}

// Clustering must not change the region: every region of a large union is reproduced, area for
// area, by intersecting it with the input again.
TEST(IntBooleanProperty, ClusteredRegionsMatchOneEngineCall) {
    std::mt19937 rng(99);
    const Polys s = random_set(rng, 400, 2000, 40);
    auto all = b::union_(s);
    ASSERT_TRUE(all.has_value());
    // Solve each polygon's neighbourhood with fewer contours than the cluster threshold: compare
    // areas region by region through intersections with each result polygon.
    for (const Polygon& p : all->polygons) {
        auto again = b::intersection({p}, s);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(total_area(again->polygons), p.signed_area());
        auto outside = b::difference({p}, s);
        ASSERT_TRUE(outside.has_value());
        EXPECT_TRUE(outside->polygons.empty());
    }
    auto direct = b::union_(all->polygons);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(total_area(direct->polygons), total_area(all->polygons));
}

// General (non-rectilinear) input split into clusters gives exactly the polygons of solving each
// far-apart group alone with one engine call.
TEST(IntBooleanProperty, ClustersOfGeneralPolygonsMatchGroupsSolvedAlone) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> off(0, 40);
    Polys all, clip;
    std::vector<Polys> groups, clip_groups;
    for (int g = 0; g < 12; ++g) {
        const int gx = (g % 4) * 1000, gy = (g / 4) * 1000;
        Polys grp, cgrp;
        for (int k = 0; k < 8; ++k) {
            grp.emplace_back(Ring{{gx + off(rng), gy + off(rng)}, {gx + 40 + off(rng), gy + off(rng)}, {gx + off(rng), gy + 40 + off(rng)}});
            cgrp.emplace_back(Ring{{gx + off(rng), gy + off(rng)}, {gx + 50 + off(rng), gy + 10 + off(rng)}, {gx + 20, gy + 60}});
        }
        all.insert(all.end(), grp.begin(), grp.end());
        clip.insert(clip.end(), cgrp.begin(), cgrp.end());
        groups.push_back(grp);
        clip_groups.push_back(cgrp);
    }
    using Op = b::IntResult (*)(const Polys&, const Polys&);
    const Op ops[] = {&b::intersection, &b::difference, &b::xor_};
    auto contains = [](const Polys& hay, const Polygon& p) { return std::find(hay.begin(), hay.end(), p) != hay.end(); };
    for (Op op : ops) {
        auto whole = op(all, clip);
        ASSERT_TRUE(whole.has_value());
        size_t count = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            auto part = op(groups[g], clip_groups[g]);
            ASSERT_TRUE(part.has_value());
            count += part->polygons.size();
            for (const Polygon& p : part->polygons) EXPECT_TRUE(contains(whole->polygons, p));
        }
        EXPECT_EQ(whole->polygons.size(), count);
    }
    auto u = b::union_(all);
    ASSERT_TRUE(u.has_value());
    size_t count = 0;
    for (const Polys& grp : groups) {
        auto part = b::union_(grp);
        count += part->polygons.size();
        for (const Polygon& p : part->polygons) EXPECT_TRUE(contains(u->polygons, p));
    }
    EXPECT_EQ(u->polygons.size(), count);
}

// ---- property test over general (non-rectilinear) polygons ----------------------------------------

namespace {

struct Edge {
    double x0, y0, x1, y1;
    int delta;  // crossing it upward changes its set's winding by this
    int set;
};

void add_edges(const Polys& ps, int set, std::vector<Edge>& out) {
    for (const Polygon& p : ps) {
        const Ring r = material(p);
        for (size_t i = 0; i < r.size(); ++i) {
            const Vertex& a = r[i];
            const Vertex& c = r[(i + 1) % r.size()];
            if (a.x == c.x) continue;
            const bool fwd = a.x < c.x;
            out.push_back({double(fwd ? a.x : c.x), double(fwd ? a.y : c.y), double(fwd ? c.x : a.x),
                           double(fwd ? c.y : a.y), fwd ? 1 : -1, set});
        }
    }
}

double y_at(const Edge& e, double x) { return e.y0 + (x - e.x0) * (e.y1 - e.y0) / (e.x1 - e.x0); }

bool inside_by_rule(int op, int ws, int wc) {
    switch (op) {
        case 0: return ws != 0 || wc != 0;
        case 1: return ws != 0 && wc != 0;
        case 2: return ws != 0 && wc == 0;
        default: return (ws != 0) != (wc != 0);
    }
}

// The area where the rule holds, by vertical slabs: between consecutive event abscissae (vertices
// and edge crossings) no two edges cross, so each slab is a stack of trapezoids whose windings are
// counted bottom-up. Independent of both engines.
double slab_area(const Polys& s, const Polys& c, int op) {
    std::vector<Edge> es;
    add_edges(s, 0, es);
    add_edges(c, 1, es);
    std::vector<double> xs;
    for (const Edge& e : es) {
        xs.push_back(e.x0);
        xs.push_back(e.x1);
    }
    for (size_t i = 0; i < es.size(); ++i)
        for (size_t j = i + 1; j < es.size(); ++j) {
            const Edge &a = es[i], &b = es[j];
            const double lo = std::max(a.x0, b.x0), hi = std::min(a.x1, b.x1);
            if (lo >= hi) continue;
            const double d0 = y_at(a, lo) - y_at(b, lo), d1 = y_at(a, hi) - y_at(b, hi);
            if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) xs.push_back(lo + (hi - lo) * d0 / (d0 - d1));
        }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    double area = 0;
    std::vector<const Edge*> live;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        const double xa = xs[k], xb = xs[k + 1], xm = 0.5 * (xa + xb);
        live.clear();
        for (const Edge& e : es)
            if (e.x0 <= xa && e.x1 >= xb) live.push_back(&e);
        std::sort(live.begin(), live.end(), [&](const Edge* a, const Edge* b) { return y_at(*a, xm) < y_at(*b, xm); });
        int w[2] = {0, 0};
        for (size_t q = 0; q + 1 < live.size(); ++q) {
            w[live[q]->set] += live[q]->delta;
            if (!inside_by_rule(op, w[0], w[1])) continue;
            area += (xb - xa) *
                    ((y_at(*live[q + 1], xa) - y_at(*live[q], xa)) + (y_at(*live[q + 1], xb) - y_at(*live[q], xb))) / 2;
        }
    }
    return area;
}

int winding_at(const Polys& ps, double px, double py) {
    int w = 0;
    for (const Polygon& p : ps) {
        const Ring r = material(p);
        for (size_t i = 0; i < r.size(); ++i) {
            const Vertex& a = r[i];
            const Vertex& c = r[(i + 1) % r.size()];
            if ((a.y <= py) == (c.y <= py)) continue;
            const double x = a.x + (py - a.y) * (double(c.x) - a.x) / (double(c.y) - a.y);
            if (x > px) w += c.y > a.y ? 1 : -1;
        }
    }
    return w;
}

double distance_to_edges(const Polys& ps, double px, double py) {
    double best = 1e300;
    for (const Polygon& p : ps) {
        const Ring& r = p.vertices();
        for (size_t i = 0; i < r.size(); ++i) {
            const Vertex& a = r[i];
            const Vertex& c = r[(i + 1) % r.size()];
            const double dx = double(c.x) - a.x, dy = double(c.y) - a.y, len = dx * dx + dy * dy;
            const double t = len > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(a.x + t * dx - px, a.y + t * dy - py));
        }
    }
    return best;
}

double perimeter(const Polys& ps) {
    double l = 0;
    for (const Polygon& p : ps) {
        const Ring& r = p.vertices();
        for (size_t i = 0; i < r.size(); ++i)
            l += std::hypot(double(r[(i + 1) % r.size()].x) - r[i].x, double(r[(i + 1) % r.size()].y) - r[i].y);
    }
    return l;
}

}  // namespace

// Random triangles and quadrilaterals (convex, concave or self-crossing, either orientation),
// sometimes sharing an edge run the other way: the general engine places crossings on the integer
// grid, so areas agree with the slab oracle to within a unit along the outline, and points clear of
// every edge are classified exactly. Results fed back (keyhole slits included) give the same region.
TEST(IntBooleanProperty, GeneralPolygonsAgreeWithSlabOracle) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> coord(0, 1000), count(1, 4), kind(0, 3);
    for (int trial = 0; trial < 150; ++trial) {
        const int64_t scale = trial % 2 ? 1 : 2000000;  // small, and spread over most of the 32-bit range
        const int64_t base = trial % 2 ? 0 : -1000000000;
        auto pt = [&] { return Vertex{int32_t(base + coord(rng) * scale), int32_t(base + coord(rng) * scale)}; };
        auto ring = [&] {
            Ring r{pt(), pt(), pt()};
            if (kind(rng) == 0) r.push_back(pt());
            return Polygon(r);
        };
        Polys s, c;
        for (int k = count(rng); k > 0; --k) s.push_back(ring());
        for (int k = count(rng); k > 0; --k) c.push_back(ring());
        if (kind(rng) < 2) {
            const Ring& r = s[0].vertices();
            c.emplace_back(Ring{r[1], r[0], pt()});  // the edge r0 -> r1 run backwards
        }
        Polys both = s;
        both.insert(both.end(), c.begin(), c.end());
        const b::IntResult results[4] = {b::union_(both), b::intersection(s, c), b::difference(s, c), b::xor_(s, c)};
        for (int op = 0; op < 4; ++op) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " op " << op);
            ASSERT_TRUE(results[op].has_value()) << results[op].error().message();
            const Polys& got = results[op]->polygons;
            expect_well_formed(got);
            const double want = op == 0 ? slab_area(both, {}, 0) : slab_area(s, c, op);
            // Snapped to the grid, the outline moves by at most half a unit in x and y, so the
            // area moves by at most the outline length; a sliver thinner than that can vanish
            // with its own outline, whose length is bounded by the operands' edges.
            const double tol = perimeter(got) + perimeter(both) + 1.0;
            EXPECT_NEAR(total_area(got), want, tol);

            auto back = b::union_(got);
            ASSERT_TRUE(back.has_value());
            expect_well_formed(back->polygons);
            EXPECT_NEAR(total_area(back->polygons), total_area(got), perimeter(got) + 1.0);

            const double lo = double(base), hi = lo + 1000.0 * double(scale);
            std::uniform_real_distribution<double> u(lo, hi);
            for (int k = 0; k < 200; ++k) {
                const double px = u(rng), py = u(rng);
                if (distance_to_edges(both, px, py) < 2 || distance_to_edges(got, px, py) < 2 ||
                    distance_to_edges(back->polygons, px, py) < 2)
                    continue;
                const bool expect = op == 0 ? winding_at(both, px, py) != 0
                                            : inside_by_rule(op, winding_at(s, px, py), winding_at(c, px, py));
                const int w = winding_at(got, px, py);
                ASSERT_TRUE(w == 0 || w == 1) << px << ", " << py;
                ASSERT_EQ(w == 1, expect) << px << ", " << py;
                ASSERT_EQ(winding_at(back->polygons, px, py) != 0, expect) << "fed back " << px << ", " << py;
            }
        }
    }
}

// Crossing points rounded to the grid leave one hole of this intersection a third of a unit outside
// its outer ring, where the bridging ray meets nothing; the region is still returned, not a keyhole
// error.
TEST(IntBoolean, HoleRoundedPastItsOuterRingIsStillJoined) {
    const Polys s{Polygon(Ring{{117, 101}, {625, 846}, {937, 659}}), Polygon(Ring{{975, 26}, {297, 690}, {133, 925}}),
                  Polygon(Ring{{756, 807}, {327, 550}, {128, 901}}), Polygon(Ring{{239, 762}, {995, 558}, {550, 860}}),
                  Polygon(Ring{{301, 830}, {289, 735}, {902, 665}}), Polygon(Ring{{877, 866}, {950, 972}, {444, 802}})};
    const Polys c{Polygon(Ring{{729, 107}, {682, 75}, {346, 55}}), Polygon(Ring{{541, 529}, {94, 777}, {327, 638}}),
                  Polygon(Ring{{625, 846}, {117, 101}, {143, 760}})};
    auto r = b::intersection(s, c);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    expect_well_formed(r->polygons);
    EXPECT_NEAR(total_area(r->polygons), slab_area(s, c, 1), perimeter(r->polygons) + 1.0);
}

// Coarse-lattice inputs where the engine splits an output ring at a shared point, takes the part
// whose vertices all lie on the other to be inside it and reverses it: the filled set stays right
// but a ring comes out clockwise outside its parent. Every region must still wind exactly once.
TEST(IntBoolean, RingSplitOffOnCoincidentEdgesKeepsItsOrientation) {
    struct Case {
        const char* name;
        int op;  // 0 union of s and c together, 1 intersection, 2 difference, 3 xor
        Polys s, c;
    };
    const Case cases[] = {
        {"union of three triangles", 0,
         {Polygon(Ring{{250, 750}, {0, 0}, {0, 1000}}), Polygon(Ring{{0, 1000}, {250, 1000}, {1000, 750}}),
          Polygon(Ring{{0, 0}, {500, 1000}, {0, 750}})},
         {}},
        {"union of four triangles", 0,
         {Polygon(Ring{{1000, 200}, {600, 600}, {0, 400}}), Polygon(Ring{{0, 1000}, {1000, 200}, {1000, 600}}),
          Polygon(Ring{{0, 0}, {800, 800}, {400, 200}}), Polygon(Ring{{600, 600}, {1000, 200}, {400, 600}})},
         {}},
        {"xor, split part partly outside", 3,
         {Polygon(Ring{{666, 1000}, {333, 666}, {0, 1000}}), Polygon(Ring{{333, 0}, {1000, 333}, {333, 1000}})},
         {Polygon(Ring{{0, 1000}, {333, 1000}, {666, 333}})}},
        {"xor with a shared vertex column", 3,
         {Polygon(Ring{{0, 0}, {0, 666}, {666, 333}}), Polygon(Ring{{333, 666}, {0, 1000}, {333, 1000}}),
          Polygon(Ring{{0, 0}, {666, 666}, {0, 1000}})},
         {Polygon(Ring{{0, 666}, {0, 0}, {333, 1000}})}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Polys both = k.s;
        both.insert(both.end(), k.c.begin(), k.c.end());
        const b::IntResult r = k.op == 0   ? b::union_(both)
                               : k.op == 1 ? b::intersection(k.s, k.c)
                               : k.op == 2 ? b::difference(k.s, k.c)
                                           : b::xor_(k.s, k.c);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        const Polys& got = r->polygons;
        expect_well_formed(got);
        const double want = k.op == 0 ? slab_area(both, {}, 0) : slab_area(k.s, k.c, k.op);
        EXPECT_NEAR(total_area(got), want, perimeter(got) + 1.0);
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j) {
                const double px = 5 + 10 * i + 0.37, py = 5 + 10 * j + 0.61;
                if (distance_to_edges(both, px, py) < 2 || distance_to_edges(got, px, py) < 2) continue;
                const bool expect = k.op == 0 ? winding_at(both, px, py) != 0
                                              : inside_by_rule(k.op, winding_at(k.s, px, py), winding_at(k.c, px, py));
                ASSERT_EQ(winding_at(got, px, py), expect ? 1 : 0) << px << ", " << py;
            }
    }
}

// Inputs whose every vertex and crossing lies on the grid have nothing to round: the result is the
// exact answer, and a valid polygon's own union is that polygon. A 45 degree edge grazing the
// pixel of a nearby vertex must not be bent through it.
TEST(IntBoolean, ArrangementExactOnTheGridComesBackUnchanged) {
    struct Case {
        const char* name;
        int op;  // 0 union of s and c together, 1 intersection, 2 difference, 3 xor
        Polys s, c;
        Polys want;  // the exact result ring by ring where it is known, else only its area is checked
    };
    const Polygon quad(Ring{{0, 2}, {2, 0}, {2, 3}, {1, 2}});
    const Polygon saw(Ring{{0, 0}, {4, 0}, {4, 4}, {3, 3}, {2, 4}, {1, 3}, {0, 4}});
    const Polygon chamfered(Ring{{0, 0}, {6, 0}, {6, 2}, {3, 5}, {0, 5}, {0, 3}, {1, 2}, {0, 1}});
    const Polygon diamond(Ring{{2, -1}, {5, 2}, {2, 5}, {-1, 2}});
    const Polygon strip(Ring{{0, 0}, {1, 0}, {11, 10}, {10, 10}});
    const Polygon sliver(Ring{{2147483646, -2147483647 - 1}, {2147483645, 2147483647}, {2147483645, 2147483645}});
    const Case cases[] = {
        {"45 degree quadrilateral", 0, {quad}, {}, {quad}},
        {"saw teeth at 45 degrees", 0, {saw}, {}, {saw}},
        {"rectilinear ring with 45 degree chamfer and notch", 0, {chamfered}, {}, {chamfered}},
        {"diamonds touching at a grid point", 0,
         {Polygon(Ring{{1, 0}, {2, 1}, {1, 2}, {0, 1}}), Polygon(Ring{{3, 0}, {4, 1}, {3, 2}, {2, 1}})},
         {},
         {Polygon(Ring{{1, 0}, {2, 1}, {1, 2}, {0, 1}}), Polygon(Ring{{3, 0}, {4, 1}, {3, 2}, {2, 1}})}},
        {"square cut by a diamond", 1, {rect(0, 0, 4, 4)}, {diamond},
         {Polygon(Ring{{1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 4}, {1, 4}, {0, 3}, {0, 1}})}},
        {"square xor diamond", 3, {rect(0, 0, 4, 4)}, {diamond}, {}},
        {"45 degree strip minus a bar", 2, {strip}, {rect(4, 0, 6, 20)},
         {Polygon(Ring{{0, 0}, {1, 0}, {4, 3}, {4, 4}}), Polygon(Ring{{6, 5}, {11, 10}, {10, 10}, {6, 6}})}},
        // Area one across the whole coordinate range: no crossing, so it is kept as it is.
        {"one-unit sliver spanning the coordinate range", 0, {sliver, rect(0, 0, 1, 1)}, {}, {sliver, rect(0, 0, 1, 1)}},
        {"quadrilateral beside a square it touches", 0, {quad}, {rect(2, 0, 3, 3)},
         {Polygon(Ring{{0, 2}, {2, 0}, {3, 0}, {3, 3}, {2, 3}, {1, 2}})}},
    };
    // A ring as a vertex list starting at its least vertex, so that equal rings compare equal.
    auto canonical = [](const Polygon& p) {
        Ring r = p.vertices();
        auto least = std::min_element(r.begin(), r.end(),
                                      [](const Vertex& a, const Vertex& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        std::rotate(r.begin(), least, r.end());
        return r;
    };
    auto canonical_set = [&](const Polys& ps) {
        std::vector<Ring> out;
        for (const Polygon& p : ps) out.push_back(canonical(p));
        std::sort(out.begin(), out.end(), [](const Ring& a, const Ring& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Vertex& u, const Vertex& v) {
                return u.x != v.x ? u.x < v.x : u.y < v.y;
            });
        });
        return out;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Polys both = k.s;
        both.insert(both.end(), k.c.begin(), k.c.end());
        const b::IntResult r = k.op == 0   ? b::union_(both)
                               : k.op == 1 ? b::intersection(k.s, k.c)
                               : k.op == 2 ? b::difference(k.s, k.c)
                                           : b::xor_(k.s, k.c);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        expect_well_formed(r->polygons);
        const double want = !k.want.empty() ? total_area(k.want)
                            : k.op == 0      ? slab_area(both, {}, 0)
                                             : slab_area(k.s, k.c, k.op);
        EXPECT_DOUBLE_EQ(total_area(r->polygons), want);
        if (!k.want.empty()) {
            EXPECT_EQ(canonical_set(r->polygons), canonical_set(k.want));
        }
    }
}
