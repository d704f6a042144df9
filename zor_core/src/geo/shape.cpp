/*
 * Answers intersection and distance queries between shapes that each hold a path, a polygon or a
 * rectangle. Each query sorts the pair by kind. Paths are split into convex pieces, concave
 * polygons are taken by their triangles, and rectangles are normalized so their corners are
 * ordered. Every resulting convex pair goes to the gjk routines. Distances over many pairs are
 * folded into one Proximity with gjk::combine, and with Travel::Skip a pair is skipped when its
 * bounding boxes show it cannot improve the result. Path splitting can fail, so the try_ methods
 * return that error and the plain methods panic on it.
 */
#include "zor_core/geo/shape.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "zor_core/errors/convention.hpp"

namespace zor_core::geo {

namespace {

using gjk::Proximity;

// Tests each piece of `path` against the convex pieces of `s`. The pieces of a path `s` are made on first
// need, so a Round `s` only fails once a piece of the path reaches it.
expected<bool, PathError> path_against(const Path& path, const Shape& s) {
    // Splitting is done before any test, so a path that cannot be split returns its error whatever
    // `s` is.
    auto pieces = path.try_decompose();
    if (!pieces) return unexpected(pieces.error());
    std::optional<std::vector<PolygonF64>> s_pieces;
    for (const PolygonF64& piece : *pieces) {
        // A piece whose box misses the whole shape's box cannot touch any part of it, so no gjk
        // call is made for it.
        if (!piece.aabb().overlaps(s.aabb())) continue;
        if (const Rectangle* r = s.as_rectangle()) {
            // Normalizing orders the corners, so a rectangle stored with swapped corners still
            // forms a proper convex box.
            if (gjk::convex_intersects(shape::normalized(*r), piece)) return true;
        } else if (const Polygon* p = s.as_polygon()) {
            if (!p->is_concave()) {
                if (gjk::convex_intersects(*p, piece)) return true;
            } else {
                // A concave polygon is tested triangle by triangle, and the first hit ends the
                // search.
                for (const Triangle& t : p->triangles())
                    if (gjk::convex_intersects(t, piece)) return true;
            }
        } else {
            if (!s_pieces) {
                auto d = s.as_path()->try_decompose();
                if (!d) return unexpected(d.error());
                s_pieces = std::move(*d);
            }
            for (const PolygonF64& q : *s_pieces)
                if (gjk::convex_intersects(piece, q)) return true;
        }
    }
    // No piece touched any part of `s`, which is also the answer for a path with no pieces.
    return false;
}

// Taken from the normalized rectangle, so min and max are ordered even when the corners were
// stored swapped.
AABB box_of(const Rectangle& r) { return shape::normalized(r).aabb; }
// An empty polygon has an empty box but answers as the point at the origin.
AABB box_of(const Polygon& p) { return p.vertices().empty() ? AABB{{0, 0}, {0, 0}} : p.aabb(); }
AABB box_of(const PolygonF64& p) { return p.aabb(); }
AABB box_of(const Triangle& t) { return AABB::from_vertices(t); }

// Euclidean gap between two boxes: a lower bound of the distance of anything inside them.
double box_gap(const AABB& a, const AABB& b) {
    // Each axis keeps the positive separation, or zero when the ranges overlap. For example, x
    // ranges [0,2] and [5,7] give max(0, 5-2, 0-7) = 3.
    double dx = std::max({0.0, double(b.min.x) - double(a.max.x), double(a.min.x) - double(b.max.x)});
    double dy = std::max({0.0, double(b.min.y) - double(a.max.y), double(a.min.y) - double(b.max.y)});
    // Combines the axis gaps: gaps 3 and 4 give 5, and overlapping boxes give 0.
    return std::hypot(dx, dy);
}

// Without travels a pair can only matter when it may come nearer than the best so far (or, once
// touching is found, overlap); its measured distance is never below the gap of the boxes.
template <class X, class Y>
bool cannot_matter(const Proximity& acc, const X& x, const Y& y) {
    // Once overlap is recorded, every remaining pair is skipped.
    if (acc.is_overlapping()) return true;
    double gap = box_gap(box_of(x), box_of(y));
    // After touching, only a pair whose boxes meet (gap 0) is still measured, since only it could
    // overlap.
    if (acc.is_touching()) return gap > 0.0;
    // A pair is skipped only when its gap is strictly larger than the best distance, so a tie is
    // still measured.
    return gap > acc.distance;
}

// Folds convex_distance(x, y) into acc, negated first when the pair is measured backwards.
template <class X, class Y>
void fold(Proximity& acc, const X& x, const Y& y, bool reversed, gjk::Travel travel) {
    // Pruning applies only to Travel::Skip, and with any other travel every pair is measured.
    if (travel == gjk::Travel::Skip && cannot_matter(acc, x, y)) return;
    Proximity p = gjk::convex_distance(x, y, travel);
    // reversed() turns a result measured as (y, x) back into the caller's order before it is
    // combined.
    acc = gjk::combine(acc, reversed ? p.reversed() : p);
}

// Concave sides are split into triangles and every triangle pair (or triangle against the convex
// side) is folded into one result.
Proximity polygon_case(const Polygon& a, const Polygon& b, gjk::Travel travel) {
    Proximity acc = Proximity::empty();
    if (a.is_concave()) {
        for (const Triangle& ta : a.triangles()) {
            if (b.is_concave()) {
                for (const Triangle& tb : b.triangles()) fold(acc, ta, tb, false, travel);
            } else {
                fold(acc, ta, b, false, travel);
            }
        }
        return acc;
    }
    if (b.is_concave()) {
        for (const Triangle& tb : b.triangles()) fold(acc, a, tb, false, travel);
        return acc;
    }
    // Both sides are convex, so a single measurement serves without folding.
    return gjk::convex_distance(a, b, travel);
}

// P the path, O the other shape; pairs measured from O's pieces (or P's, against a path O).
expected<Proximity, PathError> path_case(const Path& P, const Shape& O, bool reversed, gjk::Travel travel) {
    auto pieces = P.try_decompose();
    if (!pieces) return unexpected(pieces.error());
    Proximity acc = Proximity::empty();
    // A path with no pieces yields the empty Proximity, not an error.
    if (pieces->empty()) return acc;
    std::optional<std::vector<PolygonF64>> o_pieces;
    for (const PolygonF64& q : *pieces) {
        if (const Path* op = O.as_path()) {
            if (!o_pieces) {
                auto d = op->try_decompose();
                if (!d) return unexpected(d.error());
                o_pieces = std::move(*d);
            }
            // Path against path: P's piece comes first here, so the caller passes reversed as
            // false for that case.
            for (const PolygonF64& r : *o_pieces) fold(acc, q, r, reversed, travel);
        } else if (const Rectangle* rect = O.as_rectangle()) {
            // Here O's part comes first, so `reversed` tells fold whether that order is opposite
            // to the caller's.
            fold(acc, shape::normalized(*rect), q, reversed, travel);
        } else {
            // Neither a path nor a rectangle, so O holds a polygon.
            const Polygon& poly = *O.as_polygon();
            if (poly.is_concave()) {
                for (const Triangle& t : poly.triangles()) fold(acc, t, q, reversed, travel);
            } else {
                fold(acc, poly, q, reversed, travel);
            }
        }
    }
    return acc;
}

}  // namespace

// ---- Shape ----------------------------------------------------------------------------------

Shape::Shape(Path p) : value_(std::move(p)) { box_ = std::get<Path>(value_).aabb(); }
// Each constructor caches the box, so the box test at the start of try_intersects needs no
// recomputation.
Shape::Shape(Polygon p) : value_(std::move(p)) { box_ = std::get<Polygon>(value_).aabb(); }
// The box comes from the normalized rectangle, so swapped corners still give min below max.
Shape::Shape(Rectangle r) : value_(r) { box_ = shape::normalized(r).aabb; }

expected<bool, PathError> Shape::try_intersects(const Shape& other) const {
    // Boxes that miss answer false at once, before any path is split, so no split error can come
    // from such a pair.
    if (!box_.overlaps(other.box_)) return false;
    // A path on either side goes through the piecewise test, since intersection does not depend on
    // order.
    if (const Path* p = as_path()) return path_against(*p, other);
    if (const Path* p = other.as_path()) return path_against(*p, *this);
    if (const Rectangle* r = as_rectangle()) {
        // A normalized rectangle fills its whole box, so two rectangles with overlapping boxes
        // intersect.
        if (other.is_rectangle()) return true;
        return shape::rect_vs_poly_intersect(*r, *other.as_polygon());
    }
    const Polygon& a = *as_polygon();
    if (const Rectangle* r = other.as_rectangle()) return shape::rect_vs_poly_intersect(*r, a);
    return shape::poly_vs_poly_intersect(a, *other.as_polygon());
}

// Panics through or_panic when a path cannot be split.
bool Shape::intersects(const Shape& other) const { return errors::or_panic(try_intersects(other)); }

expected<Proximity, PathError> Shape::try_distance(const Shape& other, gjk::Travel travel) const {
    const Shape& a = *this;
    const Shape& b = other;
    // Against a non-path O, path_case measures (O piece, P piece), which is the reverse of (this,
    // other), so the flag is set. Against a path O, P's pieces come first and no reversal is
    // needed.
    if (const Path* pa = a.as_path()) return path_case(*pa, b, !b.is_path(), travel);
    // The other shape's parts come first, matching (this, other), so no reversal.
    if (const Path* pb = b.as_path()) return path_case(*pb, a, false, travel);
    if (const Rectangle* ra = a.as_rectangle()) {
        if (const Rectangle* rb = b.as_rectangle())
            return gjk::convex_distance(shape::normalized(*ra), shape::normalized(*rb), travel);
        return shape::rect_vs_poly_distance(*ra, *b.as_polygon(), travel);
    }
    if (const Rectangle* rb = b.as_rectangle())
        return shape::rect_vs_poly_distance(*rb, *a.as_polygon(), travel).reversed();
    return polygon_case(*a.as_polygon(), *b.as_polygon(), travel);
}

// Uses the default travel of try_distance and panics on a path split error.
Proximity Shape::distance(const Shape& other) const { return errors::or_panic(try_distance(other)); }

Polygon Shape::to_polygon() const {
    if (const Rectangle* r = as_rectangle()) return r->to_polygon();
    if (const Polygon* p = as_polygon()) return *p;
    // A path has no single polygon form, so asking for one panics with ShapeError.
    errors::panic_with(ShapeError());
}

expected<std::vector<Polygon>, PathError> Shape::to_polygons() const {
    // Rectangles and polygons give exactly one polygon each, and only the path branch can fail.
    if (const Rectangle* r = as_rectangle()) return std::vector<Polygon>{r->to_polygon()};
    if (const Polygon* p = as_polygon()) return std::vector<Polygon>{*p};
    auto pieces = as_path()->try_decompose();
    if (!pieces) return unexpected(pieces.error());
    std::vector<Polygon> out;
    out.reserve(pieces->size());
    // Each convex piece is rebuilt as a Polygon from its vertex list, in the order the split
    // returned them.
    for (const PolygonF64& piece : *pieces) out.emplace_back(piece.to_vertex_list());
    return out;
}

expected<std::vector<PolygonF64>, PathError> Shape::try_to_polygon_f64s() const {
    if (const Rectangle* r = as_rectangle()) return std::vector<PolygonF64>{PolygonF64::from_rectangle(*r)};
    if (const Polygon* p = as_polygon()) return std::vector<PolygonF64>{PolygonF64::from_polygon(*p)};
    return as_path()->try_decompose();
}

std::vector<PolygonF64> Shape::to_polygon_f64s() const { return errors::or_panic(try_to_polygon_f64s()); }

// Translation keeps the variant kind, and the new Shape's constructor recomputes the cached box.
Shape Shape::transform(const Translate& t) const {
    if (const Path* p = as_path()) return Shape(p->transform(t));
    if (const Polygon* p = as_polygon()) return Shape(p->transform(t));
    return Shape(as_rectangle()->transform(t));
}

std::string Shape::debug() const {
    if (const Path* p = as_path()) return "Path(" + p->debug() + ")";
    if (const Polygon* p = as_polygon()) return "Polygon(" + p->debug() + ")";
    return "Rectangle(" + as_rectangle()->debug() + ")";
}

// ---- module functions -----------------------------------------------------------------------

namespace shape {

Rectangle normalized(const Rectangle& r) noexcept {
    // Componentwise min and max: corners (5,1) and (2,4) become (2,1) and (5,4).
    return Rectangle(r.lower_left.min(r.upper_right), r.lower_left.max(r.upper_right));
}

AABB aabb_from_shapes(std::span<const Shape> shapes) noexcept {
    // Starts from the empty box, so an empty span returns AABB::empty().
    AABB box = AABB::empty();
    for (const Shape& s : shapes) box = box.union_with(s.aabb());
    return box;
}

// Same split as polygon_case, but it stops at the first intersecting convex pair instead of
// folding.
bool poly_vs_poly_intersect(const Polygon& a, const Polygon& b) {
    if (a.is_concave()) {
        for (const Triangle& ta : a.triangles()) {
            if (b.is_concave()) {
                for (const Triangle& tb : b.triangles())
                    if (gjk::convex_intersects(tb, ta)) return true;
            } else if (gjk::convex_intersects(b, ta)) {
                return true;
            }
        }
        return false;
    }
    if (!b.is_concave()) return gjk::convex_intersects(a, b);
    for (const Triangle& tb : b.triangles())
        if (gjk::convex_intersects(a, tb)) return true;
    return false;
}

bool rect_vs_poly_intersect(const Rectangle& r, const Polygon& p) {
    Rectangle n = normalized(r);
    // Box rejection comes before any gjk call or triangle loop.
    if (!n.aabb.overlaps(p.aabb())) return false;
    if (!p.is_concave()) return gjk::convex_intersects(n, p);
    for (const Triangle& t : p.triangles())
        if (gjk::convex_intersects(n, t)) return true;
    return false;
}

Proximity rect_vs_poly_distance(const Rectangle& r, const Polygon& p, gjk::Travel travel) {
    Rectangle n = normalized(r);
    // A convex polygon is measured in one call. A concave one goes through its triangles, with the
    // same pruning as the other folds.
    if (!p.is_concave()) return gjk::convex_distance(n, p, travel);
    Proximity acc = Proximity::empty();
    for (const Triangle& t : p.triangles()) fold(acc, n, t, false, travel);
    return acc;
}

}  // namespace shape

}  // namespace zor_core::geo
