#include "resolve.hpp"

namespace zor_viz::resolve {

namespace {

std::optional<uint16_t> parse_u16(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

std::optional<LayerId> parse_layer_pair(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto layer = parse_u16(text.substr(0, colon));
    const auto datatype = parse_u16(text.substr(colon + 1));
    if (!layer || !datatype) return std::nullopt;
    return LayerId{*layer, *datatype};
}

std::optional<Resolved> resolve(std::string_view ident, const Technology& tech,
                                const std::vector<std::string>& earlier) {
    if (ident == "DIE") return Die{};
    for (size_t k = 0; k < earlier.size(); ++k) {
        if (earlier[k] == ident) return Solid{k};
    }
    if (auto id = tech.layer_id(ident)) return Layer{*id};
    if (auto id = parse_layer_pair(ident)) return Layer{*id};
    return std::nullopt;
}

std::string known_identifiers(const Technology& tech, const std::vector<std::string>& earlier) {
    std::string out = "DIE";
    for (const auto& name : earlier) out += ", " + name;
    for (const auto& [id, info] : tech.iter_layer_info()) {
        out += ", " + info->def.name;
        if (info->abbrev && *info->abbrev != info->def.name) out += "/" + *info->abbrev;
    }
    return out;
}

VizError unknown(std::string_view ident, std::string_view expression, const Technology& tech,
                 const std::vector<std::string>& earlier) {
    return VizError::UnknownIdentifier{std::string(ident), std::string(expression),
                                       known_identifiers(tech, earlier)};
}

}  // namespace zor_viz::resolve
