#include "drc/checks/drawn_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "parallel.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::drc::checks {

using geo::Vector2;
using geo::Vertex;

namespace {

// How far an outline edge's ends may lie from the line of the rounded edge it runs along: a union
// that cuts a slanted edge rounds the cut to the nearest unit, by up to half a diagonal.
constexpr double kNear = 0.75;
// How far a vertex may move to where the drawn lines of its two edges meet.
constexpr double kCornerMove = 4.0;
// How far from both lines a corner worked out where they meet may lie, per unit of its size.
constexpr double kOnLine = 1e-9;
// Up to this many rounded edges near a ring, each of its edges picks its own from all of them;
// past it, from those an index of their pieces finds near the edge.
constexpr size_t kRecordsPerRing = 64;
// Rings or paths a core takes at a time, and the most cores taken.
constexpr size_t kBlock = 256;
constexpr unsigned kMaxThreads = 8;

geo::EdgeBox box_of(Vertex a, Vertex b) { return geo::bounds(std::array{a, b}); }

constexpr geo::EdgeBox kNoBox{INFINITY, INFINITY, -INFINITY, -INFINITY};

// Appends the edges of one drawn piece (float ring) that rounding its corners moves, as a piece of
// their own when there are any.
void add_piece(const geo::PolygonF64& drawn, DrawnEdges::Scratch& s) {
    const auto& given = drawn.vertices();
    const size_t n = given.size();
    if (n < 3) return;
    std::vector<Vector2>& u = s.given;
    std::vector<Vertex>& r = s.rounded;
    u.assign(given.begin(), given.end());
    r.clear();
    for (const Vector2& v : given) r.push_back({numeric::round_to_i32(v.x), numeric::round_to_i32(v.y)});
    // Material on the left, as the outlines of a union run.
    if (geo::doubled_signed_area(r) < 0) {
        std::reverse(u.begin(), u.end());
        std::reverse(r.begin(), r.end());
    }
    const size_t before = s.records.size();
    geo::EdgeBox piece = kNoBox;
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = r[i], b = r[(i + 1) % n];
        const Vector2 u0 = u[i], u1 = u[(i + 1) % n];
        if (a == b || (u0 == Vector2::from(a) && u1 == Vector2::from(b))) continue;
        const Vector2 d = u1 - u0;
        const double len = d.length();
        if (!(len > 0.0) || !std::isfinite(len)) continue;
        const Vector2 normal = (1.0 / len) * d.perp();
        s.records.push_back({a, b, (Vector2::from(b) - Vector2::from(a)).length(), {normal, normal.dot(u0)}});
        piece = geo::joined(piece, box_of(a, b));
    }
    if (s.records.size() == before) return;
    s.first.push_back(uint32_t(s.records.size()));
    s.piece_boxes.push_back(piece);
}

// Starts the scratch's records afresh.
void clear_records(DrawnEdges::Scratch& s) {
    s.records.clear();
    s.first.assign(1, 0);
    s.piece_boxes.clear();
}

// Appends the records of a path's pieces.
void add_path(const geo::Path& path, DrawnEdges::Scratch& s) {
    if (path.end_style() == geo::EndStyle::Round) return;
    if (auto pieces = path.try_decompose())
        for (const geo::PolygonF64& piece : *pieces) add_piece(piece, s);
}

// For an integer outline edge p -> q: the drawn line of the record it runs along, the same way and
// over part of it, with both ends near its line; of several, the one it runs along furthest, the
// first of them on a tie. `candidates` ascending, among them every record whose box meets the
// edge's box grown by kNear.
std::optional<DrawnEdges::Line> line_among(Vertex p, Vertex q, std::span<const DrawnEdges::Record> records,
                                           std::span<const uint32_t> candidates) {
    if (p == q) return std::nullopt;
    const Vector2 fp = Vector2::from(p), fq = Vector2::from(q);
    const geo::EdgeBox box = geo::grown(box_of(p, q), kNear);
    const DrawnEdges::Record* best = nullptr;
    double best_overlap = 0.0;
    for (uint32_t k : candidates) {
        const DrawnEdges::Record& rec = records[k];
        if (!geo::boxes_meet(box_of(rec.a, rec.b), box)) continue;
        const Vector2 a = Vector2::from(rec.a), d = Vector2::from(rec.b) - a;
        const double len = rec.length;
        if (!(d.dot(fq - fp) > 0.0)) continue;
        if (!(std::fabs(d.cross(fp - a)) <= kNear * len) || !(std::fabs(d.cross(fq - a)) <= kNear * len)) continue;
        // The part of the rounded edge the outline edge runs along.
        const double tp = d.dot(fp - a) / (len * len), tq = d.dot(fq - a) / (len * len);
        const double overlap = (std::min(tq, 1.0) - std::max(tp, 0.0)) * len;
        if (overlap > best_overlap) {
            best = &rec;
            best_overlap = overlap;
        }
    }
    if (!best) return std::nullopt;
    return best->drawn;
}

