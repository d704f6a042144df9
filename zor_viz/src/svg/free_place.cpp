#include "svg/free_place.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "total_order.hpp"

namespace zor_viz::svg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Relative to the largest number taking part, a bound on the rounding of the few operations that
// move a box (some 10^-15), with room to spare.
constexpr double kRounding = 1e-13;

double lower(const Box& b, bool x) { return x ? b.minx : b.miny; }
double upper(const Box& b, bool x) { return x ? b.maxx : b.maxy; }

// Whether `o` lies level with `b` across the axis `b` moves along: only such a box can meet it.
bool level(const Box& b, const Box& o, bool x) {
    return x ? (b.miny < o.maxy && o.miny < b.maxy) : (b.minx < o.maxx && o.minx < b.maxx);
}

Point moved(const Slide& q, double d) {
    return q.along_x ? Point{q.base[0] + d, q.base[1]} : Point{q.base[0], q.base[1] + d};
}

// The order places are tried in: nearer first; of two as far, the one `prefer` points to.
bool tried_before(double a, double b, double prefer) {
    if (std::fabs(a) != std::fabs(b)) return total_less(std::fabs(a), std::fabs(b));
    return a * prefer > b * prefer;
}

// The two places past `o` for the text whose box at its own place is `b`: `gap` beyond o's far
// side, and `gap` before its near side.
std::array<double, 2> places_past(const Box& b, const Box& o, const Slide& q) {
    return {upper(o, q.along_x) + q.gap - lower(b, q.along_x), lower(o, q.along_x) - q.gap - upper(b, q.along_x)};
}

enum class Outcome { Found, None, Unsure };

struct Walked {
    Outcome outcome;
    double d = 0.0;
};

// The nearest free place on one side of the text's own (taken) place: `up` for places beyond it
// along the axis, else those before it. Each step stands at a taken place, takes the farthest
// end of the boxes in its way as the bound past which the next place must lie (moving up, its
// lower edge at or past the bound; moving down, its upper edge at or before it), and looks for
// that place among the boxes near the bound: the box whose end made the bound offers one `gap`
// past it, so nothing nearer hides farther away.
Walked walk(const PlacedBoxes& placed, const Runs* runs, const Slide& q, const BoxAt& box_at, const Box& b0, bool up) {
    const bool x = q.along_x;
    const double height = upper(b0, x) - lower(b0, x);
    std::vector<uint32_t> found;
    Box at = b0;
    double bound = up ? -kInf : kInf;
    for (size_t step = 0; step <= placed.size() + 1; ++step) {
        placed.overlapping(at, found);
        if (found.empty()) return {Outcome::Unsure};  // `at` was found taken
        double next = up ? -kInf : kInf;
        for (uint32_t i : found) next = up ? std::fmax(next, upper(placed[i], x)) : std::fmin(next, lower(placed[i], x));
        if (runs && !x) {
            const auto run = up ? runs->end_above(at, lower(at, x)) : runs->start_below(at, upper(at, x));
            if (run) next = up ? std::fmax(next, *run) : std::fmin(next, *run);
        }
        if (up ? !(next > bound) : !(next < bound)) return {Outcome::Unsure};
        bound = next;

        // The window holds every box offering a place whose edge lies within `gap` (and a little)
        // past the bound. A place's edge is its box's side moved by a few sums and differences of
        // numbers no larger than `mag`, so it lies within a few units in the last place of `mag`
        // of what the box's side suggests; `tol` is ample for that.
        const double mag = std::fmax(std::fmax(std::fabs(bound), std::fabs(q.gap)),
                                     std::fmax(std::fmax(std::fabs(height), std::fabs(q.base[x ? 0 : 1])),
                                               std::fmax(std::fabs(lower(b0, x)), std::fabs(upper(b0, x)))));
        const double tol = kRounding * mag;
        if (!std::isfinite(mag) || !(q.gap > 4.0 * tol)) return {Outcome::Unsure};
        const double from = up ? bound - q.gap - 2.0 * tol : bound - 2.0 * q.gap - height - 2.0 * tol;
        const double to = up ? bound + 2.0 * q.gap + height + 2.0 * tol : bound + q.gap + 2.0 * tol;
        const Box window = x ? Box{from, b0.miny, to, b0.maxy} : Box{b0.minx, from, b0.maxx, to};
        placed.near(window, found);
        std::optional<double> best;
        for (uint32_t i : found) {
            if (!level(b0, placed[i], x)) continue;
            for (double d : places_past(b0, placed[i], q)) {
                if (up ? !(d > 0.0) : !(d < 0.0)) continue;
                if (best && (up ? !(d < *best) : !(d > *best))) continue;
                const Box bd = box_at(moved(q, d));
                if (up ? !(lower(bd, x) >= bound) : !(upper(bd, x) <= bound)) continue;
                best = d;
            }
        }
        if (!best) return {Outcome::Unsure};
        at = box_at(moved(q, *best));
        if (up ? !(lower(at, x) <= bound + q.gap + tol) : !(upper(at, x) >= bound - q.gap - tol)) {
            return {Outcome::Unsure};
        }
        if (!(std::fabs(*best) <= q.reach)) return {Outcome::None};
        if (!placed.any_overlap(at)) return {Outcome::Found, *best};
    }
    return {Outcome::Unsure};
}

}  // namespace

