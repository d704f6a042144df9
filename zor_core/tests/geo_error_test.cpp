// Messages, codes, help texts and debug forms of the geometry errors.
#include <gtest/gtest.h>

#include <string>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/error.hpp"

using namespace zor_core::geo;

namespace {

static_assert(zor_core::errors::Diagnostic<GeoError>);
static_assert(zor_core::errors::Diagnostic<BooleanError> && zor_core::errors::Debuggable<BooleanError>);
static_assert(zor_core::errors::Debuggable<ShapeError> && zor_core::errors::Debuggable<GjkError>);

struct Row {
    GeoError err;
    const char* message;
    const char* code;
    const char* help;
};

TEST(GeoError, ForwardsMessageCodeAndHelpOfEveryWrappedError) {
    const Row rows[] = {
        {BooleanError::invalid_float(4),
         "float boolean operation received a non-finite coordinate (NaN or ±∞) in shape 4",
         "geo::boolean::invalid_float",
         "All float coordinates must be finite. Shape 4 contains NaN or ±∞.\n\n"
         "This usually means the shape was produced by an intermediate computation (offset, stroke, "
         "or prior boolean) that encountered a degenerate input — for example, a zero-length path "
         "segment or an extremely acute angle. Check the geometry that produced shape 4."},
        {BooleanError::degenerate_polygon(0, 2),
         "integer boolean operation received a degenerate polygon: shape 0 has 2 vertices (minimum 3)",
         "geo::boolean::degenerate_polygon",
         "Polygon at index 0 has only 2 vertices.\n\n"
         "A valid polygon requires at least 3 vertices. This can happen when an upstream operation "
         "(offset, clip, or quadtree decomposition) reduces a polygon to a line or point. Inspect "
         "the geometry that produced shape 0."},
        {BooleanError(KeyholeError::hole_not_inside_outer(3)),
         "hole contour 3 has no outer boundary to its right — not inside the outer contour",
         "geo::keyhole::hole_not_inside_outer",
         "Hole 3 could not be bridged: the rightward ray from its rightmost vertex never hits the "
         "outer contour, so the hole is not enclosed by it.\n\n"
         "Boolean operations always emit holes inside their outer contour, so this indicates "
         "hand-built winding-encoded input whose hole lies outside the outer polygon. Check the "
         "contour coordinates."},
        {KeyholeError::hole_not_inside_outer(1),
         "hole contour 1 has no outer boundary to its right — not inside the outer contour",
         "geo::keyhole::hole_not_inside_outer", nullptr},
        {Vector2Error{}, "cannot normalize a zero-length vector", "geo::vector2::zero_length",
         "The vector has zero magnitude — normalizing it would produce NaN.\n\n"
         "This usually means two vertices are coincident (identical coordinates). Check the "
         "geometry that produced this vector for duplicate points or zero-length edges."},
        {GjkError::empty_simplex(), "GJK simplex is empty — algorithm invariant violated",
         "geo::gjk::empty_simplex",
         "The GJK simplex must always contain at least one support point when "
         "`simplex_contains_origin` or `simplex_closest_point` is called.\n\n"
         "This indicates a bug in the GJK implementation or a caller that passed degenerate shapes "
         "(e.g. a polygon with zero vertices)."},
        {GjkError::unexpected_proximity("E", "A"), "unexpected proximity: expected E, got A",
         "geo::gjk::unexpected_proximity",
         "The GJK algorithm returned `A` but the caller expected `E`.\n\n"
         "This is an internal invariant violation — the shapes or algorithm state are inconsistent "
         "with what the call site requires."},
        {PathError{}, "round path end style (GDSII pathtype 1) is not supported yet",
         "geo::path::round_endstyle_unsupported",
         "Paths with `EndStyle::Round` cannot be decomposed into polygons yet.\n\n"
         "Use `EndStyle::Butt` (flush, pathtype 0) or `EndStyle::Square` (extended, pathtype 2) "
         "instead, or convert the path geometry to a polygon manually."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(r.err.message(), r.message);
        EXPECT_EQ(r.err.code(), r.code);
        ASSERT_TRUE(r.err.help().has_value());
        if (r.help) {
            EXPECT_EQ(*r.err.help(), r.help);
        }
    }
}

TEST(GeoError, KeyholeWrappedDirectlyOrThroughBooleanAnswersAlike) {
    const KeyholeError k = KeyholeError::hole_not_inside_outer(3);
    const GeoError direct = k;
    const GeoError through = BooleanError(k);
    EXPECT_EQ(direct.message(), through.message());
    EXPECT_EQ(direct.code(), through.code());
    EXPECT_EQ(direct.help(), through.help());
}

TEST(ShapeError, SharesItsCodeWithPathErrorButNotItsTexts) {
    const ShapeError s;
    const PathError p;
    EXPECT_EQ(s.code(), p.code());
    EXPECT_NE(s.message(), p.message());
    EXPECT_NE(s.help(), p.help());
    EXPECT_EQ(s.message(),
              "Conversion of path to polygon failed due to it not being able to describe path as 1 "
              "polygon");
    EXPECT_EQ(s.help(), "use shape::to_polygons instead");
}

TEST(GeoErrorDebug, NamesTheVariantWithItsFields) {
    EXPECT_EQ(BooleanError::degenerate_polygon(2, 1).debug(),
              "DegeneratePolygon { shape_index: 2, vertex_count: 1 }");
    EXPECT_EQ(BooleanError::invalid_float(18446744073709551615ull).debug(),
              "InvalidFloat { shape_index: 18446744073709551615 }");
    EXPECT_EQ(BooleanError(KeyholeError::hole_not_inside_outer(0)).debug(),
              "Keyhole(HoleNotInsideOuter { hole_index: 0 })");
    EXPECT_EQ(GjkError::empty_simplex().debug(), "EmptySimplex");
    EXPECT_EQ(GjkError::unexpected_proximity("Touching", "a \"b\"").debug(),
              "UnexpectedProximity { expected: \"Touching\", actual: \"a \\\"b\\\"\" }");
    EXPECT_EQ(PathError{}.debug(), "RoundEndStyleUnsupported");
    EXPECT_EQ(ShapeError{}.debug(), "PathToIntegerPolygon");
}

TEST(GeoErrorEquality, ComparesVariantAndFields) {
    EXPECT_EQ(BooleanError::degenerate_polygon(1, 2), BooleanError::degenerate_polygon(1, 2));
    EXPECT_NE(BooleanError::degenerate_polygon(1, 2), BooleanError::degenerate_polygon(1, 1));
    EXPECT_NE(GeoError(BooleanError::invalid_float(0)), GeoError(PathError{}));
}

}  // namespace
