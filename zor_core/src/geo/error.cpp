/*
 * Builds the text for the geometry errors: each type gives a one-line message, a debug form, a
 * stable code string and optional longer help. Types that hold a std::variant kind pick their text
 * with std::visit over an overloaded set of lambdas. A BooleanError that wraps a KeyholeError
 * defers to it for every part and wraps only the debug form. GeoError forwards message, code and
 * help to whichever error it holds.
 */
#include "zor_core/geo/error.hpp"

#include "zor_core/overloaded.hpp"
#include "zor_core/text.hpp"

namespace zor_core::geo {

namespace {

// Decimal text for indices and counts; for example, 12 becomes "12".
std::string n(uint64_t v) { return std::to_string(v); }

}  // namespace

// ---- KeyholeError ----------------------------------------------------------------------------

std::string KeyholeError::message() const {
    // std::get throws std::bad_variant_access if kind holds anything but HoleNotInsideOuter.
    // Message, debug and help all read kind this way, while code returns a fixed string without
    // looking at kind.
    const auto& v = std::get<HoleNotInsideOuter>(kind);
    return "hole contour " + n(v.hole_index) +
           " has no outer boundary to its right — not inside the outer contour";
}

std::string KeyholeError::debug() const {
    const auto& v = std::get<HoleNotInsideOuter>(kind);
    return "HoleNotInsideOuter { hole_index: " + n(v.hole_index) + " }";
}

std::string_view KeyholeError::code() const { return "geo::keyhole::hole_not_inside_outer"; }

std::optional<std::string> KeyholeError::help() const {
    // The help text describes the rightward ray from the hole's rightmost vertex, which is the
    // test that message summarises.
    const auto& v = std::get<HoleNotInsideOuter>(kind);
    return "Hole " + n(v.hole_index) +
           " could not be bridged: the rightward ray from its rightmost vertex never hits the outer "
           "contour, so the hole is not enclosed by it.\n\n"
           "Boolean operations always emit holes inside their outer contour, so this indicates "
           "hand-built winding-encoded input whose hole lies outside the outer polygon. Check the "
           "contour coordinates.";
}

// ---- BooleanError ----------------------------------------------------------------------------

std::string BooleanError::message() const {
    // There is one lambda per alternative. The keyhole case returns the nested message unchanged,
    // so the text reads the same whether the error was raised directly or through a boolean
    // operation.
    return std::visit(
        zor_core::overloaded{
            [](const InvalidFloat& v) {
                // Only the shape index is reported, not which coordinate held the non-finite
                // value.
                return "float boolean operation received a non-finite coordinate (NaN or ±∞) in shape " +
                       n(v.shape_index);
            },
            [](const DegeneratePolygon& v) {
                return "integer boolean operation received a degenerate polygon: shape " +
                       n(v.shape_index) + " has " + n(v.vertex_count) + " vertices (minimum 3)";
            },
            [](const KeyholeError& e) { return e.message(); },
        },
        kind);
}

std::string BooleanError::debug() const {
    return std::visit(
        zor_core::overloaded{
            [](const InvalidFloat& v) { return "InvalidFloat { shape_index: " + n(v.shape_index) + " }"; },
            [](const DegeneratePolygon& v) {
                // Debug forms spell out field names and values. The keyhole case wraps the inner
                // debug form, e.g. Keyhole(HoleNotInsideOuter { hole_index: 2 }).
                return "DegeneratePolygon { shape_index: " + n(v.shape_index) +
                       ", vertex_count: " + n(v.vertex_count) + " }";
            },
            [](const KeyholeError& e) { return "Keyhole(" + e.debug() + ")"; },
        },
        kind);
}

std::string_view BooleanError::code() const {
    // Every branch returns std::string_view explicitly, because std::visit needs a single return
    // type and the keyhole branch already yields a string_view.
    return std::visit(zor_core::overloaded{
                          [](const InvalidFloat&) { return std::string_view("geo::boolean::invalid_float"); },
                          [](const DegeneratePolygon&) {
                              return std::string_view("geo::boolean::degenerate_polygon");
                          },
                          [](const KeyholeError& e) { return e.code(); },
                      },
                      kind);
}

std::optional<std::string> BooleanError::help() const {
    return std::visit(
        zor_core::overloaded{
            [](const InvalidFloat& v) -> std::optional<std::string> {
                // The index is converted once and used twice in the text.
                const std::string i = n(v.shape_index);
                return "All float coordinates must be finite. Shape " + i +
                       " contains NaN or ±∞.\n\n"
                       "This usually means the shape was produced by an intermediate computation "
                       "(offset, stroke, or prior boolean) that encountered a degenerate input — for "
                       "example, a zero-length path segment or an extremely acute angle. Check the "
                       "geometry that produced shape " +
                       i + ".";
            },
            [](const DegeneratePolygon& v) -> std::optional<std::string> {
                const std::string i = n(v.shape_index);
                // vertex_count is shown as given, so a count of 2 reads "has only 2 vertices".
                return "Polygon at index " + i + " has only " + n(v.vertex_count) +
                       " vertices.\n\n"
                       "A valid polygon requires at least 3 vertices. This can happen when an "
                       "upstream operation (offset, clip, or quadtree decomposition) reduces a polygon "
                       "to a line or point. Inspect the geometry that produced shape " +
                       i + ".";
            },
            [](const KeyholeError& e) { return e.help(); },
        },
        kind);
}

// ---- Vector2Error ----------------------------------------------------------------------------

std::string Vector2Error::message() const { return "cannot normalize a zero-length vector"; }
// Vector2Error has a single case, so every part is a constant.
std::string Vector2Error::debug() const { return "ZeroLength"; }
std::string_view Vector2Error::code() const { return "geo::vector2::zero_length"; }
std::optional<std::string> Vector2Error::help() const {
    return "The vector has zero magnitude — normalizing it would produce NaN.\n\n"
           "This usually means two vertices are coincident (identical coordinates). Check the "
           "geometry that produced this vector for duplicate points or zero-length edges.";
}

// ---- GjkError --------------------------------------------------------------------------------

std::string GjkError::message() const {
    return std::visit(zor_core::overloaded{
                          [](const EmptySimplex&) {
                              // Wrapped in std::string so that both branches return the same type;
                              // the proximity branch already builds a std::string.
                              return std::string("GJK simplex is empty — algorithm invariant violated");
                          },
                          [](const UnexpectedProximity& v) {
                              // expected and actual are inserted raw here, while debug passes them
                              // through text::quoted_debug.
                              return "unexpected proximity: expected " + v.expected + ", got " + v.actual;
                          },
                      },
                      kind);
}

std::string GjkError::debug() const {
    return std::visit(zor_core::overloaded{
                          [](const EmptySimplex&) { return std::string("EmptySimplex"); },
                          [](const UnexpectedProximity& v) {
                              return "UnexpectedProximity { expected: " + text::quoted_debug(v.expected) +
                                     ", actual: " + text::quoted_debug(v.actual) + " }";
                          },
                      },
                      kind);
}

std::string_view GjkError::code() const {
    // Any kind other than EmptySimplex gets the proximity code; the visits above handle exactly
    // these two alternatives.
    return std::holds_alternative<EmptySimplex>(kind) ? "geo::gjk::empty_simplex"
                                                      : "geo::gjk::unexpected_proximity";
}

std::optional<std::string> GjkError::help() const {
    return std::visit(
        zor_core::overloaded{
            [](const EmptySimplex&) -> std::optional<std::string> {
                return "The GJK simplex must always contain at least one support point when "
                       "`simplex_contains_origin` or `simplex_closest_point` is called.\n\n"
                       "This indicates a bug in the GJK implementation or a caller that passed "
                       "degenerate shapes (e.g. a polygon with zero vertices).";
            },
            [](const UnexpectedProximity& v) -> std::optional<std::string> {
                // Backticks go around the actual and expected text exactly as the caller wrote it.
                return "The GJK algorithm returned `" + v.actual + "` but the caller expected `" +
                       v.expected +
                       "`.\n\n"
                       "This is an internal invariant violation — the shapes or algorithm state are "
                       "inconsistent with what the call site requires.";
            },
        },
        kind);
}

// ---- PathError -------------------------------------------------------------------------------

std::string PathError::message() const {
    // GDSII pathtype 1 is the round-ended path; this single case is the only one reported.
    return "round path end style (GDSII pathtype 1) is not supported yet";
}
std::string PathError::debug() const { return "RoundEndStyleUnsupported"; }
std::string_view PathError::code() const { return "geo::path::round_endstyle_unsupported"; }
std::optional<std::string> PathError::help() const {
    return "Paths with `EndStyle::Round` cannot be decomposed into polygons yet.\n\n"
           "Use `EndStyle::Butt` (flush, pathtype 0) or `EndStyle::Square` (extended, pathtype 2) "
           "instead, or convert the path geometry to a polygon manually.";
}

// ---- ShapeError ------------------------------------------------------------------------------

std::string ShapeError::message() const {
    // ShapeError has a single case, so each part is a constant string.
    return "Conversion of path to polygon failed due to it not being able to describe path as 1 "
           "polygon";
}
std::string ShapeError::debug() const { return "PathToIntegerPolygon"; }
std::string_view ShapeError::code() const { return "geo::path::round_endstyle_unsupported"; }
std::optional<std::string> ShapeError::help() const { return "use shape::to_polygons instead"; }

// ---- GeoError --------------------------------------------------------------------------------

std::string GeoError::message() const {
    // The generic lambda requires every alternative of kind to provide message(); the same holds
    // for code() and help() below.
    return std::visit([](const auto& e) { return e.message(); }, kind);
}
std::string_view GeoError::code() const {
    return std::visit([](const auto& e) { return e.code(); }, kind);
}
std::optional<std::string> GeoError::help() const {
    return std::visit([](const auto& e) { return e.help(); }, kind);
}

}  // namespace zor_core::geo