Runs::Runs(double x0, double x1, double limit) : x0_(x0), x1_(x1), limit_(limit) {}

void Runs::add(const Box& b) {
    // Only boxes of some extent take part: a run is then covered but for its gaps.
    if (!(b.minx < b.maxx) || !(b.miny < b.maxy) || !std::isfinite(b.minx) || !std::isfinite(b.maxx) ||
        !std::isfinite(b.miny) || !std::isfinite(b.maxy) || !(b.minx < x1_ && x0_ < b.maxx) || !(limit_ > 0.0)) {
        return;
    }
    Run merged{b.maxy, b.minx, b.maxx};
    double start = b.miny;
    auto it = runs_.lower_bound(b.miny - limit_);
    if (it != runs_.begin() && std::prev(it)->second.end - b.miny > -limit_) --it;
    while (it != runs_.end() && it->first - b.maxy < limit_) {
        start = std::fmin(start, it->first);
        merged.end = std::fmax(merged.end, it->second.end);
        merged.max_minx = std::fmax(merged.max_minx, it->second.max_minx);
        merged.min_maxx = std::fmin(merged.min_maxx, it->second.min_maxx);
        it = runs_.erase(it);
    }
    runs_.emplace(start, merged);
}

const Runs::Run* Runs::usable(const Box& t, std::map<double, Run>::const_iterator it) const {
    const Run& r = it->second;
    // Every member level with the text, and the text taller than any gap by more than rounding.
    const double mag = std::fmax(std::fmax(std::fabs(it->first), std::fabs(r.end)),
                                 std::fmax(std::fabs(t.miny), std::fabs(t.maxy)));
    if (!(r.max_minx < t.maxx && t.minx < r.min_maxx) || !(limit_ < (t.maxy - t.miny) - kRounding * mag)) return nullptr;
    return &r;
}

std::optional<double> Runs::end_above(const Box& t, double lo) const {
    auto it = runs_.upper_bound(lo);
    if (it == runs_.begin()) return std::nullopt;
    --it;
    if (!(it->first <= lo && lo < it->second.end) || !usable(t, it)) return std::nullopt;
    return it->second.end;
}

std::optional<double> Runs::start_below(const Box& t, double hi) const {
    auto it = runs_.lower_bound(hi);
    if (it == runs_.begin()) return std::nullopt;
    --it;
    if (!(it->first < hi && hi <= it->second.end) || !usable(t, it)) return std::nullopt;
    return it->first;
}

std::optional<Point> nearest_free(const PlacedBoxes& placed, const Runs* runs, const Slide& q, const BoxAt& box_at) {
    const Box b0 = box_at(q.base);
    if (!placed.any_overlap(b0)) return q.base;
    const Walked up = walk(placed, runs, q, box_at, b0, true);
    const Walked down = walk(placed, runs, q, box_at, b0, false);
    if (up.outcome == Outcome::Unsure || down.outcome == Outcome::Unsure) return nearest_free_by_scan(placed, q, box_at);
    if (up.outcome == Outcome::None && down.outcome == Outcome::None) return std::nullopt;
    double d = up.d;
    if (up.outcome == Outcome::None || (down.outcome == Outcome::Found && tried_before(down.d, up.d, q.prefer))) {
        d = down.d;
    }
    return moved(q, d);
}

double rows_past(const PlacedBoxes& placed, const Box& b0, bool above, double s) {
    auto rows = [&](double side) { return above ? (b0.maxy - side) / (1.2 * s) : (side - b0.miny) / (1.2 * s); };
    const std::array<double, 2> range = above ? placed.miny_range() : placed.maxy_range();
    double past = 0.0;
    if (!(range[0] <= range[1])) return past;
    const double a = rows(range[0]), b = rows(range[1]);
    if (std::isnan(a) || std::isnan(b)) {
        for (size_t i = 0; i < placed.size(); ++i) past = std::fmax(past, rows(above ? placed[i].miny : placed[i].maxy));
        return past;
    }
    return std::fmax(past, std::fmax(a, b));
}

std::optional<Point> nearest_free_by_scan(const PlacedBoxes& placed, const Slide& q, const BoxAt& box_at) {
    const Box b = box_at(q.base);
    std::vector<double> offsets{0.0};
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!level(b, placed[i], q.along_x)) continue;
        for (double d : places_past(b, placed[i], q)) offsets.push_back(d);
    }
    std::stable_sort(offsets.begin(), offsets.end(), [&](double a, double c) { return tried_before(a, c, q.prefer); });
    for (double d : offsets) {
        if (!(std::fabs(d) <= q.reach)) continue;
        const Point p = moved(q, d);
        if (!placed.any_overlap(box_at(p))) return p;
    }
    return std::nullopt;
}

}  // namespace zor_viz::svg
