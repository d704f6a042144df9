#pragma once
// The height of one solid endpoint for derivation. The height language itself gives 1/0 = +inf
// and 0/0 = NaN; a solid cannot stand on or reach such a height, so derivation refuses it here,
// naming the solid, instead of handing a non-finite z to the later stages.

#include <map>
#include <string>
#include <string_view>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"

namespace zor_viz::derive {

// The value of the endpoint's z-expression; its syntax error unchanged; Config
// "solid `{}`: height `{}` is {}, not a finite number" (solid, text, inf / -inf / NaN) when the
// value is not finite.
zor_core::expected<double, VizError> endpoint_height(std::string_view solid, std::string_view text,
                                                     const std::map<std::string, double>& constants);

}  // namespace zor_viz::derive
