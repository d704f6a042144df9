#pragma once
// What the outline code needs about the polygon engine: how a broken engine contract is reported
// (it always means an invariant of ours broke, never bad user input). The booleans run on an
// engine of our own. Only the engine-facing sources include this.

#include <clipper.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zor_core::geo::clipper_bridge {

namespace cl = ClipperLib;

// Execute refusing to run, or the engine throwing.
struct EngineFailure {
    std::string_view what_failed;  // "outline builder"
    std::string_view code_text;
    std::string what;
    std::string message() const { return std::string(what_failed) + " failed: " + what; }
    std::string debug() const { return "EngineFailure(" + what + ")"; }
    std::string_view code() const { return code_text; }
    std::optional<std::string> help() const { return std::nullopt; }
};

inline EngineFailure outline_failure(std::string what) {
    return {"outline builder", "geo::offset::engine_failed", std::move(what)};
}

}  // namespace zor_core::geo::clipper_bridge
