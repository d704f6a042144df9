#pragma once
// What one identifier of a layer expression names: the die, an earlier solid or a layer of the
// technology (by name, abbreviation or an L:D layer:datatype pair), and the known-identifiers
// text that goes with an identifier that names nothing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/library/layer_id.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_viz::resolve {

using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

struct Die {
    friend bool operator==(const Die&, const Die&) = default;
};
struct Layer {
    LayerId id;
    friend bool operator==(const Layer&, const Layer&) = default;
};
struct Solid {
    size_t index = 0;
    friend bool operator==(const Solid&, const Solid&) = default;
};
using Resolved = std::variant<Die, Layer, Solid>;

// First match of: "DIE"; an earlier solid's name; a technology layer name, then abbreviation; an
// L:D layer:datatype pair (both parts unsigned 16-bit decimals, an optional leading "+").
// Nothing otherwise.
std::optional<Resolved> resolve(std::string_view ident, const Technology& tech,
                                const std::vector<std::string>& earlier);

// An L:D layer:datatype pair alone.
std::optional<LayerId> parse_layer_pair(std::string_view text);

// "DIE, <earlier solids>, <layers by LayerId: name or name/abbrev>".
std::string known_identifiers(const Technology& tech, const std::vector<std::string>& earlier);

// The UnknownIdentifier error for an identifier that resolved to nothing.
VizError unknown(std::string_view ident, std::string_view expression, const Technology& tech,
                 const std::vector<std::string>& earlier);

}  // namespace zor_viz::resolve
