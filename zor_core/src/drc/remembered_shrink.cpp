/*
 * Keeps, per thread, a least-recently-used memory of offset results for large rings, keyed by a
 * hash of the ring's vertices and the distance. remembered_shrink hashes the ring and scans the
 * candidates under that hash. It confirms a hit by comparing the distance and every vertex, then
 * moves that entry to the front and returns a copy of its shapes. On a miss it draws the offset
 * and evicts from the back until the new entry fits under the vertex limit.
 */
#include "remembered_shrink.hpp"

#include <list>
#include <unordered_map>

#include "zor_core/geo/offset.hpp"

namespace zor_core::drc::interaction {
namespace {

using geo::Polygon;
using geo::Shape;
using geo::Vertex;

// Rings smaller than this shrink in well under a millisecond: remembering them saves nothing.
constexpr size_t kRememberFrom = 256;
// The vertices, given and drawn, that a thread keeps at most (about 16 MB); the rings used least
// recently go first.
constexpr size_t kMostKeptVertices = size_t(1) << 21;

struct Entry {
    uint64_t key = 0;
    int32_t distance = 0;
    std::vector<Vertex> ring;
    std::vector<Shape> shrunk;
    // Given plus drawn vertex count, the unit of the per-thread limit; a result shape that is not
    // a polygon counts as 4.
    size_t vertices = 0;
};

struct Memory {
    std::list<Entry> entries;  // most recently used first
    // Different rings can hash alike, so a lookup scans the whole equal range and compares the
    // ring itself.
    std::unordered_multimap<uint64_t, std::list<Entry>::iterator> by_key;
    size_t vertices = 0;

    void forget_oldest() {
        Entry& e = entries.back();
        // Only the map entry pointing at this last node is removed; others sharing the hash stay.
        auto [lo, hi] = by_key.equal_range(e.key);
        for (auto it = lo; it != hi; ++it)
            if (it->second == std::prev(entries.end())) {
                by_key.erase(it);
                break;
            }
        vertices -= e.vertices;
        entries.pop_back();
    }
};

Memory& memory_of_thread() {
    thread_local Memory m;
    return m;
}

uint64_t key_of(const std::vector<Vertex>& ring, int32_t distance) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(distance));
    auto mix = [&](uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    };
    for (const Vertex& v : ring) mix((uint64_t(uint32_t(v.x)) << 32) | uint32_t(v.y));
    mix(ring.size());
    return h;
}

}  // namespace

std::vector<Shape> remembered_shrink(const Polygon& ring, int32_t distance) {
    const std::vector<Vertex>& v = ring.vertices();
    if (v.size() < kRememberFrom || geo::offset::CrossingBound::open())
        return geo::offset::offset_shape(Shape(ring), distance);
    Memory& m = memory_of_thread();
    const uint64_t key = key_of(v, distance);
    auto [lo, hi] = m.by_key.equal_range(key);
    for (auto it = lo; it != hi; ++it) {
        const Entry& e = *it->second;
        if (e.distance == distance && e.ring == v) {
            // splice relinks the node without invalidating iterators, so the by_key entry keeps
            // pointing at it.
            m.entries.splice(m.entries.begin(), m.entries, it->second);
            return e.shrunk;
        }
    }
    std::vector<Shape> shrunk = geo::offset::offset_shape(Shape(ring), distance);
    size_t vertices = v.size();
    for (const Shape& s : shrunk) vertices += s.is_polygon() ? s.as_polygon()->size() : 4;
    // A result over a quarter of the limit (524288 vertices) is returned without being kept, so no
    // single entry can push out most of the memory.
    if (vertices > kMostKeptVertices / 4) return shrunk;
    while (!m.entries.empty() && m.vertices + vertices > kMostKeptVertices) m.forget_oldest();
    m.entries.push_front(Entry{key, distance, v, shrunk, vertices});
    m.by_key.emplace(key, m.entries.begin());
    m.vertices += vertices;
    return shrunk;
}

}  // namespace zor_core::drc::interaction
