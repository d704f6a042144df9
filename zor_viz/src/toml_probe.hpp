#pragma once
// Whether a configuration text that is no JSON is TOML instead: the functions that take the
// JSON configuration then say so, rather than report where the JSON reader stopped. Defined
// beside the TOML conversion (toml.cpp), the one place that uses the TOML reader.

#include <string_view>

namespace zor_viz::toml_probe {

// True for a text the TOML reader takes that sets at least one key (an empty or comment-only
// text is no evidence either way).
bool reads_as_toml(std::string_view text);

}  // namespace zor_viz::toml_probe
