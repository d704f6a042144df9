// Integer and float booleans against an exact oracle on seeded random families: rectilinear
// layouts, lattice blocks of squares and right triangles, 45-degree shapes, general lattice
// polygons, full 32-bit coordinates and results fed back as operands.
//
// Checks per operation: every ring has positive area and is simple apart from keyhole slits and
// point contacts, rings of different results neither cross nor share an edge, and every sampled
// point more than 0.75 units away from every input edge has result winding 1 exactly where the
// exact non-zero winding of the operands puts it inside (0 elsewhere). The integer operations
// take every polygon as material, so their operands wind with each ring turned counter-clockwise;
// the float ones keep the direction of each ring.
//
// The operation count per family is ZOR_STRESS_OPS (default a few thousand; a tenth of it for
// the crowded family of 20 to 80 shapes per operand); `make stress` runs a million.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/ring.hpp"

using namespace zor_core::geo;
namespace b = zor_core::geo::boolean;
namespace bf = zor_core::geo::boolean_f64;
using Ring = std::vector<Vertex>;
using Polys = std::vector<Polygon>;
using i128 = __int128;

namespace {

enum class OpKind { Union, Intersection, Difference, Xor };
constexpr std::array<OpKind, 4> kOps{OpKind::Union, OpKind::Intersection, OpKind::Difference, OpKind::Xor};

const char* op_name(OpKind k) {
    switch (k) {
        case OpKind::Union: return "union";
        case OpKind::Intersection: return "intersection";
        case OpKind::Difference: return "difference";
        case OpKind::Xor: return "xor";
    }
    return "?";
}

bool exact_inside(OpKind k, int ws, int wc) {
    switch (k) {
        case OpKind::Union: return ws + wc != 0;  // one list, one winding
        case OpKind::Intersection: return ws != 0 && wc != 0;
        case OpKind::Difference: return ws != 0 && wc == 0;
        case OpKind::Xor: return (ws != 0) != (wc != 0);
    }
    return false;
}

// Winding of rings around a point given in quarter units (q = 4 * point); the point must not lie
// on any edge.
int winding_q(const std::vector<const Ring*>& rings, int64_t qx, int64_t qy) {
    int w = 0;
    for (const Ring* r : rings) {
        const size_t n = r->size();
        for (size_t i = 0; i < n; ++i) {
            const int64_t ax = 4 * int64_t((*r)[i].x), ay = 4 * int64_t((*r)[i].y);
            const int64_t bx = 4 * int64_t((*r)[(i + 1) % n].x), by = 4 * int64_t((*r)[(i + 1) % n].y);
            if ((ay <= qy) == (by <= qy)) continue;
            const i128 c = i128(bx - ax) * (qy - ay) - i128(by - ay) * (qx - ax);
            if (by > ay && c > 0) ++w;
            if (by <= ay && c < 0) --w;
        }
    }
    return w;
}

// Each ring turned counter-clockwise, as the integer operations read it.
Polys as_material(const Polys& ps) {
    Polys out;
    for (const Polygon& p : ps) {
        Ring r = p.vertices();
        orient_as_material(r);
        out.emplace_back(std::move(r));
    }
    return out;
}

std::vector<const Ring*> rings_of(const Polys& ps) {
    std::vector<const Ring*> out;
    for (const Polygon& p : ps) out.push_back(&p.vertices());
    return out;
}

// Distance from a point to a segment, in doubles; callers keep a margin far above its error.
double seg_distance(double px, double py, const Vertex& a, const Vertex& c) {
    const double dx = double(c.x) - a.x, dy = double(c.y) - a.y, len = dx * dx + dy * dy;
    const double t = len > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * dx - px, a.y + t * dy - py);
}

bool clear_of_edges(const std::vector<const Ring*>& rings, double px, double py, double margin) {
    for (const Ring* r : rings)
        for (size_t i = 0; i < r->size(); ++i)
            if (seg_distance(px, py, (*r)[i], (*r)[(i + 1) % r->size()]) <= margin) return false;
    return true;
}

int orient(const Vertex& a, const Vertex& b, const Vertex& c) {
    const i128 v = i128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
    return (v > 0) - (v < 0);
}

