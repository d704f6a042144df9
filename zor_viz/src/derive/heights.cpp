#include "derive/heights.hpp"

#include <cmath>

#include "zor_core/text.hpp"
#include "zexpr.hpp"

namespace zor_viz::derive {

zor_core::expected<double, VizError> endpoint_height(std::string_view solid, std::string_view text,
                                                     const std::map<std::string, double>& constants) {
    auto v = zexpr::eval(text, constants);
    if (v && !std::isfinite(*v)) {
        return zor_core::unexpected(VizError::config(
            zor_core::text::format("solid `{}`: height `{}` is {}, not a finite number", solid, text, *v)));
    }
    return v;
}

}  // namespace zor_viz::derive
