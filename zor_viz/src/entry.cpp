#include <algorithm>
#include <unordered_set>

#include "zor_viz/config.hpp"
#include "resolve.hpp"
#include "zor_viz/zor_viz.hpp"

namespace zor_viz {

using zor_core::expected;
using zor_core::unexpected;
using zor_core::library::LayerId;

expected<void, VizError> validate_config_json(std::string_view config_json) {
    auto parsed = config::Config::from_json(config_json);
    if (!parsed) return unexpected(std::move(parsed).error());
    return {};
}

expected<std::vector<std::string>, VizError> required_layers(std::string_view config_json) {
    auto parsed = config::Config::from_json(config_json);
    if (!parsed) return unexpected(std::move(parsed).error());
    const config::Config& c = parsed->config;
    std::vector<std::string> out = c.tech.expect_layers;
    std::unordered_set<std::string_view> solid_names;
    for (const auto& s : c.solid) solid_names.insert(s.name);
    auto is_solid_name = [&](const std::string& id) { return solid_names.count(id) != 0; };
    for (const expr::Ast& ast : parsed->asts) {
        for (std::string& id : ast.idents()) {
            if (id == "DIE" || is_solid_name(id)) continue;
            out.push_back(std::move(id));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

expected<std::vector<LayerId>, VizError> required_layer_ids(std::string_view config_json,
                                                            const zor_core::project::technology::Technology& tech) {
    auto names = required_layers(config_json);
    if (!names) return unexpected(std::move(names).error());
    std::vector<LayerId> out;
    for (const std::string& name : *names) {
        const auto r = resolve::resolve(name, tech, {});
        if (const auto* layer = r ? std::get_if<resolve::Layer>(&*r) : nullptr) out.push_back(layer->id);
    }
    auto key = [](const LayerId& l) { return std::pair(l.layer, l.datatype); };
    std::sort(out.begin(), out.end(), [&](const LayerId& a, const LayerId& b) { return key(a) < key(b); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

uint64_t config_hash(std::string_view config_json) noexcept {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : config_json) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace zor_viz
