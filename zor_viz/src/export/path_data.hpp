#pragma once
// Path data and point lists as the renderer's path parser reads them: each step from the point
// before it (lines; cubic and quadratic curves with their control points, the reflected ones of
// S and T included; arcs with their radii and rotation), a close drawn back to the start of its
// subpath. What the parser cannot read ends the path there, as it ends it. Internal to export/.

#include <string_view>

namespace zor_viz::export_::path_data {

struct Point {
    double x = 0.0, y = 0.0;
};

struct Step {
    enum class Kind { line, cubic, quadratic, arc } kind = Kind::line;
    Point from, to;
    Point c1, c2;                           // of curves (a quadratic has c1 only)
    double rx = 0.0, ry = 0.0, angle = 0.0;  // of arcs, as written
};

// Calls `take(const Step&)` for every step of path data (moves draw nothing and make none).
template <class Take>
void each_step(std::string_view d, Take&& take);

// Calls `take(const Step&)` for every line of a point list, closed back to its first point when
// it has more than two.
template <class Take>
void each_point_step(std::string_view list, Take&& take);

// What may stand between numbers and commands.
inline bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// The next number at `p` (a sign, digits, a point, an exponent), skipping separators; false at a
// command letter or the end. A number beyond the range of doubles reads as 0.
bool next_number(std::string_view s, size_t& p, double& v);

// The length of a step, or more: a curve as long as its control polygon, an arc as the whole
// ellipse it lies on (its radii grown as the renderer grows them to reach its end).
double length_bound(const Step& s);

template <class Take>
void each_step(std::string_view d, Take&& take) {
    Point cur, start, control;
    char command = 0, last = 0;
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
                Step s;
                s.from = cur;
                s.to = start;
                take(s);
                cur = start;
                last = 'z';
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
        auto at = [&](double x, double y) { return relative ? Point{cur.x + x, cur.y + y} : Point{x, y}; };
        Step s;
        s.from = cur;
        if (lower == 'h') {
            s.to = {relative ? cur.x + args[0] : args[0], cur.y};
        } else if (lower == 'v') {
            s.to = {cur.x, relative ? cur.y + args[0] : args[0]};
        } else {
            s.to = at(args[count - 2], args[count - 1]);
        }
        // The control point a smooth curve reflects: the last one of a curve of its kind just before.
        const Point reflected{2 * cur.x - control.x, 2 * cur.y - control.y};
        switch (lower) {
            case 'c':
                s.kind = Step::Kind::cubic, s.c1 = at(args[0], args[1]), s.c2 = at(args[2], args[3]);
                control = s.c2;
                break;
            case 's':
                s.kind = Step::Kind::cubic, s.c1 = last == 'c' ? reflected : cur, s.c2 = at(args[0], args[1]);
                control = s.c2;
                break;
            case 'q':
                s.kind = Step::Kind::quadratic, s.c1 = at(args[0], args[1]);
                control = s.c1;
                break;
            case 't':
                s.kind = Step::Kind::quadratic, s.c1 = last == 'q' ? reflected : cur;
                control = s.c1;
                break;
            case 'a':
                s.kind = Step::Kind::arc, s.rx = args[0], s.ry = args[1], s.angle = args[2];
                break;
            default: break;
        }
        last = lower == 's' ? 'c' : lower == 't' ? 'q' : lower;
        if (lower == 'm') {
            start = s.to;
            command = relative ? 'l' : 'L';  // further pairs are lines
        } else {
            take(s);
        }
        cur = s.to;
    }
}

template <class Take>
void each_point_step(std::string_view list, Take&& take) {
    size_t p = 0, count = 0;
    double x = 0.0, y = 0.0;
    Point first, previous;
    while (next_number(list, p, x) && next_number(list, p, y)) {
        if (count++ == 0) first = {x, y};
        else take(Step{Step::Kind::line, previous, {x, y}});
        previous = {x, y};
    }
    if (count > 2) take(Step{Step::Kind::line, previous, first});
}

}  // namespace zor_viz::export_::path_data
