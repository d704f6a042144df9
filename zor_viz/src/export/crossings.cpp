#include "export/crossings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace zor_viz::export_ {

namespace {

struct Point {
    double x = 0.0, y = 0.0;
};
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
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// The next number at `p` (a sign, digits, a point, an exponent), or nothing at a command letter
// or the end.
bool next_number(std::string_view s, size_t& p, double& v) {
    while (p < s.size() && is_separator(s[p])) ++p;
    if (p >= s.size()) return false;
    size_t from = p;
    if (s[from] == '+') ++from;
    const auto r = std::from_chars(s.data() + from, s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        v = 0.0;  // the renderer would not draw it sensibly either; its place matters little
    } else if (r.ec != std::errc()) {
        return false;
    }
    p = static_cast<size_t>(r.ptr - s.data());
    if (!std::isfinite(v)) v = 0.0;
    return true;
}

// The segments of path data: lines and the chords of curves and arcs.
void path_segments(std::string_view d, std::vector<Segment>& out) {
    Point cur, start;
    char command = 0;
    size_t p = 0;
    double args[7];
    while (p < d.size()) {
        while (p < d.size() && is_separator(d[p])) ++p;
        if (p >= d.size()) break;
        const char c = d[p];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            command = c;
            ++p;
            if (c == 'Z' || c == 'z') {
                out.push_back(segment(cur, start));
                cur = start;
            }
            continue;
        }
        const char lower = static_cast<char>(command | 0x20);
        size_t count = 0;
        switch (lower) {
            case 'm': case 'l': case 't': count = 2; break;
            case 'h': case 'v': count = 1; break;
            case 'c': count = 6; break;
            case 's': case 'q': count = 4; break;
            case 'a': count = 7; break;
            default: return;  // numbers without a command: the renderer stops here too
        }
        size_t got = 0;
        double v = 0.0;
        while (got < count && next_number(d, p, v)) args[got++] = v;
        if (got < count) return;
        const bool relative = command >= 'a';
        Point to = cur;
        if (lower == 'h') {
            to.x = relative ? cur.x + args[0] : args[0];
        } else if (lower == 'v') {
            to.y = relative ? cur.y + args[0] : args[0];
        } else {
            to = {args[count - 2], args[count - 1]};
            if (relative) to = {cur.x + to.x, cur.y + to.y};
        }
        if (lower == 'm') {
            start = to;
            command = relative ? 'l' : 'L';  // further pairs are lines
        } else {
            out.push_back(segment(cur, to));
        }
        cur = to;
    }
}

void point_segments(std::string_view list, std::vector<Segment>& out) {
    size_t p = 0, count = 0;
    double x = 0.0, y = 0.0;
    Point first, last;
    while (next_number(list, p, x) && next_number(list, p, y)) {
        if (count++ == 0) first = {x, y};
        else out.push_back(segment(last, {x, y}));
        last = {x, y};
    }
    if (count > 2) out.push_back(segment(last, first));  // a polygon closes
}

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

uint64_t estimated_crossings(std::string_view data, bool points) {
    // Reused from call to call (a document holds many small paths); a large one is let go.
    thread_local std::vector<Segment> segs;
    segs.clear();
    if (points) point_segments(data, segs);
    else path_segments(data, segs);
    const uint64_t crossings = counted_crossings(segs);
    if (segs.capacity() > (size_t{1} << 16)) std::vector<Segment>().swap(segs);
    return crossings;
}

}  // namespace zor_viz::export_
