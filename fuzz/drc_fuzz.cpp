// libFuzzer target: the two searches behind the polygon-mode checks, each against a plain
// reference. The first byte picks one:
//   even: the closest points of two shapes' outlines (a few rings each, coordinates of 16 bits,
//         any orientation, crossing or nested), through the shapes' edge trees, against every pair
//         of edges measured one by one;
//   odd:  the compaction of a shape list (rectangles, triangles, degenerate polygons, paths)
//         against the list walk it follows: quadratic box tests, swap-removal, clusters grown by
//         their running box in passes, resuming at the lowest removed position.
// A disagreement traps; no input may crash or hang either.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drc/checks/outline_distance.hpp"
#include "outline_oracle.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/pip.hpp"

using namespace zor_core;
using geo::PolygonF64;
using geo::Vector2;

namespace {

volatile size_t g_sink;

struct Bytes {
    std::span<const uint8_t> data;
    size_t at = 0;
    bool empty() const { return at >= data.size(); }
    uint8_t u8() { return at < data.size() ? data[at++] : 0; }
    int16_t i16() { return int16_t(uint16_t(u8()) | uint16_t(u8()) << 8); }
};

// ---- outline distance -------------------------------------------------------------------------

using Rings = std::vector<PolygonF64>;

using zor_core::testing::brute_distance;

// A shape of 1 to 3 rings. A ring is a short list of explicit points, or an arc of up to 400
// points round a centre (so that the edge trees have depth), its radius wobbling by the bytes.
Rings decode_shape(Bytes& in) {
    Rings rings;
    const int count = 1 + in.u8() % 3;
    for (int r = 0; r < count && !in.empty(); ++r) {
        std::vector<Vector2> v;
        const uint8_t kind = in.u8();
        if (kind & 1) {
            const double cx = in.i16(), cy = in.i16(), radius = 1 + std::abs(int(in.i16()));
            const size_t n = 3 + size_t(in.u8()) + size_t(in.u8() & 0x80);
            const bool reverse = kind & 2;
            for (size_t k = 0; k < n; ++k) {
                const double a = 2 * 3.141592653589793 * double(k) / double(n) * (reverse ? -1 : 1);
                // The radius dips by the low bits of the bytes that follow, read without taking them.
                const uint8_t dip = in.empty() ? 0 : in.data[in.at + k % (in.data.size() - in.at)];
                const double rr = radius * (1.0 - double(dip & 0x0f) / 64.0);
                v.push_back({std::round(cx + rr * std::cos(a)), std::round(cy + rr * std::sin(a))});
            }
        } else {
            const size_t n = 2 + in.u8() % 10;
            for (size_t k = 0; k < n; ++k) v.push_back({double(in.i16()), double(in.i16())});
        }
        rings.emplace_back(std::move(v));
    }
    return rings;
}

void outline_case(Bytes& in) {
    const Rings a = decode_shape(in), b = decode_shape(in);
    const double limit = in.u8() % 4 == 0 ? 1e9 : double(uint16_t(in.i16()));
    drc::checks::OutlineSet set;
    for (const Rings* s : {&a, &b}) {
        set.start_shape();
        for (const PolygonF64& r : *s) set.add_ring(r);
    }
    const double want = brute_distance(a, b);
    drc::checks::ProximityScratch scratch;
    for (const auto& [i, j] : {std::pair<size_t, size_t>{0, 1}, std::pair<size_t, size_t>{1, 0}}) {
        const auto got = drc::checks::outline_proximity(set, i, set, j, limit, true, scratch);
        if (want < 1e-4) {
            if (!got || !got->touching) __builtin_trap();
        } else if (want < limit * (1 - 1e-12)) {
            if (!got) __builtin_trap();
            if (got->touching ? want > 1e-3 : std::fabs(got->distance - want) > 1e-9 * std::max(1.0, want))
                __builtin_trap();
            g_sink = size_t(got->distance);
        } else if (want > limit * (1 + 1e-12) && got && !got->touching) {
            __builtin_trap();
        }
    }
}

// ---- compaction -------------------------------------------------------------------------------

std::vector<geo::Shape> reference_compact(std::vector<geo::Shape> l) {
    auto joins = [](const geo::Shape& s) {
        if (s.is_path()) return false;
        if (const geo::Polygon* p = s.as_polygon()) return p->size() >= 3;
        return true;
    };
    auto remove = [&](size_t k) {
        geo::Shape s = l[k];
        l[k] = l.back();
        l.pop_back();
        return s;
    };
    std::vector<geo::Shape> merged;
    size_t i = 0;
    while (i < l.size()) {
        if (i == 0 || !joins(l[i])) {
            ++i;
            continue;
        }
        size_t j = 0;
        while (j < i && !(joins(l[j]) && l[j].aabb().overlaps(l[i].aabb()))) ++j;
        if (j == i) {
            ++i;
            continue;
        }
        std::vector<geo::Polygon> members;
        members.push_back(geo::boundary::material_polygon(remove(i)));
        members.push_back(geo::boundary::material_polygon(remove(j)));
        geo::AABB c = members[0].aabb().union_with(members[1].aabb());
        size_t resume = j;
        for (bool added = true; added;) {
            added = false;
            for (size_t k = 0; k < l.size();) {
                if (joins(l[k]) && l[k].aabb().overlaps(c)) {
                    members.push_back(geo::boundary::material_polygon(remove(k)));
                    c = c.union_with(members.back().aabb());
                    resume = std::min(resume, k);
                    added = true;
                } else {
                    ++k;
                }
            }
        }
        for (geo::Polygon& p : errors::or_panic(geo::boolean::union_(members)).polygons) merged.emplace_back(std::move(p));
        i = resume;
    }
    for (geo::Shape& s : merged) l.push_back(std::move(s));
    return l;
}

void compaction_case(Bytes& in) {
    std::vector<geo::Shape> shapes;
    // Coordinates on a coarse grid now and then, so that boxes touch edge to edge and corner to
    // corner, and now and then a shape far larger than the rest.
    const int scale = 1 + in.u8() % 64;
    while (!in.empty() && shapes.size() < 300) {
        const uint8_t kind = in.u8();
        const int32_t x = int32_t(in.i16()) / scale * scale, y = int32_t(in.i16()) / scale * scale;
        const int32_t w = 1 + in.u8() * ((kind & 0x80) ? 64 : 1), h = 1 + in.u8() * ((kind & 0x40) ? 64 : 1);
        switch (kind % 5) {
            case 0:
                shapes.emplace_back(geo::Path({{x, y}, {x + w, y + h}}, 2, geo::EndStyle::Butt));
                break;
            case 1:
                shapes.emplace_back(geo::Polygon(std::vector<geo::Vertex>{{x, y}, {x + w, y}, {x, y + h}}));
                break;
            case 2:
                shapes.emplace_back(geo::Polygon(std::vector<geo::Vertex>{{x, y}, {x + w, y + h}}));
                break;
            default:
                shapes.emplace_back(geo::Rectangle({x, y}, {x + w, y + h}));
                break;
        }
    }
    geo::boundary::Boundary b;
    for (const geo::Shape& s : shapes) b.push(s);
    std::optional<std::vector<geo::Shape>> want;
    try {
        want = reference_compact(shapes);
    } catch (const errors::InvariantFailure&) {
    }
    try {
        b.compact();
        if (!want || b.shapes != *want) __builtin_trap();
    } catch (const errors::InvariantFailure&) {
        // A degenerate polygon joined a cluster: the walk refuses it the same way.
        if (want) __builtin_trap();
    }
    g_sink = b.shapes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Bytes in{std::span<const uint8_t>(data, size), 1};
    if (data[0] % 2 == 0)
        outline_case(in);
    else
        compaction_case(in);
    return 0;
}