// What is wrong between two edges of the output: a crossing inside both, or a stretch of positive
// length they share (allowed only as the two halves of a keyhole slit of one ring).
std::string edge_conflict(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d, bool slit_ok) {
    const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0) return "edges cross";
    if (o1 == 0 && o2 == 0) {
        // Collinear: the overlap of the two ranges along the line.
        const bool horiz = a.x != b.x;
        auto key = [&](const Vertex& v) { return horiz ? int64_t(v.x) : int64_t(v.y); };
        const int64_t lo = std::max(std::min(key(a), key(b)), std::min(key(c), key(d)));
        const int64_t hi = std::min(std::max(key(a), key(b)), std::max(key(c), key(d)));
        if (lo < hi) {
            if (slit_ok && a == d && b == c) return "";
            return "edges overlap";
        }
    }
    return "";
}

// Every ring: at least 3 vertices, positive area, no crossing and no shared stretch apart from
// slits; rings of different polygons: neither.
std::string check_rings(const Polys& ps) {
    struct E {
        Vertex a, b;
        size_t poly;
        int64_t x0, x1;
    };
    std::vector<E> es;
    for (size_t k = 0; k < ps.size(); ++k) {
        const Ring& r = ps[k].vertices();
        if (r.size() < 3) return "ring with fewer than 3 vertices";
        if (!(ps[k].signed_area() > 0)) return "ring without positive area";
        for (size_t i = 0; i < r.size(); ++i) {
            const Vertex& a = r[i];
            const Vertex& c = r[(i + 1) % r.size()];
            if (a == c) return "repeated vertex";
            es.push_back({a, c, k, std::min<int64_t>(a.x, c.x), std::max<int64_t>(a.x, c.x)});
        }
    }
    std::sort(es.begin(), es.end(), [](const E& p, const E& q) { return p.x0 < q.x0; });
    for (size_t i = 0; i < es.size(); ++i)
        for (size_t j = i + 1; j < es.size() && es[j].x0 <= es[i].x1; ++j) {
            std::string w = edge_conflict(es[i].a, es[i].b, es[j].a, es[j].b, es[i].poly == es[j].poly);
            if (!w.empty()) return w;
        }
    return "";
}

std::string describe(const Polys& s, const Polys& c) {
    std::ostringstream o;
    auto list = [&](const Polys& ps) {
        o << "[";
        for (const Polygon& p : ps) {
            o << "[";
            for (const Vertex& v : p.vertices()) o << "(" << v.x << ", " << v.y << "), ";
            o << "], ";
        }
        o << "]";
    };
    o << "subject ";
    list(s);
    o << " clip ";
    list(c);
    return o.str();
}

// ---- generators --------------------------------------------------------------------------------

using Rng = std::mt19937_64;

