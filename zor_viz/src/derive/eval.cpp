#include "derive/eval.hpp"

#include <algorithm>

#include "derive/regions.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/ring.hpp"
#include "resolve.hpp"

namespace zor_viz::derive {

using zor_core::expected;
using zor_core::unexpected;
namespace bf = zor_core::geo::boolean_f64;

Ctx::Ctx(const Cell& cell, const Technology& tech, Polygons die)
    : cell_(cell), tech_(tech), dbu_(static_cast<double>(tech.dbu_per_um)), die_(std::move(die)) {}

expected<Polygons, VizError> Ctx::layer(LayerId id) {
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
    ++reads_;
    Polygons rings;
    if (const auto* layer = cell_.get_layer(id)) {
        for (const auto& shape : layer->shapes) {
            auto polys = shape.to_polygons();
            if (!polys) {
                const auto& box = shape.aabb();
                return unexpected(VizError(VizError::Path{tech_.layer_label(id), box.min.debug() + ".." + box.max.debug()}));
            }
            // A technology without a DBU scale has no micrometre coordinates to give.
            if (dbu_ == 0.0 && !polys->empty()) {
                return unexpected(bool_err(zor_core::geo::BooleanError::invalid_float(rings.size()), tech_.layer_label(id)));
            }
            for (const auto& poly : *polys) {
                // Every shape is material, whichever way its ring runs (a mirrored copy, a ring
                // drawn clockwise): turned counter-clockwise, no ring cancels another in the union.
                std::vector<zor_core::geo::Vector2> ring;
                ring.reserve(poly.vertices().size());
                for (const auto& v : poly.vertices()) {
                    ring.emplace_back(static_cast<double>(v.x) / dbu_, static_cast<double>(v.y) / dbu_);
                }
                if (zor_core::geo::doubled_signed_area(poly.vertices()) < 0) std::reverse(ring.begin(), ring.end());
                rings.emplace_back(std::move(ring));
            }
        }
    }
    Polygons united;
    if (!rings.empty()) {
        auto r = bf::union_f64(rings);
        if (!r) return unexpected(bool_err(std::move(r).error(), tech_.layer_label(id)));
        united = std::move(r->polygons);
    }
    cache_.emplace(id, united);
    return united;
}

expected<Polygons, VizError> Ctx::eval(const expr::Ast& ast, std::string_view name, std::string_view expression,
                                       const std::vector<solid::Solid>& earlier,
                                       const std::vector<std::string>& earlier_names) {
    using Kind = expr::Ast::Kind;
    // The leftmost term first, then each operator of the chain of left sides from the inside out
    // with its right side: a chain of any length is evaluated in a loop.
    const std::vector<const expr::Ast*> chain = ast.left_chain();
    const expr::Ast& first = *chain.back();
    Polygons acc;
    if (first.kind == Kind::Ident) {
        const auto r = resolve::resolve(first.name, tech_, earlier_names);
        if (!r) return unexpected(resolve::unknown(first.name, expression, tech_, earlier_names));
        if (std::holds_alternative<resolve::Die>(*r)) {
            acc = die_;
        } else if (const auto* s = std::get_if<resolve::Solid>(&*r)) {
            acc = earlier.at(s->index).footprint();
        } else {
            auto l = layer(std::get<resolve::Layer>(*r).id);
            if (!l) return l;
            acc = std::move(*l);
        }
    }
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        const expr::Ast& node = **it;
        if (node.kind == Kind::Grow) {
            auto grown = grow(acc, node.distance, name);
            if (!grown) return grown;
            acc = std::move(*grown);
            continue;
        }
        auto right = eval(*node.rhs, name, expression, earlier, earlier_names);
        if (!right) return right;
        bf::FloatResult r = [&]() -> bf::FloatResult {
            switch (node.op) {
                case expr::Op::Union: {
                    Polygons both = std::move(acc);
                    both.insert(both.end(), std::make_move_iterator(right->begin()), std::make_move_iterator(right->end()));
                    return bf::union_f64(both);
                }
                case expr::Op::Intersect: return bf::intersection_f64(acc, *right);
                case expr::Op::Difference: return bf::difference_f64(acc, *right);
                case expr::Op::Xor: return bf::xor_f64(acc, *right);
            }
            return bf::FloatBooleanResult{};
        }();
        if (!r) return unexpected(bool_err(std::move(r).error(), name));
        acc = std::move(r->polygons);
    }
    return acc;
}

}  // namespace zor_viz::derive
