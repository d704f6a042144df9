#include "zor_core/geo/orientation.hpp"

#include "zor_core/errors/convention.hpp"

namespace zor_core::geo {

Orientation compose(Orientation self, Orientation other) {
    const Vertex ex = map_point(self, map_point(other, {1, 0}));
    const Vertex ey = map_point(self, map_point(other, {0, 1}));
    for (Orientation o : kAllOrientations) {
        if (map_point(o, {1, 0}) == ex && map_point(o, {0, 1}) == ey) return o;
    }
    zor_core::errors::panic_text(
        "internal error: entered unreachable code: Orientation composition produced invalid basis "
        "vectors");
}

}  // namespace zor_core::geo
