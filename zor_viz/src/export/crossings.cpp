#include "export/crossings.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "export/path_data.hpp"

namespace zor_viz::export_ {

namespace {

using path_data::Point;
// Kept in single precision: a path of ten million segments is kept whole while it is judged.
struct Stored {
    float x = 0.0f, y = 0.0f;
};
struct Segment {
    Stored a, b;
};
float narrow(double v) {
    constexpr double kMax = 3.0e38;
    return static_cast<float>(std::clamp(v, -kMax, kMax));
}
Segment segment(Point a, Point b) { return {{narrow(a.x), narrow(a.y)}, {narrow(b.x), narrow(b.y)}}; }

double cross(Stored o, Stored a, Stored b) {
    return (double{a.x} - o.x) * (double{b.y} - o.y) - (double{a.y} - o.y) * (double{b.x} - o.x);
}

// Whether two segments cross at a point inside both (touching ends do not count).
bool crossing(const Segment& s, const Segment& t) {
    const double d1 = cross(s.a, s.b, t.a), d2 = cross(s.a, s.b, t.b);
    const double d3 = cross(t.a, t.b, s.a), d4 = cross(t.a, t.b, s.b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

uint64_t counted_crossings(const std::vector<Segment>& segs) {
    const uint64_t n = segs.size();
    if (n < 2) return 0;
    const uint64_t pairs = n * (n - 1) / 2;
    // Small paths are counted whole; larger ones from pairs drawn with a fixed generator, so that
    // a document is always judged the same. Four pairs a segment find crossings once there are
    // an eighth as many as segments, long before they cost the renderer a second.
    const uint64_t samples = std::max<uint64_t>(1024, 4 * n);
    if (pairs <= samples) {
        uint64_t hits = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            for (size_t j = i + 1; j < segs.size(); ++j) hits += crossing(segs[i], segs[j]);
        }
        return hits;
    }
    uint64_t state = 0x9E3779B97F4A7C15ull ^ n;
    auto next = [&state]() {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    uint64_t hits = 0;
    for (uint64_t k = 0; k < samples; ++k) {
        const uint64_t i = next() % n, j = next() % n;
        if (i != j) hits += crossing(segs[i], segs[j]);
    }
    // hits / samples of the ordered pairs (i != j almost always) cross.
    return static_cast<uint64_t>(static_cast<double>(hits) / static_cast<double>(samples) * static_cast<double>(pairs));
}

}  // namespace

uint64_t estimated_crossings(std::string_view data, bool points, double& length) {
    // Reused from call to call (a document holds many small paths); a large one is let go.
    thread_local std::vector<Segment> segs;
    segs.clear();
    // Curves and arcs as their chords.
    length = 0.0;
    auto chord = [&length](const path_data::Step& s) {
        segs.push_back(segment(s.from, s.to));
        length += path_data::length_bound(s);
    };
    if (points) path_data::each_point_step(data, chord);
    else path_data::each_step(data, chord);
    const uint64_t crossings = counted_crossings(segs);
    if (segs.capacity() > (size_t{1} << 16)) std::vector<Segment>().swap(segs);
    return crossings;
}

}  // namespace zor_viz::export_
