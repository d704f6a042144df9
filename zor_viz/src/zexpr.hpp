#pragma once
// The height language of solid endpoints: numbers, [constants] names, + - * / and brackets,
// evaluated while read into a 64-bit float. Division by zero follows IEEE arithmetic (1/0 is
// +inf, 0/0 NaN) and is not an error here: whoever places a solid decides what a non-finite
// height means, and keeps the value to say so.

#include <map>
#include <string>
#include <string_view>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"

namespace zor_viz::zexpr {

zor_core::expected<double, VizError> eval(std::string_view text, const std::map<std::string, double>& constants);

}  // namespace zor_viz::zexpr