uint64_t hash_of(std::span<const Vertex> ring) {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ ring.size();
    for (const Vertex v : ring) {
        h ^= (uint64_t(uint32_t(v.x)) << 32) | uint32_t(v.y);
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
    }
    return h;
}

unsigned cores_for(size_t blocks) {
    return blocks > 1 ? std::min(kMaxThreads, parallel::available_cores()) : 1u;
}

}  // namespace

DrawnEdges::DrawnEdges(std::span<const geo::Path* const> paths) {
    // Which paths have an edge that rounding moves, and the box of those edges.
    std::vector<geo::EdgeBox> boxes(paths.size(), kNoBox);
    const size_t blocks = (paths.size() + kBlock - 1) / kBlock;
    parallel::for_each_index(blocks, cores_for(blocks), [&](size_t b) {
        Scratch s;
        for (size_t i = b * kBlock; i < std::min(paths.size(), (b + 1) * kBlock); ++i) {
            clear_records(s);
            add_path(*paths[i], s);
            for (const geo::EdgeBox& piece : s.piece_boxes) boxes[i] = geo::joined(boxes[i], piece);
        }
    });
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!(boxes[i].min_x <= boxes[i].max_x)) continue;
        paths_.push_back(paths[i]);
        boxes_.push_back(boxes[i]);
    }
    index_ = BoxIndex(boxes_, 1.0);
}

std::span<const DrawnEdges::Moved> DrawnEdges::work_out(std::span<const Vertex> ring, Scratch& scratch) const {
    const size_t n = ring.size();
    scratch.moved.clear();
    if (paths_.empty() || n < 3) return {};
    // Most rings of a layer lie apart from its paths.
    index_.query(geo::grown(geo::bounds(ring), kNear), scratch.paths);
    if (scratch.paths.empty()) return {};
    clear_records(scratch);
    for (const uint32_t p : scratch.paths) add_path(*paths_[p], scratch);
    const std::span<const Record> records = scratch.records;
    const bool each_edge = records.size() > kRecordsPerRing;
    BoxIndex pieces;
    if (each_edge) {
        pieces = BoxIndex(scratch.piece_boxes, 1.0);
    } else {
        scratch.all.resize(records.size());
        for (uint32_t k = 0; k < scratch.all.size(); ++k) scratch.all[k] = k;
    }
    std::vector<std::optional<Line>>& drawn = scratch.drawn;
    drawn.assign(n, std::nullopt);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const Vertex p = ring[i], q = ring[(i + 1) % n];
        if (each_edge) {
            scratch.near.clear();
            pieces.query(geo::grown(box_of(p, q), kNear), scratch.pieces);
            for (const uint32_t k : scratch.pieces)
                for (uint32_t r = scratch.first[k]; r < scratch.first[k + 1]; ++r) scratch.near.push_back(r);
        }
        drawn[i] = line_among(p, q, records, each_edge ? scratch.near : scratch.all);
        any = any || drawn[i].has_value();
    }
    if (!any) return {};
    // An edge's line: where it was drawn, else its own (none without a length).
    auto line = [&](size_t i) -> std::optional<Line> {
        if (drawn[i]) return drawn[i];
        const Vector2 a = Vector2::from(ring[i]), d = Vector2::from(ring[(i + 1) % n]) - a;
        const double len = d.length();
        if (!(len > 0.0)) return std::nullopt;
        const Vector2 normal = (1.0 / len) * d.perp();
        return Line{normal, normal.dot(a)};
    };
    auto onto = [](const std::optional<Line>& l, Vector2 v) {
        return l ? v + (l->offset - l->normal.dot(v)) * l->normal : v;
    };
    std::vector<Ends>& out = scratch.ends;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].first = Vector2::from(ring[i]);
        out[i].second = Vector2::from(ring[(i + 1) % n]);
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t before = (i + n - 1) % n;
        if (!drawn[before] && !drawn[i]) continue;
        const Vector2 v = Vector2::from(ring[i]);
        const auto l0 = line(before), l1 = line(i);
        if (l0 && l1) {
            const double det = l0->normal.cross(l1->normal);
            if (det != 0.0) {
                const Vector2 x{(l0->offset * l1->normal.y - l0->normal.y * l1->offset) / det,
                                (l0->normal.x * l1->offset - l0->offset * l1->normal.x) / det};
                // Two lines moved by up to half a diagonal each, at 45° or more to each other, meet
                // within two units of where their rounded forms do, and the rounding of a vertex a
                // union cut adds half a diagonal. Lines all but parallel (a corner filler's edge on
                // the line of the wire's own) meet anywhere rounding puts them, so their meeting
                // point counts only where it lies on both.
                const double slack = kOnLine * (1.0 + std::fabs(v.x) + std::fabs(v.y));
                if ((x - v).length() <= kCornerMove && std::fabs(l0->normal.dot(x) - l0->offset) <= slack &&
                    std::fabs(l1->normal.dot(x) - l1->offset) <= slack) {
                    out[before].second = x;
                    out[i].first = x;
                    continue;
                }
            }
        }
        out[before].second = onto(l0, v);
        out[i].first = onto(l1, v);
    }
    for (size_t i = 0; i < n; ++i)
        if (out[i].first != Vector2::from(ring[i]) || out[i].second != Vector2::from(ring[(i + 1) % n]))
            scratch.moved.push_back({uint32_t(i), out[i]});
    return scratch.moved;
}

