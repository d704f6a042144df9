#pragma once
// Where the places of a converted TOML configuration stand in the TOML text. The renderers read
// JSON only, and a TOML user hands them the JSON the conversion made: a position in that JSON
// means nothing to them. The conversion remembers, for the last few JSON texts it made, how to
// find the TOML line of a place ("view", "solid #2", "style.materials.metal"), so that a reading
// failure can name the line the user wrote. The lines are looked up only when a failure asks, so
// a conversion costs nothing for them and no document is too large to be answered in full.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zor_viz::config::toml_origin {

// The TOML line (counted from 1) of the first of `places` that the text has, or nothing.
using Locate = std::function<std::optional<size_t>(const std::vector<std::string_view>& places)>;

// `locate` may be null: the JSON came from TOML, but its lines are not kept.
void remember(std::string_view json, std::shared_ptr<const Locate> locate);

// Whether `json` is the text of a remembered conversion (the latest one when several made the
// same JSON), and the TOML line of `place`, or of the nearest enclosing key or table that has
// one. An element of a list that has no line gets none: the line of the list, or of the first
// element, would point at the wrong entry.
struct Origin {
    bool from_toml = false;
    std::optional<size_t> line;
};
Origin find(std::string_view json, std::string_view place);

}  // namespace zor_viz::config::toml_origin
