// The probe half of the polygon-mode width test: rays cast from the edges near convex corners
// straight into the polygon; where one meets the opposite boundary closer than the width, a strip
// between the edge and the boundary it met is a candidate violation.
//
// The work follows the boundary that is actually near. Each probed edge first finds, through the
// segment index, the edges that reach into the band in front of it up to the width and the
// offsets along it where they do; elsewhere no ray can come out short, so none is cast. Where a
// single such edge is all a ray could meet, the ray's hit moves along a line as the offset
// changes, so whether it is short changes at most twice: rays are cast only near those changes
// (and at the ends of a strip), and the offsets between are short or not as their neighbours say.
// A strip keeps its two ends on the probed edge and, on the far side, only the points where the
// boundary it meets changes: the samples between lie on the same two lines.

#include <algorithm>
#include <cmath>
#include <limits>

#include "drc/checks/box_index.hpp"
#include "drc/checks/chain_index.hpp"
#include "zor_core/drc/checks/min_width.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/pip.hpp"

namespace zor_core::drc::checks::min_width {

using geo::Vector2;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRayLift = 0.0001;
constexpr double kParallel = 1e-12;
constexpr double kLeastHit = 0.000001;
constexpr double kShortestEdge = 1e-9;
constexpr double kFirstProbe = 0.25;
constexpr double kProbeSpacing = 0.5;
constexpr double kEndMargin = 0.125;
constexpr double kLeastInfluence = 0.25;
constexpr double kBisection = 0.1;
constexpr double kSmallestPiece = 1.0;
constexpr double kInside = 0.000001;
// Probes and strip samples are spaced 0.5 and `step` apart; on edges billions of DBU long behind a
// needle-sharp corner that would be billions of rays, so the spacing widens to keep each run of
// them within this count.
constexpr double kMaxRays = 1 << 12;

struct Segment {
    double min_x, max_x, min_y, max_y;
    Vector2 start;
    Vector2 direction;
};

double abs_area(const PolygonF64& p) { return std::fabs(p.signed_area()); }

// An edge that can stop a ray of the probed edge short: `lo` to `hi` are the offsets along the
// probed edge where it lies in the band in front of it.
struct Candidate {
    const Segment* seg;
    uint32_t id;
    double lo, hi;
};

// The offsets along the probed edge (from `a`, unit direction `d`, inward normal `m`) at which a
// ray can meet `s` at a distance between 0 and `width`: the part of `s` inside that band, projected
// onto the edge and widened by `slack`. False when no part of `s` is in the band. The slack covers
// the rounding of the ray test and the small reach of its hits past a segment's ends, so a ray
// outside every interval can never come out short.
bool band_offsets(const Segment& s, Vector2 a, Vector2 d, Vector2 m, double width, double slack, double& lo,
                  double& hi) {
    const Vector2 p0 = s.start - a, p1 = s.start + s.direction - a;
    const double s0 = m.dot(p0), s1 = m.dot(p1), t0 = d.dot(p0), t1 = d.dot(p1);
    const double below = -slack, above = width + slack;
    double u0 = 0.0, u1 = 1.0;
    if (s0 == s1) {
        if (!(s0 >= below && s0 <= above)) return false;
    } else {
        double ua = (below - s0) / (s1 - s0), ub = (above - s0) / (s1 - s0);
        if (ua > ub) std::swap(ua, ub);
        u0 = std::max(u0, ua);
        u1 = std::min(u1, ub);
        if (!(u0 <= u1)) return false;
    }
    const double ta = t0 + (t1 - t0) * u0, tb = t0 + (t1 - t0) * u1;
    lo = std::min(ta, tb) - slack;
    hi = std::max(ta, tb) + slack;
    return lo <= hi;
}

// The candidates of one edge, looked up by offset: few are scanned whole, more are kept in
// buckets along the edge.
class CandidateLookup {
public:
    void reset() {
        cands_.clear();
        buckets_ = 0;
    }
    void add(const Candidate& c) { cands_.push_back(c); }
    bool empty() const noexcept { return cands_.empty(); }
    const std::vector<Candidate>& all() const noexcept { return cands_; }