std::span<const DrawnEdges::Moved> DrawnEdges::moved_edges(std::span<const Vertex> ring, Scratch& scratch) const {
    if (paths_.empty()) return {};
    const auto at = std::lower_bound(remembered_.begin(), remembered_.end(), ring.data(),
                                     [](const Remembered& r, const Vertex* p) { return r.at < p; });
    if (at != remembered_.end() && at->at == ring.data() && at->size == ring.size() && at->hash == hash_of(ring))
        return std::span<const Moved>(moved_).subspan(at->first, at->count);
    return work_out(ring, scratch);
}

void DrawnEdges::remember(std::span<const geo::Polygon> rings) {
    if (paths_.empty() || rings.empty()) return;
    const size_t blocks = (rings.size() + kBlock - 1) / kBlock;
    std::vector<std::vector<Moved>> parts(blocks);
    std::vector<uint32_t> counts(rings.size());
    parallel::for_each_index(blocks, cores_for(blocks), [&](size_t b) {
        Scratch s;
        for (size_t i = b * kBlock; i < std::min(rings.size(), (b + 1) * kBlock); ++i) {
            const std::span<const Moved> found = work_out(rings[i].vertices(), s);
            parts[b].insert(parts[b].end(), found.begin(), found.end());
            counts[i] = uint32_t(found.size());
        }
    });
    size_t total = moved_.size();
    for (const auto& part : parts) total += part.size();
    // The lists are found by 32-bit places; a layer with more moved edges is looked up ring by ring.
    if (total > UINT32_MAX) return;
    moved_.reserve(total);
    remembered_.reserve(remembered_.size() + rings.size());
    for (size_t b = 0; b < blocks; ++b) {
        auto from = parts[b].begin();
        for (size_t i = b * kBlock; i < std::min(rings.size(), (b + 1) * kBlock); ++i) {
            const std::span<const Vertex> vs = rings[i].vertices();
            remembered_.push_back({vs.data(), vs.size(), hash_of(vs), uint32_t(moved_.size()), counts[i]});
            moved_.insert(moved_.end(), from, from + counts[i]);
            from += counts[i];
        }
        parts[b] = {};
    }
    std::sort(remembered_.begin(), remembered_.end(),
              [](const Remembered& a, const Remembered& b) { return a.at < b.at; });
}

}  // namespace zor_core::drc::checks
