// Where a margin callout's text goes when its own place is taken: the jumping search over the
// grid of placed boxes must give the place that trying every place in order gives, box by box
// over a plain list, in columns stacked by the search itself, in rows, among boxes that touch,
// and with sides that are huge, infinite or not numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "svg/free_place.hpp"
#include "svg/placed_boxes.hpp"

namespace {

using namespace zor_viz::svg;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rule as stated: the text's own place, then the places `gap` past each box level with it,
// nearest first (of two as far, the one `prefer` points to); the first within reach where its box
// overlaps none of `boxes`.
std::optional<Point> reference(const std::vector<Box>& boxes, const Slide& q, const BoxAt& box_at) {
    const bool x = q.along_x;
    const Box b = box_at(q.base);
    std::vector<double> offsets{0.0};
    for (const Box& o : boxes) {
        if (x ? !(b.miny < o.maxy && o.miny < b.maxy) : !(b.minx < o.maxx && o.minx < b.maxx)) continue;
        offsets.push_back((x ? o.maxx : o.maxy) + q.gap - (x ? b.minx : b.miny));
        offsets.push_back((x ? o.minx : o.miny) - q.gap - (x ? b.maxx : b.maxy));
    }
    std::stable_sort(offsets.begin(), offsets.end(), [&](double a, double c) {
        if (std::fabs(a) != std::fabs(c)) {
            // NaN last, as the total order puts it.
            if (std::isnan(a) || std::isnan(c)) return !std::isnan(a) && std::isnan(c);
            return std::fabs(a) < std::fabs(c);
        }
        return a * q.prefer > c * q.prefer;
    });
    for (double d : offsets) {
        if (!(std::fabs(d) <= q.reach)) continue;
        const Point p = x ? Point{q.base[0] + d, q.base[1]} : Point{q.base[0], q.base[1] + d};
        const Box t = box_at(p);
        bool free = true;
        for (const Box& o : boxes) {
            if (t.minx < o.maxx && o.minx < t.maxx && t.miny < o.maxy && o.miny < t.maxy) free = false;
        }
        if (free) return p;
    }
    return std::nullopt;
}

bool same(const std::optional<Point>& a, const std::optional<Point>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::memcmp(a->data(), b->data(), sizeof(Point)) == 0;
}

// A text of the margin as the layout moves it: its estimated box at `start`, united with its ink
// (when it has one), both moved with it.
struct Text {
    Box box;
    std::optional<Box> ink;
    Point start;
    BoxAt at() const {
        return [this](const Point& pos) {
            Box b{box.minx + pos[0] - start[0], box.miny + pos[1] - start[1], box.maxx + pos[0] - start[0],
                  box.maxy + pos[1] - start[1]};
            if (ink) {
                const double dx = pos[0] - start[0], dy = pos[1] - start[1];
                b = {std::fmin(b.minx, ink->minx + dx), std::fmin(b.miny, ink->miny + dy),
                     std::fmax(b.maxx, ink->maxx + dx), std::fmax(b.maxy, ink->maxy + dy)};
            }
            return b;
        };
    }
};

struct Layout {
    double s = 12.0;           // the font size of the margin texts
    double spread = 200.0;     // how far apart the texts' own places lie
    double origin = 0.0;       // where the figure lies
    int texts = 150;
    int scattered = 40;        // boxes placed before the texts (labels inside the figure)
    bool inked = true;
    bool touching = false;     // places on a grid of the text height, so that boxes meet exactly
    int odd = 0;               // scattered boxes with infinite or NaN sides
};

// Places `layout.texts` margin texts one after another as the layout does, each where the search
// puts it, and checks every search against the reference.
void place_all(const Layout& layout, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double s = layout.s, o = layout.origin;
    auto coordinate = [&](double span) {
        const double v = unit(rng) * span;
        return layout.touching ? std::round(v / s) * s : v;
    };
    std::vector<Box> boxes;
    PlacedBoxes placed(4.0 * s);
    auto add = [&](const Box& b, Runs* runs) {
        boxes.push_back(b);
        placed.add(b);
        if (runs) runs->add(b);
    };
    for (int i = 0; i < layout.scattered; ++i) {
        const double x = o + coordinate(layout.spread), y = o + coordinate(layout.spread), w = s * (1 + 8 * unit(rng));
        add(Box{x, y, x + w, y + s}, nullptr);
    }
    // A band across both columns, a box reaching up without end in the left column, one without a
    // number for a side, and one reaching down without end through the rows above.
    const double sp = layout.spread;
    const Box odd[] = {{-kInf, o + 0.3 * sp, kInf, o + 0.3 * sp + s},
                       {o - 3 * s, o + 0.6 * sp, o - 2 * s, kInf},
                       {o - 5 * s, kNaN, o, o},
                       {o + 0.5 * sp, -kInf, o + 0.5 * sp + s, o - 2 * s}};
    for (int i = 0; i < layout.odd; ++i) add(odd[i % 4], nullptr);

    // Four sides: a column on the left (texts end at the figure's left edge) and on the right,
    // rows above and below.
    std::vector<Text> texts;
    std::vector<int> sides;
    for (int i = 0; i < layout.texts; ++i) {
        const int side = static_cast<int>(rng() % 4);
        const double w = s * 0.6 * static_cast<double>(1 + rng() % 12);
        const double along = o + coordinate(layout.spread);
        Text t;
        if (side == 0) t.start = {o - 0.6 * s, along}, t.box = {t.start[0] - w, along - s / 2, t.start[0], along + s / 2};
        if (side == 1) t.start = {o + layout.spread, along}, t.box = {t.start[0], along - s / 2, t.start[0] + w, along + s / 2};
        if (side == 2) t.start = {along, o - 0.6 * s}, t.box = {along - w / 2, t.start[1] - s, along + w / 2, t.start[1]};
        if (side == 3) t.start = {along, o + layout.spread}, t.box = {along - w / 2, t.start[1], along + w / 2, t.start[1] + s};
        if (layout.inked) {
            t.ink = Box{t.box.minx + 0.1 * s * unit(rng), t.box.miny - 0.2 * s * unit(rng), t.box.maxx - 0.1 * s,
                        t.box.maxy + 0.3 * s * unit(rng)};
        }
        texts.push_back(t);
        sides.push_back(side);
    }
    std::vector<std::optional<Runs>> columns(2);
    for (int side = 0; side < 2; ++side) {
        double x0 = kInf, x1 = -kInf, shortest = kInf;
        for (size_t k = 0; k < texts.size(); ++k) {
            if (sides[k] != side) continue;
            const Box b = texts[k].at()(texts[k].start);
            x0 = std::fmin(x0, b.minx), x1 = std::fmax(x1, b.maxx), shortest = std::fmin(shortest, b.maxy - b.miny);
        }
        if (!(x0 < x1)) continue;
        columns[side].emplace(x0, x1, shortest * (1.0 - 1e-3));
        for (const Box& b : boxes) columns[side]->add(b);
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        const BoxAt at = texts[k].at();
        const Box b0 = at(texts[k].start);
        Point pos = texts[k].start;
        std::vector<Slide> tried;
        if (sides[k] < 2) {
            tried.push_back({false, pos, 0.2 * s, kInf, 1.0});
        } else {
            const double step = sides[k] == 2 ? -1.2 * s : 1.2 * s;
            const double past = rows_past(placed, b0, sides[k] == 2, s);
            double by_scan = 0.0;
            for (const Box& b : boxes) {
                by_scan = std::fmax(by_scan, sides[k] == 2 ? (b0.maxy - b.miny) / (1.2 * s) : (b.maxy - b0.miny) / (1.2 * s));
            }
            ASSERT_EQ(past, by_scan) << "seed " << seed << " text " << k;
            for (double r = 0.0; r < std::ceil(past) && r < 8.0; r += 1.0) {
                tried.push_back({true, {pos[0], pos[1] + r * step}, 0.6 * s, (b0.maxx - b0.minx) + 0.6 * s,
                                 unit(rng) < 0.5 ? 1.0 : -1.0});
            }
        }
        for (const Slide& q : tried) {
            const Runs* runs = sides[k] < 2 && columns[sides[k]] ? &*columns[sides[k]] : nullptr;
            const auto want = reference(boxes, q, at);
            const auto got = nearest_free(placed, runs, q, at);
            ASSERT_TRUE(same(got, want)) << "seed " << seed << " text " << k << " along_x " << q.along_x << ": got "
                                         << (got ? (*got)[0] : kNaN) << "," << (got ? (*got)[1] : kNaN) << " want "
                                         << (want ? (*want)[0] : kNaN) << "," << (want ? (*want)[1] : kNaN);
            ASSERT_TRUE(same(nearest_free_by_scan(placed, q, at), want)) << "seed " << seed << " text " << k;
            if (got) {
                pos = *got;
                break;
            }
        }
        const Box taken = at(pos);
        boxes.push_back(taken);
        placed.add(taken);
        for (auto& c : columns) {
            if (c) c->add(taken);
        }
    }
}

TEST(FreePlace, SameAsTryingEveryPlace) {
    Layout crowded;  // texts whose own places lie close: long columns and full rows
    crowded.spread = 100.0;
    Layout one_place;  // every text wants the same place
    one_place.spread = 0.0;
    one_place.texts = 300;
    Layout sparse;
    sparse.spread = 3000.0;
    Layout touching;  // boxes that meet exactly, texts one text-height apart
    touching.touching = true;
    touching.inked = false;
    Layout far_out;  // far from the origin, where rounding is coarse
    far_out.origin = 1.0e12;
    Layout tiny;  // a figure a thousand times smaller
    tiny.s = 0.012;
    tiny.spread = 0.1;
    Layout odd;  // boxes with infinite and NaN sides among the rest
    odd.odd = 8;
    for (const Layout& layout : {crowded, one_place, sparse, touching, far_out, tiny, odd}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            place_all(layout, seed);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(FreePlace, PlacedBoxesAnswerAsAScan) {
    // Overlap questions about boxes of every size against boxes filed in cells, large ones and
    // ones the grid cannot file, compared with a scan of the list.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-100.0, 100.0);
    std::vector<Box> boxes;
    PlacedBoxes placed(5.0);
    auto random_box = [&] {
        const double x = unit(rng), y = unit(rng);
        const double w = std::pow(10.0, unit(rng) / 40.0), h = std::pow(10.0, unit(rng) / 40.0);
        switch (rng() % 12) {
            case 0: return Box{x, y, x + w, kInf};
            case 1: return Box{x, kNaN, x + w, y};
            case 2: return Box{x + w, y, x, y + h};  // inverted
            case 3: return Box{x, y, x, y + h};      // no width
            default: return Box{x, y, x + w, y + h};
        }
    };
    for (int i = 0; i < 400; ++i) {
        boxes.push_back(random_box());
        placed.add(boxes.back());
    }
    std::vector<uint32_t> got;
    for (int i = 0; i < 2000; ++i) {
        const Box q = random_box();
        std::vector<uint32_t> want;
        for (uint32_t k = 0; k < boxes.size(); ++k) {
            if (strictly_overlap(q, boxes[k])) want.push_back(k);
        }
        placed.overlapping(q, got);
        ASSERT_EQ(got, want) << i;
        ASSERT_EQ(placed.any_overlap(q), !want.empty()) << i;
        placed.near(q, got);
        for (uint32_t k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            const bool meets = q.minx <= b.maxx && b.minx <= q.maxx && q.miny <= b.maxy && b.miny <= q.maxy;
            if (meets) {
                ASSERT_TRUE(std::binary_search(got.begin(), got.end(), k)) << i << " " << k;
            }
        }
    }
}

}  // namespace