    void build() {
        buckets_ = 0;
        if (cands_.size() <= 8) return;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo, span = 0.0;
        for (const Candidate& c : cands_) {
            lo = std::min(lo, c.lo);
            hi = std::max(hi, c.hi);
            span += c.hi - c.lo;
        }
        const double range = hi - lo;
        if (!(range > 0.0) || !std::isfinite(range)) return;
        // About four entries per candidate at most, whatever their lengths.
        const double n = double(cands_.size());
        const double want = std::floor(4.0 * n * range / (span + range));
        if (!(want >= 2.0)) return;
        const size_t b = size_t(std::min(want, 4096.0));
        origin_ = lo;
        inv_width_ = double(b) / range;
        buckets_ = b;
        starts_.assign(b + 1, 0);
        for (const Candidate& c : cands_)
            for (size_t k = bucket(c.lo); k <= bucket(c.hi); ++k) ++starts_[k + 1];
        for (size_t k = 0; k < b; ++k) starts_[k + 1] += starts_[k];
        items_.resize(starts_[b]);
        std::vector<uint32_t> fill(starts_.begin(), starts_.end() - 1);
        for (uint32_t i = 0; i < cands_.size(); ++i)
            for (size_t k = bucket(cands_[i].lo); k <= bucket(cands_[i].hi); ++k) items_[fill[k]++] = i;
    }

    // Calls f for every candidate whose offsets hold t.
    template <class F>
    void each(double t, F&& f) const {
        if (buckets_ == 0) {
            for (const Candidate& c : cands_)
                if (c.lo <= t && t <= c.hi) f(c);
            return;
        }
        if (!(t >= origin_)) return;
        const size_t k = bucket(t);
        for (uint32_t i = starts_[k]; i < starts_[k + 1]; ++i) {
            const Candidate& c = cands_[items_[i]];
            if (c.lo <= t && t <= c.hi) f(c);
        }
    }

private:
    size_t bucket(double t) const noexcept {
        const double k = std::floor((t - origin_) * inv_width_);
        if (!(k > 0.0)) return 0;
        if (!(k < double(buckets_ - 1))) return buckets_ - 1;
        return size_t(k);
    }

    std::vector<Candidate> cands_;
    size_t buckets_ = 0;
    double origin_ = 0.0, inv_width_ = 1.0;
    std::vector<uint32_t> starts_, items_;
};

// Offsets base, base + spacing, ... (count of them): a group of probes or the samples of a strip.
struct Offsets {
    double base = 0.0;
    double spacing = kProbeSpacing;
    size_t count = 0;

    double at(size_t k) const noexcept { return base + spacing * double(k); }

    // Those from `base` while within `limit`.
    static Offsets upto(double base, double spacing, double limit) {
        Offsets o;
        o.base = base;
        o.spacing = spacing;
        if (!(base <= limit) || !(spacing > 0.0) || !std::isfinite(limit) || !std::isfinite(spacing)) return o;
        const double k = std::floor((limit - base) / spacing);
        size_t n = std::isfinite(k) && k >= 0.0 ? size_t(std::min(k, 4.0 * kMaxRays)) + 1 : 1;
        while (n > 1 && !(o.at(n - 1) <= limit)) --n;
        while (o.at(n) <= limit) ++n;
        o.count = n;
        return o;
    }

    // The first index whose offset is at least x (above x when `strictly`), or count.
    size_t first_from(double x, bool strictly) const noexcept {
        auto past = [&](size_t k) { return strictly ? at(k) > x : at(k) >= x; };
        const double k = std::ceil((x - base) / spacing);
        size_t i = !(k > 0.0) ? 0 : size_t(std::min(k, double(count)));
        while (i > 0 && past(i - 1)) --i;
        while (i < count && !past(i)) ++i;
        return i;
    }
};

// The union of many strips, halves first: strips cast across a small polygon from all round it
// cross one another near its middle, and one union of them all meets every crossing at once,
// while the union of each half has left its middle behind. Strips come in edge order, so each
// half lies along one part of the boundary.
std::vector<PolygonF64> unite_strips(std::vector<PolygonF64> strips) {
    constexpr size_t kAtOnce = 32;
    if (strips.size() > kAtOnce) {
        std::vector<PolygonF64> back(std::make_move_iterator(strips.begin() + std::ptrdiff_t(strips.size() / 2)),
                                     std::make_move_iterator(strips.end()));
        strips.resize(strips.size() / 2);
        std::vector<PolygonF64> front = unite_strips(std::move(strips));
        for (PolygonF64& r : unite_strips(std::move(back))) front.push_back(std::move(r));
        strips = std::move(front);
    }
    return errors::or_panic(geo::boolean_f64::union_f64(strips)).polygons;
}

// Index ranges, inclusive, kept merged as they are appended in order.
void append_range(std::vector<std::pair<size_t, size_t>>& ranges, size_t lo, size_t hi) {
    if (!ranges.empty() && ranges.back().second + 1 >= lo)
        ranges.back().second = std::max(ranges.back().second, hi);
    else
        ranges.emplace_back(lo, hi);
}

}  // namespace

