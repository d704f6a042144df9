// Everything about a configuration that can be checked without a layout, in a fixed order; the
// first problem ends the check. Also the 3-D anchor points of annotations.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "zor_viz/config.hpp"
#include "zor_core/text.hpp"
#include "toml_probe.hpp"
#include "zexpr.hpp"

namespace zor_viz::config {

using zor_core::expected;
using zor_core::unexpected;
using zor_core::text::format;

bool is_hex_color(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::vector<const Point*> Annotation::raw_points() const {
    std::vector<const Point*> out;
    if (const auto* c = std::get_if<Callout>(&v)) {
        out.push_back(&c->at);
        if (c->label_at) out.push_back(&*c->label_at);
    } else if (const auto* l = std::get_if<Label>(&v)) {
        out.push_back(&l->at);
    } else if (const auto* r = std::get_if<Ruler>(&v)) {
        out.push_back(&r->from);
        out.push_back(&r->to);
    }
    return out;
}

const std::optional<std::string>& Annotation::color() const {
    return std::visit([](const auto& a) -> const std::optional<std::string>& { return a.color; }, v);
}

std::vector<Point3> Annotation::points(const std::map<std::string, double>& constants) const {
    const auto it = constants.find("surface");
    const double surface = it == constants.end() ? 0.0 : it->second;
    std::vector<Point3> out;
    for (const Point* p : raw_points()) {
        const Point& q = *p;
        out.push_back({q.size() > 0 ? q[0] : 0.0, q.size() > 1 ? q[1] : 0.0, q.size() > 2 ? q[2] : surface});
    }
    return out;
}

expected<std::vector<expr::Ast>, VizError> Config::validate() const {
    auto fail = [](std::string message) { return unexpected(VizError::config(std::move(message))); };
    if (schema_version != 1) {
        return fail(format("schema_version {} is not supported (expected 1)", schema_version));
    }
    if (units.z != "um") return fail(format("units.z = \"{}\"; only \"um\" is supported", units.z));
    const int bounds = die.xmin.has_value() + die.xmax.has_value() + die.ymin.has_value() + die.ymax.has_value();
    if (bounds != 0 && bounds != 4) return fail("die: xmin/xmax/ymin/ymax must all be given or all omitted");
    // Round joins of an outline cost the renderers the square root of its width in points per
    // corner: 10^13 took minutes and gigabytes. A bound far beyond any picture's size.
    if (!(std::fabs(style.stroke.width) <= kMaxStrokeWidth)) {
        return fail(format("style.stroke.width {} is outside -{}..={}", style.stroke.width, kMaxStrokeWidth,
                           kMaxStrokeWidth));
    }
    for (const auto& [name, m] : style.materials) {
        if (m.fill != "from_tech" && !is_hex_color(m.fill)) {
            return fail(format("material `{}`: fill `{}` is not #rrggbb or \"from_tech\"", name, m.fill));
        }
        if (m.stroke != "none" && !is_hex_color(m.stroke)) {
            return fail(format("material `{}`: stroke `{}` is not #rrggbb or \"none\"", name, m.stroke));
        }
    }
    // Name look-ups by hash: configurations with hundreds of solids and thousands of annotations
    // would otherwise compare every name with every other.
    std::unordered_set<std::string_view> solid_names;
    for (const SolidCfg& s : solid) solid_names.insert(s.name);
    auto is_solid_name = [&](std::string_view n) { return solid_names.count(n) != 0; };
    for (size_t k = 0; k < annotation.size(); ++k) {
        const Annotation& a = annotation[k];
        for (const Point* p : a.raw_points()) {
            if (p->size() != 2 && p->size() != 3) {
                return fail(format("annotation #{}: points must be [x, y] or [x, y, z]", k + 1));
            }
        }
        if (const auto& color = a.color(); color && !is_hex_color(*color) && !is_solid_name(*color)) {
            return fail(format("annotation #{}: color `{}` is neither #rrggbb nor a solid name", k + 1, *color));
        }
    }
    std::vector<expr::Ast> asts;
    std::unordered_set<std::string_view> earlier;
    auto is_earlier = [&](std::string_view n) { return earlier.count(n) != 0; };
    for (const SolidCfg& s : solid) {
        if (is_earlier(s.name)) return fail(format("solid `{}` is defined twice", s.name));
        if (!style.materials.count(s.style)) {
            return fail(format("solid `{}`: style `{}` is not in [style.materials]", s.name, s.style));
        }
        if (!(s.opacity >= 0.0 && s.opacity <= 1.0)) {
            return fail(format("solid `{}`: opacity {} is outside 0..=1", s.name, s.opacity));
        }
        auto ast = expr::parse(s.expr, constants);
        if (!ast) return unexpected(std::move(ast).error());
        for (const std::string& id : ast->idents()) {
            if (id == "DIE" || is_earlier(id)) continue;
            if (is_solid_name(id)) return unexpected(VizError(VizError::ForwardReference{s.name, id}));
        }
        if (s.z[1].as_lands_on()) {
            return fail(format("solid `{}`: lands_on is only supported for the bottom z endpoint", s.name));
        }
        if (const auto* lands = s.z[0].as_lands_on()) {
            if (lands->lands_on.empty()) return fail(format("solid `{}`: lands_on is empty", s.name));
            for (const std::string& n : lands->lands_on) {
                if (!is_earlier(n)) return unexpected(VizError(VizError::ForwardReference{s.name, n}));
            }
        } else if (auto z0 = zexpr::eval(s.z[0].as_expr()->text, constants); !z0) {
            return unexpected(std::move(z0).error());
        }
        if (auto z1 = zexpr::eval(s.z[1].as_expr()->text, constants); !z1) return unexpected(std::move(z1).error());
        asts.push_back(std::move(*ast));
        earlier.insert(s.name);
    }
    return asts;
}

expected<Parsed, VizError> Config::from_json(std::string_view text) {
    auto config = read_json(text);
    if (!config) {
        // A TOML configuration handed to a JSON function stops the JSON reader on its first line,
        // which says nothing useful; what does is that it is TOML, and what converts it. The
        // callers are the Python functions, so the conversion is named as Python knows it.
        if (toml_probe::reads_as_toml(text))
            return unexpected(VizError::config(
                "the text reads as TOML, not JSON (" + std::move(config).error() + ")",
                "this function takes the configuration as JSON; convert a TOML configuration "
                "first with viz_toml_to_json(toml_text) and pass its result"));
        return unexpected(VizError::config(std::move(config).error()));
    }
    auto asts = config->validate();
    if (!asts) return unexpected(std::move(asts).error());
    return Parsed{std::move(*config), std::move(*asts)};
}

}  // namespace zor_viz::config
