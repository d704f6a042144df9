#pragma once
// How deep a TOML document nests, found before the TOML reader sees it: the reader builds and
// frees nested tables recursively, so a key of tens of thousands of components ends the process
// on its stack. Internal to the TOML conversion (and its fuzz target).

#include <cstddef>
#include <optional>
#include <string_view>

namespace zor_viz::toml_depth {

// The JSON reader's limit: the document's own table is level 1, every table and array inside a
// level more, so whatever converts also reads back.
inline constexpr size_t kMaxDepth = 127;

// Where a level beyond kMaxDepth starts: line and column from 1, the column counted in characters.
struct Place {
    size_t line = 0;
    size_t column = 0;
};

// The first key component, header component, "[" or "{" that opens a level beyond kMaxDepth,
// or nothing. A component of a table header opens two levels when it names an array of tables
// (the array and its last element). Text that is no TOML is scanned as far as it goes; the reader
// reports its errors.
std::optional<Place> too_deep(std::string_view text);

}  // namespace zor_viz::toml_depth