std::vector<double> convex_vertex_influence(const std::vector<Vector2>& ring, double min_width) {
    const size_t n = ring.size();
    std::vector<double> out(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const Vector2 p = ring[(i + n - 1) % n], v = ring[i], q = ring[(i + 1) % n];
        const Vector2 e1 = v - p, e2 = q - v;
        const double cross = e1.x * e2.y - e2.x * e1.y;
        const double dot = e1.dot(e2);
        if (!(cross > 1e-8)) continue;
        const double s = std::sin((kPi - std::atan2(cross, dot)) / 2.0);
        out[i] = s > 1e-9 ? min_width / s : 0.0;
    }
    return out;
}

std::vector<PolygonF64> edge_perp_violations(const PolygonF64& polygon, double min_width, double step,
                                             ProbeWork* work) {
    ProbeWork none;
    ProbeWork& tally = work ? *work : none;
    std::vector<PolygonF64> out;
    const size_t n = polygon.size();
    if (n == 0 || !(step > 0.0)) return out;
    std::vector<Vector2> ring = polygon.vertices();
    if (polygon.signed_area() < 0.0) std::reverse(ring.begin(), ring.end());
    // Both ends of a slit occur twice in the ring: most rings repeat no point and have none.
    std::vector<bool> slit;
    if (!std::all_of(ring.begin(), ring.end(), [](const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); })) {
        slit = geo::keyhole::find_slit_edges_f64(ring).is_slit;
    } else {
        std::vector<Vector2> sorted = ring;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Vector2& p, const Vector2& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
        const bool repeats = std::adjacent_find(sorted.begin(), sorted.end(), [](const Vector2& p, const Vector2& q) {
                                 return p.x == q.x && p.y == q.y;
                             }) != sorted.end();
        if (repeats) slit = geo::keyhole::find_slit_edges_f64(ring).is_slit;
    }
    auto is_slit = [&](size_t i) { return i < slit.size() && slit[i]; };

    std::vector<Segment> segs;
    std::vector<geo::EdgeBox> seg_boxes;
    std::vector<uint32_t> seg_of_edge(n, UINT32_MAX);
    for (size_t i = 0; i < n; ++i) {
        if (is_slit(i)) continue;
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        Segment s{std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), a, b - a};
        seg_of_edge[i] = uint32_t(segs.size());
        segs.push_back(s);
        seg_boxes.push_back({s.min_x, s.min_y, s.max_x, s.max_y});
    }
    const std::vector<double> influence = convex_vertex_influence(ring, min_width);
    const double reach = 2.0 + min_width;
    // A ray shorter than the width by less than the float engine's grid step on this polygon may
    // only measure how the union that drew it (a wire's pieces, say) rounded its outline.
    const double short_threshold = min_width - std::max(0.000001, 8.0 * geo::boolean_f64::grid_step(geo::bounds(ring)));
    const ChainIndex index(seg_boxes);
    double longest = 0.0;
    for (const Segment& s : segs) longest = std::max(longest, s.direction.length());

    std::vector<PolygonF64> strips;
    std::vector<uint32_t> found;
    CandidateLookup lookup;
    // The offsets where the candidates covering an offset change, and which one covers each
    // stretch between: an index into the candidates, kNone or kSeveral.
    constexpr int32_t kNone = -1, kSeveral = -2;
    std::vector<double> ends;
    std::vector<int32_t> alone;
    std::vector<std::pair<size_t, size_t>> shorts;
    struct Sample {
        size_t k;
        Vector2 near, far;
        uint32_t seg;
        bool joined;  // the samples between it and the one recorded before are short too
    };
    std::vector<Sample> samples;
    constexpr double kEps = std::numeric_limits<double>::epsilon();
    for (size_t i = 0; i < n; ++i) {
        if (is_slit(i)) continue;
        const Vector2 a = ring[i], b = ring[(i + 1) % n];
        const double L = (b - a).length();
        if (!(L >= kShortestEdge) || !std::isfinite(L)) continue;
        const Vector2 d = (b - a) * (1.0 / L);
        const Vector2 m{-d.y, d.x};

        // The probes: from the start side, then from the end side; the two groups may overlap.
        Offsets first, second;
        const double f = influence[i];
        if (f > kLeastInfluence) {
            const double limit = std::min(f, L - kEndMargin);
            first = Offsets::upto(kFirstProbe, std::max(kProbeSpacing, (limit - kFirstProbe) / kMaxRays), limit);
        }
        const double g = influence[(i + 1) % n];
        if (g > kLeastInfluence) {
            const double start = std::max(L - g, kFirstProbe), limit = L - kEndMargin;
            second = Offsets::upto(start, std::max(kProbeSpacing, (limit - start) / kMaxRays), limit);
        }
        const size_t total = first.count + second.count;
        if (total == 0) continue;
        auto offset = [&](size_t k) { return k < first.count ? first.at(k) : second.at(k - first.count); };

        // The edges in front that reach into the band up to the width, over the offsets where
        // rays are cast (probes and bisection within the edge, strip samples up to half a sample
        // past it). The probed edge itself is never hit: its rays start above it.
        const double last_ray = L + 0.5 * std::max(step, L / kMaxRays) + 1.0;
        lookup.reset();
        // The edges whose boxes touch the edge's box grown by the reach, as a grid would hand them
        // over, but only those that can meet the band in front: a candidate below reaches into it
        // by the slack at most, which no edge's slack exceeds. The band is looked up along the
        // boundary, so an edge far inside a threshold that spans the polygon meets a handful of
        // the boundary's edges instead of every one.
        const geo::EdgeBox grown{std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                                 std::max(a.y, b.y) + reach};
        const double margin = 2.0 * (1.0 + 4e-9 * (longest + L + min_width)) + 1.0;
        const double t0 = -margin, t1 = last_ray + margin, n0 = -margin, n1 = min_width + margin;
        index.query(
            [&](const geo::EdgeBox& q) {
                if (q.max_x < grown.min_x || grown.max_x < q.min_x || q.max_y < grown.min_y || grown.max_y < q.min_y)
                    return false;
                const Vector2 c{0.5 * (q.min_x + q.max_x) - a.x, 0.5 * (q.min_y + q.max_y) - a.y};
                const double hx = 0.5 * (q.max_x - q.min_x), hy = 0.5 * (q.max_y - q.min_y);
                const double ct = d.dot(c), et = std::fabs(d.x) * hx + std::fabs(d.y) * hy;
                const double cn = m.dot(c), en = std::fabs(m.x) * hx + std::fabs(m.y) * hy;
                // Not refuted by either axis of the band (a box of infinite extent never is).
                return !(ct + et < t0 || ct - et > t1 || cn + en < n0 || cn - en > n1);
            },
            found);
        tally.candidates += found.size();
        for (uint32_t k : found) {
            if (k == seg_of_edge[i]) continue;
            const Segment& s = segs[k];
            if (!(m.dot(s.start - a) >= 0.0 || m.dot(s.start + s.direction - a) >= 0.0)) continue;
            const double slack = 1.0 + 4e-9 * (s.direction.length() + L + min_width);
            double lo, hi;
            if (band_offsets(s, a, d, m, min_width, slack, lo, hi) && hi >= 0.0 && lo <= last_ray)
                lookup.add({&s, k, lo, hi});
        }
        if (lookup.empty()) continue;
        lookup.build();
        const std::vector<Candidate>& cands = lookup.all();

        ends.clear();
        for (const Candidate& c : cands) {
            ends.push_back(c.lo);
            ends.push_back(c.hi);
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        alone.assign(ends.size(), kNone);
        {
            // Stretch j lies between ends[j] and ends[j + 1]; a candidate covers those from the
            // stretch its start opens to the one its end closes.
            std::vector<int32_t> count(ends.size() + 1, 0);
            std::vector<int64_t> sum(ends.size() + 1, 0);
            for (size_t c = 0; c < cands.size(); ++c) {
                const size_t from = size_t(std::lower_bound(ends.begin(), ends.end(), cands[c].lo) - ends.begin());
                const size_t to = size_t(std::lower_bound(ends.begin(), ends.end(), cands[c].hi) - ends.begin());
                ++count[from];
                --count[to];
                sum[from] += int64_t(c);
                sum[to] -= int64_t(c);
            }
            int32_t cover = 0;
            int64_t which = 0;
            for (size_t j = 0; j + 1 < ends.size(); ++j) {
                cover += count[j];
                which += sum[j];
                alone[j] = cover == 0 ? kNone : cover == 1 ? int32_t(which) : kSeveral;
            }
        }

        auto ray = [&](double t, double& best, uint32_t& hit) {
            const Vector2 P = a + t * d + kRayLift * m;
            ++tally.rays;
            best = std::numeric_limits<double>::infinity();
            hit = UINT32_MAX;
            lookup.each(t, [&](const Candidate& c) {
                ++tally.segment_tests;
                const Vector2 E = c.seg->direction;
                const double den = m.x * E.y - m.y * E.x;
                if (std::fabs(den) < kParallel) return;
                const Vector2 SP = c.seg->start - P;
                const double h = SP.cross(E) / den;
                if (h <= kLeastHit) return;
                const double u = SP.cross(m) / den;
                if (h <= reach && u >= -1e-9 && u <= 1.000000001 && h < best) {
                    best = h;
                    hit = c.id;
                }
            });
            const double len = best + kRayLift;
            return std::isfinite(len) && len < short_threshold;
        };
        auto is_short = [&](double t) {
            double best;
            uint32_t hit;
            return ray(t, best, hit);
        };
        auto bisect = [&](double short_end, double other_end) {
            while (std::fabs(short_end - other_end) > kBisection) {
                const double mid = 0.5 * (short_end + other_end);
                if (is_short(mid))
                    short_end = mid;
                else
                    other_end = mid;
            }
            return short_end;
        };

        // Goes through offsets k in [0, o.count) in order: `cast(k)` for each one whose ray must
        // be cast, `sure(k0, k1, c)` for each range whose rays would all come out short against
        // candidate c alone. Offsets reported by neither are not short.
        auto scan = [&](const Offsets& o, auto&& cast, auto&& sure) {
            if (o.count == 0) return;
            size_t k = o.first_from(ends.front(), false);
            for (size_t j = 0; j < ends.size(); ++j) {
                // An offset on an end: covered by whatever covers that point.
                const size_t past = o.first_from(ends[j], true);
                for (; k < past; ++k) cast(k);
                if (j + 1 == ends.size() || k >= o.count) break;
                const size_t stop = o.first_from(ends[j + 1], false);
                if (alone[j] == kSeveral) {
                    for (; k < stop; ++k) cast(k);
                } else if (alone[j] >= 0 && k < stop) {
                    // One candidate: its hit parameter u and distance h are linear in the offset,
                    // so the ray is short on one interval of it. Where each test holds (or fails)
                    // by more than its rounding the answer is sure; rays are cast in between.
                    const Candidate& c = cands[size_t(alone[j])];
                    const Vector2 E = c.seg->direction;
                    const double den = m.x * E.y - m.y * E.x;
                    if (!(std::fabs(den) < kParallel)) {
                        const Vector2 Q = c.seg->start - a - kRayLift * m;
                        const double span = std::max(std::fabs(ends[j]), std::fabs(ends[j + 1]));
                        const double scale = std::fabs(a.x) + std::fabs(a.y) + std::fabs(c.seg->start.x) +
                                             std::fabs(c.seg->start.y) + span + 1.0;
                        const double eh = 64.0 * kEps * scale * (std::fabs(E.x) + std::fabs(E.y)) / std::fabs(den);
                        const double eu = 64.0 * kEps * scale / std::fabs(den);
                        const double h0 = Q.cross(E) / den, h1 = -d.cross(E) / den;
                        const double u0 = Q.cross(m) / den, u1 = -d.cross(m) / den;
                        // Sure: [y0, y1]; possible: [z0, z1].
                        double y0 = -std::numeric_limits<double>::infinity(), y1 = -y0, z0 = y0, z1 = y1;
                        // The test p + q t > 0, sure beyond e either way.
                        auto test = [&](double p, double q, double e) {
                            e += 64.0 * kEps * (std::fabs(p) + std::fabs(q) * span);
                            if (q == 0.0) {
                                if (!(p > e)) y1 = -std::numeric_limits<double>::infinity();
                                if (!(p >= -e)) z1 = -std::numeric_limits<double>::infinity();
                            } else if (q > 0.0) {
                                y0 = std::max(y0, (e - p) / q);
                                z0 = std::max(z0, (-e - p) / q);
                            } else {
                                y1 = std::min(y1, (e - p) / q);
                                z1 = std::min(z1, (-e - p) / q);
                            }
                        };
                        test(h0 - kLeastHit, h1, eh);
                        test(reach - h0, -h1, eh);
                        test(short_threshold - kRayLift - h0, -h1, eh);
                        test(u0 + 1e-9, u1, eu);
                        test(1.000000001 - u0, -u1, eu);
                        if (!std::isfinite(h0 + h1 + u0 + u1) || std::isnan(y0) || std::isnan(y1) ||
                            std::isnan(z0) || std::isnan(z1)) {
                            for (; k < stop; ++k) cast(k);
                        } else {
                            const size_t zk0 = std::max(k, o.first_from(z0, false));
                            const size_t zk1 = std::min(stop, o.first_from(z1, true));
                            size_t yk0 = std::max(zk0, o.first_from(y0, true));
                            size_t yk1 = std::min(zk1, o.first_from(y1, false));
                            if (yk0 >= yk1) yk0 = yk1 = zk1;
                            for (k = zk0; k < yk0; ++k) cast(k);
                            if (yk0 < yk1) sure(yk0, yk1 - 1, c);
                            for (k = yk1; k < zk1; ++k) cast(k);
                        }
                    }
                }
                k = stop;
            }
        };

        // The short probes, as ranges of positions in the probe list.
        shorts.clear();
        for (const Offsets* group : {&first, &second}) {
            const size_t base = group == &first ? 0 : first.count;
            scan(
                *group, [&](size_t k) { if (is_short(group->at(k))) append_range(shorts, base + k, base + k); },
                [&](size_t k0, size_t k1, const Candidate&) { append_range(shorts, base + k0, base + k1); });
        }

        // Runs of consecutive short probes, in list order.
        for (const auto& [p, q] : shorts) {
            double s = offset(p);
            if (p > 0)
                s = bisect(offset(p), offset(p - 1));
            else if (offset(p) > kBisection)
                s = bisect(offset(p), 0.0);
            double e = offset(q);
            if (q + 1 == total) {
                if (L - offset(q) > kBisection) e = bisect(offset(q), L);
            } else if (std::fabs(offset(q + 1) - offset(q)) > kBisection) {
                e = bisect(offset(q), offset(q + 1));
            }

            // The strip's samples: s, s + sample, ... up to half a sample past e.
            const double sample = std::max(step, (e - s) / kMaxRays);
            const Offsets at = Offsets::upto(s, sample, e + 0.5 * sample);
            samples.clear();
            auto record = [&](size_t k) {
                const double t = at.at(k);
                double best;
                uint32_t hit;
                if (!ray(t, best, hit)) return false;
                const Vector2 pn = a + t * d;
                samples.push_back({k, pn, pn + (best + kRayLift) * m, hit, !samples.empty() && samples.back().k + 1 == k});
                return true;
            };
            scan(
                at, [&](size_t k) { record(k); },
                [&](size_t k0, size_t k1, const Candidate& c) {
                    // The samples between the two ends meet the same edge on one line.
                    const size_t mark = samples.size();
                    const bool ends_hold = record(k0) && samples.back().seg == c.id &&
                                           (k1 == k0 || (record(k1) && samples.back().seg == c.id));
                    if (!ends_hold) {
                        samples.resize(mark);
                        for (size_t k = k0; k <= k1; ++k) record(k);
                    } else if (k1 != k0) {
                        samples.back().joined = true;
                    }
                });
            // A strip spans one stretch of consecutive short samples. A run of short probes can pass
            // over offsets that are not short (its probes near the two ends of an edge whose middle
            // is wide): joined across them, the strip would cover the wide middle as well.
            for (size_t from = 0; from < samples.size();) {
                size_t to = from + 1;
                while (to < samples.size() && samples[to].joined) ++to;
                if (to - from >= 2) {
                    // The near points lie on the probed edge; a far point between two others on the
                    // same edge lies on their line.
                    std::vector<Vector2> strip = {samples[from].near, samples[to - 1].near};
                    for (size_t k = to; k-- > from;) {
                        const bool inner = k > from && k + 1 < to;
                        if (inner && samples[k - 1].seg == samples[k].seg && samples[k + 1].seg == samples[k].seg)
                            continue;
                        strip.push_back(samples[k].far);
                    }
                    tally.strip_points += strip.size();
                    strips.emplace_back(std::move(strip));
                }
                from = to;
            }
        }
    }
    if (strips.empty()) return out;

    // Merge overlapping strips group by group.
    std::vector<PolygonF64> merged;
    if (strips.size() == 1) {
        merged = errors::or_panic(geo::boolean_f64::union_f64(strips)).polygons;
    } else {
        std::vector<geo::EdgeBox> boxes;
        for (const PolygonF64& s : strips) boxes.push_back(geo::bounds(s.vertices()));
        std::vector<size_t> parent(strips.size());
        for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
        auto find = [&](size_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        const BoxIndex strip_index(boxes, 1.0);
        std::vector<size_t> overlaps(strips.size(), 0);
        for (size_t k = 0; k < strips.size(); ++k) {
            strip_index.query(boxes[k], found, int64_t(k));
            overlaps[k] = found.size();
            for (uint32_t j : found) {
                const size_t rk = find(k), rj = find(j);
                if (rk != rj) parent[std::max(rk, rj)] = std::min(rk, rj);
            }
        }
        std::vector<std::vector<size_t>> groups;
        std::vector<size_t> slot(strips.size(), SIZE_MAX);
        for (size_t k = 0; k < strips.size(); ++k) {
            const size_t r = find(k);
            if (slot[r] == SIZE_MAX) {
                slot[r] = groups.size();
                groups.emplace_back();
            }
            groups[slot[r]].push_back(k);
        }
        for (const auto& g : groups) {
            if (g.size() == 1) {
                merged.push_back(strips[g[0]]);
                continue;
            }
            std::vector<PolygonF64> members;
            size_t pairs = 0;
            for (size_t k : g) {
                members.push_back(strips[k]);
                pairs += overlaps[k];
            }
            // Strips that overlap only their neighbours along the boundary go in one union.
            std::vector<PolygonF64> united = pairs > 8 * g.size()
                                                 ? unite_strips(std::move(members))
                                                 : errors::or_panic(geo::boolean_f64::union_f64(members)).polygons;
            for (PolygonF64& r : united) merged.push_back(std::move(r));
        }
    }

    // Pieces with a vertex outside the polygon are cut to it, each ring as a region of its own.
    // One intersection of them all, each made counter-clockwise, is the union of what one
    // intersection per piece gives, at the cost of one pass over the polygon.
    const geo::pip::PreparedPolygon prepared(polygon);
    std::vector<PolygonF64> outside;
    for (PolygonF64& piece : merged) {
        const bool inside = std::all_of(piece.vertices().begin(), piece.vertices().end(),
                                        [&](const Vector2& v) { return prepared.contains(v, kInside); });
        if (inside) {
            if (abs_area(piece) > kSmallestPiece) out.push_back(std::move(piece));
        } else if (piece.size() >= 3) {
            outside.emplace_back(piece.to_ccw());
        }
    }
    if (!outside.empty()) {
        for (PolygonF64& r : errors::or_panic(geo::boolean_f64::intersection_f64(outside, {polygon})).polygons)
            if (abs_area(r) > kSmallestPiece) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace zor_core::drc::checks::min_width
