/*
 * Writes faces as a binary glTF model. cut_covered_walls first drops the parts of walls hidden by
 * a back-to-back opaque wall of a later solid on the same line, slicing walls into height bands
 * and gaps. triangles then splits each face, walls along a diagonal and caps through an
 * integer-grid triangulation. emit groups the triangles by solid, opaque solids first, and writes
 * float positions with height as the up axis. It gives each solid with triangles one accessor,
 * buffer view, material and primitive, and packs the JSON and binary chunks into the GLB
 * container.
 */
#include "zor_viz/gltf.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "total_order.hpp"
#include "zor_core/geo/triangulation.hpp"

namespace zor_viz::gltf {

using extrude::Face;
using solid::Solid;

namespace {

// extrude gives walls a normal z of exactly 0.0 and caps ±1.
bool is_wall(const Face& f) { return f.normal[2] == 0.0; }

// Rounded half away from zero, saturating, NaN as 0.
int64_t key_part(double v) {
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    // 9223372036854775807.0 rounds up to 2^63 as a double, so anything not representable as int64
    // saturates instead of overflowing the cast.
    if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

using Key = std::tuple<int64_t, int64_t, int64_t>;

// The normal's sign is flipped so nx is positive, or ny when nx is about zero; the two faces of
// one line then share a key: normals (0,-1) and (0,1) at y=2 both give (0, 1000000, 2000000).
Key plane_key(const Face& f) {
    const double nx = f.normal[0], ny = f.normal[1];
    const double s = (nx < -1e-6 || (std::fabs(nx) <= 1e-6 && ny < 0.0)) ? -1.0 : 1.0;
    const auto& p = f.rings[0][0];
    return {key_part(nx * s * 1e6), key_part(ny * s * 1e6), key_part((nx * p[0] + ny * p[1]) * s * 1e6)};
}

// std::fmin/fmax return the other argument when one is NaN.
double fmin_(double a, double b) { return std::fmin(a, b); }
double fmax_(double a, double b) { return std::fmax(a, b); }

}  // namespace

namespace {

// These rely on extrude's wall layout: first point on the bottom, third on the top.
double bottom_of(const Face& f) { return f.rings[0][0][2]; }
double top_of(const Face& f) { return f.rings[0][2][2]; }

// The walls of one plane. Heights only matter through the distinct (solid, normal, bottom, top)
// profiles, of which a plane has few; covering needs walls that overlap along the plane's line,
// found by a range query over their extents instead of a pass over the whole plane.
struct Plane {
    struct Profile {
        size_t solid;
        double nx, ny, bottom, top;
        // Ordering lets profiles be sorted and deduplicated.
        auto operator<=>(const Profile&) const = default;
    };
    std::vector<Profile> profiles;
    // Axis along the plane's line, perpendicular to the first filed wall's normal; opposite-facing
    // walls project onto it the same way.
    std::array<double, 2> dir{0.0, 0.0};
    std::vector<std::pair<double, size_t>> by_start;  // (start along dir, face index)
    std::vector<double> ends;                          // same order as by_start
    // Widest extent of any filed wall: a wall starting more than this before W's start cannot
    // reach W.
    double longest = 0.0;
};

// Projects the wall's base edge onto the plane's axis, as [low, high].
std::array<double, 2> along(const Plane& p, const Face& f) {
    const auto& r = f.rings[0];
    const double a = r[0][0] * p.dir[0] + r[0][1] * p.dir[1];
    const double b = r[1][0] * p.dir[0] + r[1][1] * p.dir[1];
    return {fmin_(a, b), fmax_(a, b)};
}

}  // namespace

// Two passes: every visible, usable wall is filed under its plane; then each wall is cut by the
// walls that hide it. Non-walls pass through; invisible or degenerate walls are dropped.
std::vector<Face> cut_covered_walls(const std::vector<Face>& faces, const std::vector<Solid>& solids) {
    std::map<Key, Plane> planes;
    auto visible = [&](const Face& f) { return solids[f.solid].opacity > 0.0; };
    // Only an opaque solid hides a wall behind it; through a translucent one the wall shows.
    auto hides = [&](size_t solid) { return solids[solid].opacity >= 1.0; };
    auto usable = [](const Face& f) { return !f.rings.empty() && f.rings[0].size() >= 3; };
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        if (!is_wall(f) || !visible(f) || !usable(f)) continue;
        Plane& p = planes[plane_key(f)];
        if (p.by_start.empty()) p.dir = {-f.normal[1], f.normal[0]};
        const auto ab = along(p, f);
        p.by_start.emplace_back(ab[0], i);
        p.longest = fmax_(p.longest, ab[1] - ab[0]);
        p.profiles.push_back({f.solid, f.normal[0], f.normal[1], bottom_of(f), top_of(f)});
    }
    for (auto& [key, p] : planes) {
        std::sort(p.profiles.begin(), p.profiles.end());
        p.profiles.erase(std::unique(p.profiles.begin(), p.profiles.end()), p.profiles.end());
        // Sorted with the same total_less that lower_bound uses below, so a NaN start cannot break
        // the search; ties keep face order.
        std::stable_sort(p.by_start.begin(), p.by_start.end(),
                         [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
        p.ends.reserve(p.by_start.size());
        for (const auto& [a, i] : p.by_start) p.ends.push_back(along(p, faces[i])[1]);
    }
    std::vector<Face> out;
    out.reserve(faces.size());
    for (const Face& w : faces) {
        if (!is_wall(w)) {
            out.push_back(w);
            continue;
        }
        if (!visible(w) || !usable(w)) continue;
        const auto& r = w.rings[0];
        const auto &p0 = r[0], &p1 = r[1];
        const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
        const double L2 = dx * dx + dy * dy;
        const double zb = bottom_of(w), zt = top_of(w);
        // A coverer faces away from W: the two solids meet back to back.
        auto faces_away = [&](double nx, double ny) { return nx * w.normal[0] + ny * w.normal[1] < 0.0; };
        auto overlaps_height = [&](double cb, double ct) { return cb < zt - 1e-6 && ct > zb + 1e-6; };
        const Plane& plane = planes.at(plane_key(w));

        // W's bottom and top, plus every coverer edge strictly inside them, split W into bands
        // that each coverer either spans or misses: W 0..10 with a coverer 0..4 gives bands [0,4]
        // and [4,10].
        std::vector<double> levels = {zb, zt};
        for (const Plane::Profile& c : plane.profiles) {
            // Only a later solid's wall covers, so of two back-to-back opaque walls the later one
            // stays and the earlier is cut.
            if (c.solid <= w.solid || !hides(c.solid) || !faces_away(c.nx, c.ny) ||
                !overlaps_height(c.bottom, c.top)) {
                continue;
            }
            for (double z : {c.bottom, c.top}) {
                if (z > zb + 1e-6 && z < zt - 1e-6) levels.push_back(z);
            }
        }
        std::sort(levels.begin(), levels.end(), total_less);
        std::vector<double> kept;
        for (double z : levels) {
            // Levels within 1e-6 of each other merge.
            if (kept.empty() || !(std::fabs(z - kept.back()) <= 1e-6)) kept.push_back(z);
        }

        // Coverers that reach into W along the line; the others would give empty intervals.
        std::vector<const Face*> near;
        // With a single profile, which is W's own and fails the later-solid test, and no inner
        // levels, nothing can cover W, so the search is skipped and W stays whole.
        if (kept.size() > 2 || plane.profiles.size() > 1) {
            const auto ab = along(plane, w);
            const double slack = 1e-6 * (ab[1] - ab[0]) + 1e-9 * (std::fabs(ab[0]) + std::fabs(ab[1]));
            // Scanning starts where a wall of the longest length could still reach W's start.
            const double from = ab[0] - plane.longest - slack, to = ab[1] + slack;
            auto it = std::lower_bound(plane.by_start.begin(), plane.by_start.end(), from,
                                       [](const auto& e, double v) { return total_less(e.first, v); });
            for (; it != plane.by_start.end() && !(it->first > to); ++it) {
                const size_t k = static_cast<size_t>(it - plane.by_start.begin());
                // Starts are sorted but ends are not, so walls ending before W are skipped one by
                // one.
                if (plane.ends[k] < ab[0] - slack) continue;
                const Face& c = faces[it->second];
                if (c.solid <= w.solid || !hides(c.solid) || !faces_away(c.normal[0], c.normal[1])) continue;
                if (!overlaps_height(bottom_of(c), top_of(c))) continue;
                near.push_back(&c);
            }
        }
        auto at = [&](double t, double z) { return extrude::Point3{p0[0] + t * dx, p0[1] + t * dy, z}; };
        for (size_t li = 0; li + 1 < kept.size(); ++li) {
            const double zl = kept[li], zh = kept[li + 1];
            std::vector<std::pair<double, double>> covered;
            for (const Face* c : near) {
                // A coverer counts in a band only if it spans the whole band.
                if (!(bottom_of(*c) <= zl + 1e-6 && top_of(*c) >= zh - 1e-6)) continue;
                const auto& q0 = c->rings[0][0];
                const auto& q1 = c->rings[0][1];
                // Coverer endpoints projected onto W's base edge as fractions: 0 at p0, 1 at p1;
                // then clamped to [0,1].
                const double t0 = ((q0[0] - p0[0]) * dx + (q0[1] - p0[1]) * dy) / L2;
                const double t1 = ((q1[0] - p0[0]) * dx + (q1[1] - p0[1]) * dy) / L2;
                const double s = fmax_(fmin_(t0, t1), 0.0);
                const double e = fmin_(fmax_(t0, t1), 1.0);
                if (e - s > 1e-6) covered.emplace_back(s, e);
            }
            std::stable_sort(covered.begin(), covered.end(),
                             [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
            std::vector<std::pair<double, double>> gaps;
            double c = 0.0;
            // c is the covered prefix; a start beyond it leaves a gap: [0.2,0.5] and [0.4,0.7]
            // leave [0,0.2] and [0.7,1].
            for (const auto& [s, e] : covered) {
                if (s > c + 1e-6) gaps.emplace_back(c, s);
                c = fmax_(c, e);
            }
            if (c < 0.999999) gaps.emplace_back(c, 1.0);
            for (const auto& [t0, t1] : gaps) {
                Face piece;
                piece.solid = w.solid;
                piece.normal = w.normal;
                piece.kind = w.kind;
                // Each uncovered piece keeps the wall ring layout, so it can be cut or
                // triangulated like any other wall.
                piece.rings.push_back({at(t0, zl), at(t1, zl), at(t1, zh), at(t0, zh)});
                out.push_back(std::move(piece));
            }
        }
    }
    return out;
}

std::vector<Triangle> triangles(const Face& face) {
    if (face.rings.empty()) return {};
    if (is_wall(face)) {
        const auto& r = face.rings[0];
        if (r.size() < 4) return {};
        // Two triangles over the diagonal r[0]–r[2]; a wall ring with fewer than four points gives
        // none.
        return {Triangle{r[0], r[1], r[2]}, Triangle{r[0], r[2], r[3]}};
    }
    // The triangulation works on integers: the face's extent is spread over 2^28 steps, and
    // every integer point maps back to the exact float point it came from, so caps meet their
    // walls vertex for vertex.
    double minx = std::numeric_limits<double>::infinity(), miny = minx;
    double maxx = -minx, maxy = -minx;
    for (const auto& ring : face.rings) {
        for (const auto& p : ring) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return {};
            minx = std::min(minx, p[0]);
            miny = std::min(miny, p[1]);
            maxx = std::max(maxx, p[0]);
            maxy = std::max(maxy, p[1]);
        }
    }
    const double extent = std::max(maxx - minx, maxy - miny);
    if (!(extent > 0.0) || !std::isfinite(extent)) return {};
    // The longer side maps onto 2^28 steps, so coordinates fit int32 with room to spare.
    const double k = 268435456.0 / extent;
    using zor_core::geo::Vertex;
    auto hash = [](const Vertex& v) { return std::hash<int64_t>()((int64_t{v.x} << 32) ^ uint32_t(v.y)); };
    std::unordered_map<Vertex, std::array<double, 2>, decltype(hash)> back(16, hash);
    std::vector<std::vector<Vertex>> rings;
    for (size_t ri = 0; ri < face.rings.size(); ++ri) {
        std::vector<Vertex> ring;
        double area = 0.0;
        const auto& src = face.rings[ri];
        for (size_t i = 0; i < src.size(); ++i) {
            const auto& p = src[i];
            const auto& q = src[(i + 1) % src.size()];
            // Shoelace sum, taken relative to the minimum corner to keep the terms small; its sign
            // gives the ring's turn.
            area += (p[0] - minx) * (q[1] - miny) - (q[0] - minx) * (p[1] - miny);
            const Vertex v{static_cast<int32_t>(std::round((p[0] - minx) * k)),
                           static_cast<int32_t>(std::round((p[1] - miny) * k))};
            // emplace keeps the first float point; a later source point rounding to the same
            // integer point maps back to that first one.
            back.emplace(v, std::array<double, 2>{p[0], p[1]});
            ring.push_back(v);
        }
        // The outer ring counts as material, holes as its absence, whatever their stored turn.
        if ((ri == 0) != (area > 0.0)) std::reverse(ring.begin(), ring.end());
        rings.push_back(std::move(ring));
    }
    // Caps are flat, so one height serves the whole face.
    const double z = face.rings[0].empty() ? 0.0 : face.rings[0][0][2];
    auto lift = [&](const Vertex& v) {
        auto it = back.find(v);
        if (it != back.end()) return Point3{it->second[0], it->second[1], z};
        // An integer point with no source point maps back through the inverse of the scaling.
        return Point3{minx + v.x / k, miny + v.y / k, z};
    };
    std::vector<Triangle> out;
    for (const auto& t : zor_core::geo::triangulation::triangulate_rings(rings)) {
        Triangle tri{lift(t[0]), lift(t[1]), lift(t[2])};
        const double cross = (tri[1][0] - tri[0][0]) * (tri[2][1] - tri[0][1]) -
                             (tri[1][1] - tri[0][1]) * (tri[2][0] - tri[0][0]);
        // Counter-clockwise seen from above for an upward face, clockwise for a downward one.
        if ((cross < 0.0) == (face.normal[2] > 0.0)) std::swap(tri[1], tri[2]);
        out.push_back(tri);
    }
    return out;
}

// to_chars writes the shortest round-trip form; ".0" is added when it reads as an integer, so 1
// becomes "1.0" while "1e+20" stays.
void append_json_number(std::string& out, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    out += s;
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

namespace {

float to_f32(double v) {
    // Beyond the float range the model would hold infinities no viewer can load: saturate.
    constexpr double lim = std::numeric_limits<float>::max();
    if (std::isnan(v)) return 0.0f;
    if (v > lim) return std::numeric_limits<float>::max();
    if (v < -lim) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "#rrggbb" into 0–1 channels, e.g. "#ff8000" gives 1, 128/255, 0; any other string gives
// mid grey, 128/255 each.
std::array<double, 3> color_of(std::string_view c) {
    bool ok = c.size() == 7 && c[0] == '#';
    for (size_t i = 1; ok && i < 7; ++i) ok = hexval(c[i]) >= 0;
    int ch[3] = {128, 128, 128};
    if (ok) {
        for (int i = 0; i < 3; ++i) ch[i] = hexval(c[1 + 2 * i]) * 16 + hexval(c[2 + 2 * i]);
    }
    return {ch[0] / 255.0, ch[1] / 255.0, ch[2] / 255.0};
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void put_u32(std::string& out, uint32_t v) {
    // Little-endian, as the GLB header and chunk lengths require.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One solid's slice of the binary buffer: where it starts, its length, its vertex count, and the
// bounds the accessor's min and max need.
struct Emitted {
    size_t solid;
    size_t offset;
    size_t bytes;
    size_t count;
    std::array<float, 3> min, max;
};

}  // namespace

std::string emit(const std::vector<Face>& faces, const std::vector<Solid>& solids, double z_exaggeration) {
    const std::vector<Face> cut = cut_covered_walls(faces, solids);
    std::vector<size_t> order;
    for (size_t i = 0; i < solids.size(); ++i) {
        if (solids[i].opacity > 0.0) order.push_back(i);
    }
    // Opaque solids (opacity not below 1, NaN included) go before translucent ones; each group
    // keeps index order, so blended geometry comes last.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return !(solids[a].opacity < 1.0) && solids[b].opacity < 1.0;
    });
    std::vector<std::vector<size_t>> by_solid(solids.size());
    for (size_t i = 0; i < cut.size(); ++i) by_solid[cut[i].solid].push_back(i);

    std::string bin;
    std::vector<Emitted> emitted;
    for (size_t si : order) {
        Emitted e{si, bin.size(), 0, 0, {}, {}};
        constexpr float inf = std::numeric_limits<float>::infinity();
        e.min = {inf, inf, inf};
        e.max = {-inf, -inf, -inf};
        for (size_t fi : by_solid[si]) {
            for (const Triangle& t : triangles(cut[fi])) {
                for (const Point3& p : t) {
                    // glTF's up axis is y: height, scaled by z_exaggeration, becomes y, and y
                    // becomes -z, which keeps the axes right-handed.
                    const std::array<float, 3> v{to_f32(p[0]), to_f32(p[2] * z_exaggeration), -to_f32(p[1])};
                    for (int c = 0; c < 3; ++c) {
                        e.min[c] = std::min(e.min[c], v[c]);
                        e.max[c] = std::max(e.max[c], v[c]);
                        char b[4];
                        std::memcpy(b, &v[c], 4);
                        bin.append(b, 4);
                    }
                    ++e.count;
                }
            }
        }
        // A solid without triangles gets no entry, so index k in the JSON below counts only
        // emitted solids.
        if (e.count == 0) continue;
        e.bytes = bin.size() - e.offset;
        emitted.push_back(e);
    }

    std::string j = "{\"accessors\":[";
    for (size_t k = 0; k < emitted.size(); ++k) {
        const Emitted& e = emitted[k];
        if (k) j += ',';
        // Component type 5126 is 32-bit float; each vertex is one VEC3 with no index buffer.
        j += "{\"bufferView\":" + std::to_string(k) + ",\"componentType\":5126,\"count\":" + std::to_string(e.count);
        j += ",\"max\":[";
        for (int c = 0; c < 3; ++c) {
            if (c) j += ',';
            append_json_number(j, e.max[c]);
        }
        j += "],\"min\":[";
        for (int c = 0; c < 3; ++c) {
            if (c) j += ',';
            append_json_number(j, e.min[c]);
        }
        j += "],\"type\":\"VEC3\"}";
    }
    j += "],\"asset\":{\"generator\":\"zor_viz\",\"version\":\"2.0\"},\"bufferViews\":[";
    for (size_t k = 0; k < emitted.size(); ++k) {
        if (k) j += ',';
        j += "{\"buffer\":0,\"byteLength\":" + std::to_string(emitted[k].bytes) +
             ",\"byteOffset\":" + std::to_string(emitted[k].offset) + "}";
    }
    j += "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}],\"materials\":[";
    for (size_t k = 0; k < emitted.size(); ++k) {
        const Solid& s = solids[emitted[k].solid];
        if (k) j += ',';
        j += "{\"alphaMode\":";
        j += s.opacity >= 1.0 ? "\"OPAQUE\"" : "\"BLEND\"";
        j += ",\"doubleSided\":true,\"name\":";
        append_string(j, s.name);
        j += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
        for (double c : color_of(s.fill)) {
            append_json_number(j, c);
            j += ',';
        }
        // A NaN opacity counts as opaque; it must not reach the file as a number JSON lacks.
        append_json_number(j, std::isfinite(s.opacity) ? s.opacity : 1.0);
        j += "],\"metallicFactor\":0.0,\"roughnessFactor\":0.9}}";
    }
    j += "],\"meshes\":[{\"primitives\":[";
    for (size_t k = 0; k < emitted.size(); ++k) {
        if (k) j += ',';
        // Mode 4 draws every three consecutive positions as a triangle.
        j += "{\"attributes\":{\"POSITION\":" + std::to_string(k) + "},\"material\":" + std::to_string(k) +
             ",\"mode\":4}";
    }
    j += "]}],\"nodes\":[{\"mesh\":0}],\"scene\":0,\"scenes\":[{\"nodes\":[0]}]}";

    const size_t bin_len = bin.size();
    while (j.size() % 4) j += ' ';
    while (bin.size() % 4) bin += '\0';
    std::string out;
    out.reserve(28 + j.size() + bin.size());
    // The 12-byte header (magic, version 2, total length) plus two 8-byte chunk headers account
    // for the 28.
    out += "glTF";
    put_u32(out, 2);
    put_u32(out, static_cast<uint32_t>(28 + j.size() + bin.size()));
    put_u32(out, static_cast<uint32_t>(j.size()));
    out += "JSON";
    out += j;
    put_u32(out, static_cast<uint32_t>(bin.size()));
    out.append("BIN\0", 4);
    out += bin;
    (void)bin_len;
    return out;
}

}  // namespace zor_viz::gltf