int64_t uni(Rng& rng, int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

Polygon maybe_reversed(Rng& rng, Ring r) {
    if (uni(rng, 0, 3) == 0) std::reverse(r.begin(), r.end());
    return Polygon(std::move(r));
}

Polygon rectilinear_shape(Rng& rng) {
    const int32_t x = int32_t(uni(rng, 0, 90)), y = int32_t(uni(rng, 0, 90));
    const int32_t w = int32_t(uni(rng, 1, 40)), h = int32_t(uni(rng, 1, 40));
    if (uni(rng, 0, 2) > 0) return maybe_reversed(rng, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
    const int32_t u = int32_t(uni(rng, 1, 40)), v = int32_t(uni(rng, 1, 40));
    return maybe_reversed(rng, {{x, y}, {x + w + u, y}, {x + w + u, y + h}, {x + w, y + h}, {x + w, y + h + v}, {x, y + h + v}});
}

// Squares and right triangles of one lattice step, as legalization leaves them.
Polygon lattice_block(Rng& rng, int32_t step) {
    const int32_t x = int32_t(uni(rng, 0, 12)) * step, y = int32_t(uni(rng, 0, 12)) * step;
    const int32_t s = step * int32_t(uni(rng, 1, 3));
    const Vertex p0{x, y}, p1{x + s, y}, p2{x + s, y + s}, p3{x, y + s};
    switch (uni(rng, 0, 4)) {
        case 0: return maybe_reversed(rng, {p0, p1, p3});
        case 1: return maybe_reversed(rng, {p0, p1, p2});
        case 2: return maybe_reversed(rng, {p1, p2, p3});
        case 3: return maybe_reversed(rng, {p0, p2, p3});
        default: return maybe_reversed(rng, {p0, p1, p2, p3});
    }
}

// Rectangles with chamfered corners and diamonds.
Polygon shape_45(Rng& rng) {
    const int32_t x = int32_t(uni(rng, 0, 80)), y = int32_t(uni(rng, 0, 80));
    if (uni(rng, 0, 2) == 0) {
        const int32_t r = int32_t(uni(rng, 1, 20));
        return maybe_reversed(rng, {{x + r, y}, {x + 2 * r, y + r}, {x + r, y + 2 * r}, {x, y + r}});
    }
    const int32_t w = int32_t(uni(rng, 2, 40)), h = int32_t(uni(rng, 2, 40));
    const int32_t c = int32_t(uni(rng, 0, std::min(w, h) / 2));
    Ring r{{x + c, y}, {x + w - c, y}, {x + w, y + c}, {x + w, y + h - c}, {x + w - c, y + h}, {x + c, y + h}, {x, y + h - c}, {x, y + c}};
    r.erase(std::unique(r.begin(), r.end()), r.end());
    if (r.front() == r.back()) r.pop_back();
    return maybe_reversed(rng, std::move(r));
}

// Triangles and quadrilaterals (any orientation, possibly self-crossing) on a 10-unit lattice.
Polygon lattice_polygon(Rng& rng) {
    auto pt = [&] { return Vertex{int32_t(uni(rng, 0, 10) * 10), int32_t(uni(rng, 0, 10) * 10)}; };
    Ring r{pt(), pt(), pt()};
    if (uni(rng, 0, 1)) r.push_back(pt());
    return Polygon(std::move(r));
}

Polygon full_range_polygon(Rng& rng) {
    auto coord = [&]() -> int32_t {
        switch (uni(rng, 0, 5)) {
            case 0: return INT32_MIN + int32_t(uni(rng, 0, 3));
            case 1: return INT32_MAX - int32_t(uni(rng, 0, 3));
            default: return int32_t(uni(rng, INT32_MIN, INT32_MAX));
        }
    };
    Ring r{{coord(), coord()}, {coord(), coord()}, {coord(), coord()}};
    if (uni(rng, 0, 1)) r.push_back({coord(), coord()});
    return Polygon(std::move(r));
}

enum class Family { Rectilinear, LatticeBlocks, FortyFive, LatticePolygons, FullRange, FedBack, Crowded };

Polys operand(Family f, Rng& rng, int32_t step) {
    Polys ps;
    // Crowded operands pass the clustering threshold and leave holes with islands in them.
    const int n = f == Family::Crowded ? int(uni(rng, 20, 80)) : int(uni(rng, 1, 4));
    for (int k = 0; k < n; ++k) {
        switch (f) {
            case Family::Rectilinear: ps.push_back(rectilinear_shape(rng)); break;
            case Family::LatticeBlocks: ps.push_back(lattice_block(rng, step)); break;
            case Family::FortyFive: ps.push_back(uni(rng, 0, 3) ? shape_45(rng) : rectilinear_shape(rng)); break;
            case Family::LatticePolygons:
            case Family::FedBack: ps.push_back(lattice_polygon(rng)); break;
            case Family::Crowded: ps.push_back(uni(rng, 0, 1) ? lattice_polygon(rng) : shape_45(rng)); break;
            case Family::FullRange: ps.push_back(full_range_polygon(rng)); break;
        }
    }
    return ps;
}

b::IntResult run_op(OpKind k, const Polys& s, const Polys& c) {
    switch (k) {
        case OpKind::Union: {
            Polys both = s;
            both.insert(both.end(), c.begin(), c.end());
            return b::union_(both);
        }
        case OpKind::Intersection: return b::intersection(s, c);
        case OpKind::Difference: return b::difference(s, c);
        case OpKind::Xor: return b::xor_(s, c);
    }
    return b::union_(s);
}

// Checks one result; "" when it holds.
std::string check(OpKind k, const Polys& s, const Polys& c, const Polys& got, Rng& rng, int samples) {
    if (std::string w = check_rings(got); !w.empty()) return w;
    const Polys ms = as_material(s), mc = as_material(c);
    const auto rs = rings_of(ms), rc = rings_of(mc), rg = rings_of(got);
    std::vector<const Ring*> all = rs;
    all.insert(all.end(), rc.begin(), rc.end());
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const Ring* r : all)
        for (const Vertex& v : *r) {
            x0 = std::min<int64_t>(x0, v.x);
            y0 = std::min<int64_t>(y0, v.y);
            x1 = std::max<int64_t>(x1, v.x);
            y1 = std::max<int64_t>(y1, v.y);
        }
    // Half the samples near the vertices, where crossings crowd.
    std::vector<Vertex> verts;
    for (const Ring* r : all) verts.insert(verts.end(), r->begin(), r->end());
    for (int n = 0; n < samples; ++n) {
        int64_t qx, qy;
        if (n % 2 == 0) {
            qx = uni(rng, 4 * (x0 - 1), 4 * (x1 + 1));
            qy = uni(rng, 4 * (y0 - 1), 4 * (y1 + 1));
        } else {
            const Vertex& v = verts[size_t(uni(rng, 0, int64_t(verts.size()) - 1))];
            qx = 4 * int64_t(v.x) + uni(rng, -12, 12);
            qy = 4 * int64_t(v.y) + uni(rng, -12, 12);
        }
        const double px = double(qx) / 4, py = double(qy) / 4;
        // The exact boundary lies on the input edges: clearing all of them by 0.75 (plus a margin
        // far above the double error at 32-bit coordinates) clears it.
        if (!clear_of_edges(all, px, py, 0.75 + 1e-3)) continue;
        const bool want = exact_inside(k, winding_q(rs, qx, qy), winding_q(rc, qx, qy));
        const int w = winding_q(rg, qx, qy);
        if (w != (want ? 1 : 0)) {
            std::ostringstream o;
            o << "at (" << px << ", " << py << ") result winding " << w << ", exact answer " << (want ? "inside" : "outside");
            return o.str();
        }
    }
    return "";
}

int64_t ops_per_family() {
    if (const char* e = std::getenv("ZOR_STRESS_OPS")) {
        const long long v = std::atoll(e);
        if (v > 0) return v;
    }
    return 2000;
}

void run_family(Family f, uint64_t seed) {
    Rng rng(seed);
    const int64_t total = f == Family::Crowded ? std::max<int64_t>(ops_per_family() / 10, 100) : ops_per_family();
    int64_t done = 0;
    Polys carried;
    while (done < total) {
        const int32_t step = int32_t(uni(rng, 1, 8));
        Polys s = operand(f, rng, step), c = operand(f, rng, step);
        if (f == Family::FedBack && !carried.empty()) s = carried;
        for (OpKind k : kOps) {
            auto r = run_op(k, s, c);
            ++done;
            ASSERT_TRUE(r.has_value()) << op_name(k) << " of " << describe(s, c) << ": " << r.error().message();
            const Polys& got = r->polygons;
            const std::string w = check(k, s, c, got, rng, 24);
            ASSERT_EQ(w, "") << op_name(k) << " of " << describe(s, c);
            if (f == Family::FedBack && k == kOps[size_t(uni(rng, 0, 3))]) carried = got;
        }
        // Chains stay short enough to keep the operands small.
        if (f == Family::FedBack && (carried.empty() || uni(rng, 0, 7) == 0)) carried.clear();
    }
}

}  // namespace

