#pragma once
// What the boolean and outline code share about the polygon engine: how a broken engine contract
// is reported (it always means an invariant of ours broke, never bad user input) and how our
// boolean rules map onto the engine's clip types. Only the engine-facing sources include this.

#include <clipper.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"

namespace zor_core::geo::clipper_bridge {

namespace cl = ClipperLib;

// Execute refusing to run, or the engine throwing.
struct EngineFailure {
    std::string_view what_failed;  // "boolean engine" or "outline builder"
    std::string_view code_text;
    std::string what;
    std::string message() const { return std::string(what_failed) + " failed: " + what; }
    std::string debug() const { return "EngineFailure(" + what + ")"; }
    std::string_view code() const { return code_text; }
    std::optional<std::string> help() const { return std::nullopt; }
};

inline EngineFailure boolean_failure(std::string what) {
    return {"boolean engine", "geo::boolean::engine_failed", std::move(what)};
}

inline EngineFailure outline_failure(std::string what) {
    return {"outline builder", "geo::offset::engine_failed", std::move(what)};
}

inline cl::ClipType clip_type(boolean::BooleanRule r) {
    using boolean::BooleanRule;
    switch (r) {
        case BooleanRule::SelfUnion: return cl::ctUnion;
        case BooleanRule::Intersect: return cl::ctIntersection;
        case BooleanRule::Difference: return cl::ctDifference;
        case BooleanRule::Xor: return cl::ctXor;
    }
    return cl::ctUnion;
}

inline void execute(cl::Clipper& c, cl::ClipType type, cl::PolyTree& tree, cl::PolyFillType subject_fill,
                    cl::PolyFillType clip_fill) {
    if (!c.Execute(type, tree, subject_fill, clip_fill)) zor_core::errors::panic_with(boolean_failure("Execute returned false"));
}

}  // namespace zor_core::geo::clipper_bridge
