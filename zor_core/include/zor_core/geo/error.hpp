/*
 * Each error struct keeps its cases as records in a std::variant named kind. An implicit
 * constructor per record lets a function return the bare record where the error type is expected,
 * and the static factories build the records from their fields. Defaulted equality holds when both
 * values hold the same case with equal fields. Since each type has message, code and help, each
 * meets the Diagnostic concept, so to_report and panic_with accept it; GeoError has no debug, so
 * it is not Debuggable.
 */
#pragma once
// The error types of the geometry kernel. Each is an enumeration (a std::variant of its variant
// records) with a one-line message, a debug form, a diagnostic code and a help text, and nothing
// else. GeoError wraps the others for the boolean operations on shape lists and forwards
// message, code and help to the wrapped error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zor_core::geo {

// One case: a hole that does not lie inside the outer ring, named by hole_index.
struct KeyholeError {
    struct HoleNotInsideOuter {
        uint64_t hole_index = 0;
        friend bool operator==(const HoleNotInsideOuter&, const HoleNotInsideOuter&) = default;
    };
    std::variant<HoleNotInsideOuter> kind;

    KeyholeError(HoleNotInsideOuter v) : kind(v) {}
    // Goes through the implicit constructor above: the returned record converts to a KeyholeError.
    static KeyholeError hole_not_inside_outer(uint64_t hole_index) { return HoleNotInsideOuter{hole_index}; }

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const KeyholeError&, const KeyholeError&) = default;
};

// Each record carries the index of the shape it concerns; DegeneratePolygon also carries that
// shape's vertex count.
struct BooleanError {
    struct InvalidFloat {
        uint64_t shape_index = 0;
        friend bool operator==(const InvalidFloat&, const InvalidFloat&) = default;
    };
    struct DegeneratePolygon {
        uint64_t shape_index = 0;
        uint64_t vertex_count = 0;
        friend bool operator==(const DegeneratePolygon&, const DegeneratePolygon&) = default;
    };
    // The third variant, Keyhole, wraps a KeyholeError.
    std::variant<InvalidFloat, DegeneratePolygon, KeyholeError> kind;

    BooleanError(InvalidFloat v) : kind(v) {}
    BooleanError(DegeneratePolygon v) : kind(v) {}
    // Moves the wrapped KeyholeError in; there is no factory for this case, so a keyhole failure
    // becomes a BooleanError through this conversion.
    BooleanError(KeyholeError v) : kind(std::move(v)) {}
    static BooleanError invalid_float(uint64_t shape_index) { return InvalidFloat{shape_index}; }
    static BooleanError degenerate_polygon(uint64_t shape_index, uint64_t vertex_count) {
        return DegeneratePolygon{shape_index, vertex_count};
    }

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const BooleanError&, const BooleanError&) = default;
};

// The default constructor picks the only case, so Vector2Error{} is already a complete zero-length
// error.
struct Vector2Error {
    struct ZeroLength {
        friend bool operator==(const ZeroLength&, const ZeroLength&) = default;
    };
    std::variant<ZeroLength> kind;

    Vector2Error() : kind(ZeroLength{}) {}
    Vector2Error(ZeroLength v) : kind(v) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const Vector2Error&, const Vector2Error&) = default;
};

struct GjkError {
    struct EmptySimplex {
        friend bool operator==(const EmptySimplex&, const EmptySimplex&) = default;
    };
    // Owns both strings, so the error stays valid after whatever produced them is gone.
    struct UnexpectedProximity {
        std::string expected;
        std::string actual;
        friend bool operator==(const UnexpectedProximity&, const UnexpectedProximity&) = default;
    };
    std::variant<EmptySimplex, UnexpectedProximity> kind;

    GjkError(EmptySimplex v) : kind(v) {}
    GjkError(UnexpectedProximity v) : kind(std::move(v)) {}
    static GjkError empty_simplex() { return EmptySimplex{}; }
    static GjkError unexpected_proximity(std::string expected, std::string actual) {
        return UnexpectedProximity{std::move(expected), std::move(actual)};
    }

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const GjkError&, const GjkError&) = default;
};

// Like Vector2Error, a one-case error whose default constructor selects that case, here the Round
// end style.
struct PathError {
    struct RoundEndStyleUnsupported {
        friend bool operator==(const RoundEndStyleUnsupported&, const RoundEndStyleUnsupported&) = default;
    };
    std::variant<RoundEndStyleUnsupported> kind;

    PathError() : kind(RoundEndStyleUnsupported{}) {}
    PathError(RoundEndStyleUnsupported v) : kind(v) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const PathError&, const PathError&) = default;
};

// A path cannot be described as one integer polygon. Shares its code with PathError.
struct ShapeError {
    struct PathToIntegerPolygon {
        friend bool operator==(const PathToIntegerPolygon&, const PathToIntegerPolygon&) = default;
    };
    std::variant<PathToIntegerPolygon> kind;

    // ShapeError is not among GeoError's alternatives, so it does not convert into one.
    ShapeError() : kind(PathToIntegerPolygon{}) {}
    ShapeError(PathToIntegerPolygon v) : kind(v) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const ShapeError&, const ShapeError&) = default;
};

// Any geometry error; message, code and help are those of the wrapped error. No debug form.
struct GeoError {
    // A KeyholeError can sit here directly or inside a BooleanError; the two forms compare unequal
    // even with the same hole index.
    std::variant<BooleanError, KeyholeError, Vector2Error, GjkError, PathError> kind;

    // These constructors are implicit, so an unexpected holding a PathError, for example, builds
    // an expected<T, GeoError> through expected's converting constructor.
    GeoError(BooleanError e) : kind(std::move(e)) {}
    GeoError(KeyholeError e) : kind(std::move(e)) {}
    GeoError(Vector2Error e) : kind(std::move(e)) {}
    GeoError(GjkError e) : kind(std::move(e)) {}
    GeoError(PathError e) : kind(std::move(e)) {}

    std::string message() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
    friend bool operator==(const GeoError&, const GeoError&) = default;
};

}  // namespace zor_core::geo