TEST(BooleanStress, Rectilinear) { run_family(Family::Rectilinear, 101); }
TEST(BooleanStress, LatticeBlocks) { run_family(Family::LatticeBlocks, 202); }
TEST(BooleanStress, FortyFiveDegree) { run_family(Family::FortyFive, 303); }
TEST(BooleanStress, LatticePolygons) { run_family(Family::LatticePolygons, 404); }
TEST(BooleanStress, FullRangeCoordinates) { run_family(Family::FullRange, 505); }
TEST(BooleanStress, ResultsFedBack) { run_family(Family::FedBack, 606); }
TEST(BooleanStress, CrowdedOperands) { run_family(Family::Crowded, 808); }

// Found by the stress generator: a difference whose crossings, rounded one by one, left a ring
// with crossing edges and a lobe wound the wrong way.
TEST(BooleanStress, ShrunkExamples) {
    struct Case {
        OpKind op;
        Polys s, c;
    };
    const std::vector<Case> cases{
        {OpKind::Difference,
         {Polygon(Ring{{10, 0}, {100, 90}, {0, 50}}), Polygon(Ring{{100, 20}, {100, 30}, {0, 30}})},
         {Polygon(Ring{{100, 30}, {90, 30}, {20, 10}}), Polygon(Ring{{100, 20}, {100, 30}, {50, 10}}),
          Polygon(Ring{{40, 100}, {30, 90}, {0, 10}}), Polygon(Ring{{80, 20}, {100, 90}, {30, 90}})}},
    };
    for (const Case& t : cases) {
        auto r = run_op(t.op, t.s, t.c);
        ASSERT_TRUE(r.has_value());
        const Polys& got = r->polygons;
        EXPECT_EQ(check_rings(got), "") << describe(t.s, t.c);
        // Every quarter point of the box that clears the input edges.
        const Polys ms = as_material(t.s), mc = as_material(t.c);
        const auto rs = rings_of(ms), rc = rings_of(mc), rg = rings_of(got);
        std::vector<const Ring*> all = rs;
        all.insert(all.end(), rc.begin(), rc.end());
        int wrong = 0;
        for (int64_t qx = -4; qx <= 404; ++qx)
            for (int64_t qy = -4; qy <= 404; ++qy) {
                if (!clear_of_edges(all, double(qx) / 4, double(qy) / 4, 0.75 + 1e-3)) continue;
                const bool want = exact_inside(t.op, winding_q(rs, qx, qy), winding_q(rc, qx, qy));
                wrong += winding_q(rg, qx, qy) != (want ? 1 : 0);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The float operations share the engine: a lattice family scaled onto fractional coordinates
// keeps the same guarantees, measured in grid steps of the call.
TEST(BooleanStress, FloatOperationsOnLatticePolygons) {
    Rng rng(707);
    const int64_t total = std::max<int64_t>(ops_per_family() / 4, 200);
    for (int64_t done = 0; done < total;) {
        Polys s = operand(Family::LatticePolygons, rng, 1), c = operand(Family::LatticePolygons, rng, 1);
        auto to_f = [](const Polys& ps) {
            std::vector<PolygonF64> out;
            for (const Polygon& p : ps) {
                std::vector<Vector2> r;
                for (const Vertex& v : p.vertices()) r.push_back({v.x * 0.001 + 3.0, v.y * 0.001 - 7.0});
                out.emplace_back(std::move(r));
            }
            return out;
        };
        const auto fs = to_f(s), fc = to_f(c);
        for (OpKind k : kOps) {
            ++done;
            bf::FloatResult r = [&] {
                switch (k) {
                    case OpKind::Union: {
                        auto both = fs;
                        both.insert(both.end(), fc.begin(), fc.end());
                        return bf::union_f64(both);
                    }
                    case OpKind::Intersection: return bf::intersection_f64(fs, fc);
                    case OpKind::Difference: return bf::difference_f64(fs, fc);
                    case OpKind::Xor: return bf::xor_f64(fs, fc);
                }
                return bf::union_f64(fs);
            }();
            ASSERT_TRUE(r.has_value());
            // Back onto the input lattice (grid steps are far finer than its unit here); holes are
            // separate clockwise rings, so the winding of all rings is the answer.
            int wrong = 0;
            std::vector<Ring> rings;
            for (const PolygonF64& p : r->polygons) {
                double a = 0;
                const auto& vs = p.vertices();
                // Relative to the first vertex: rings a few grid steps wide keep their area.
                for (size_t i = 1; i + 1 < vs.size(); ++i)
                    a += (vs[i].x - vs[0].x) * (vs[i + 1].y - vs[0].y) - (vs[i + 1].x - vs[0].x) * (vs[i].y - vs[0].y);
                // Outer rings counter-clockwise, holes clockwise, never empty.
                if (vs.size() < 3 || a == 0) ++wrong;
            }
            const auto rs = rings_of(s), rc = rings_of(c);
            std::vector<const Ring*> all = rs;
            all.insert(all.end(), rc.begin(), rc.end());
            for (int n = 0; n < 24; ++n) {
                const int64_t qx = uni(rng, -4, 404), qy = uni(rng, -4, 404);
                const double px = double(qx) / 4, py = double(qy) / 4;
                if (!clear_of_edges(all, px, py, 0.75)) continue;
                const bool want = exact_inside(k, winding_q(rs, qx, qy), winding_q(rc, qx, qy));
                int w = 0;
                const double fx = px * 0.001 + 3.0, fy = py * 0.001 - 7.0;
                for (const PolygonF64& p : r->polygons) {
                    const auto& vs = p.vertices();
                    for (size_t i = 0; i < vs.size(); ++i) {
                        const Vector2& a = vs[i];
                        const Vector2& e = vs[(i + 1) % vs.size()];
                        if ((a.y <= fy) == (e.y <= fy)) continue;
                        const double cr = (e.x - a.x) * (fy - a.y) - (e.y - a.y) * (fx - a.x);
                        if (e.y > a.y && cr > 0) ++w;
                        if (e.y <= a.y && cr < 0) --w;
                    }
                }
                wrong += w != (want ? 1 : 0);
            }
            ASSERT_EQ(wrong, 0) << op_name(k) << " of " << describe(s, c);
        }
    }
}
