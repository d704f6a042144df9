#pragma once
// Where the places of a converted TOML configuration stand in the TOML text. The renderers read
// JSON only, and a TOML user hands them the JSON the conversion made: a position in that JSON
// means nothing to them. The conversion remembers, for the last few JSON texts it made, the TOML
// line of every table and key by its place ("view", "solid #2", "style.materials.metal"), so that
// a reading failure can name the line the user wrote.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor_viz::config::toml_origin {

// Places and their TOML lines (counted from 1).
using Lines = std::vector<std::pair<std::string, size_t>>;

// At most this many places are kept per conversion; a larger document keeps its first ones.
inline constexpr size_t kMaxPlaces = 4096;

void remember(std::string_view json, Lines lines);

// Whether `json` is the text of a remembered conversion, and the TOML line of `place` or of the
// nearest enclosing place that has one.
struct Origin {
    bool from_toml = false;
    std::optional<size_t> line;
};
Origin find(std::string_view json, std::string_view place);

}  // namespace zor_viz::config::toml_origin
