#pragma once
// The evaluation of solid expressions on one flattened cell: names resolved to the die, earlier
// solids or layers; layers read, converted to micrometres and united once per derivation.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_viz/expr.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::derive {

using zor_core::geo::PolygonF64;
using zor_core::library::Cell;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;
using Polygons = std::vector<PolygonF64>;

struct LayerIdLess {
    bool operator()(const LayerId& a, const LayerId& b) const {
        return a.layer != b.layer ? a.layer < b.layer : a.datatype < b.datatype;
    }
};

class Ctx {
public:
    // `die` is the list holding the one die ring.
    Ctx(const Cell& cell, const Technology& tech, Polygons die);

    zor_core::expected<Polygons, VizError> eval(const expr::Ast& ast, std::string_view name,
                                                std::string_view expression,
                                                const std::vector<solid::Solid>& earlier,
                                                const std::vector<std::string>& earlier_names);

    // The layer's united polygons in micrometres, read from the cell on first use.
    zor_core::expected<Polygons, VizError> layer(LayerId id);

    double dbu() const { return dbu_; }
    const Polygons& die() const { return die_; }
    // How many layers have been read from the cell so far.
    size_t layer_reads() const { return reads_; }

private:
    const Cell& cell_;
    const Technology& tech_;
    double dbu_;
    Polygons die_;
    std::map<LayerId, Polygons, LayerIdLess> cache_;
    size_t reads_ = 0;
};

}  // namespace zor_viz::derive
