#pragma once
// The entry points of the visualisation library that need no layout: converting a TOML
// configuration to JSON, validating a configuration, the layers it names, and the hash of its
// text written into every picture.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/library/layer_id.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_viz {

// Compact JSON of a TOML document: keys in byte order, floats in shortest form keeping ".0" on
// whole numbers (so a float stays a float for the integer fields), non-finite floats as null,
// date-times as {"$__toml_private_datetime": "<TOML text>"}. Nothing is validated.
zor_core::expected<std::string, VizError> toml_to_json(std::string_view toml_text);

// Reads and validates; no technology or layout is involved.
zor_core::expected<void, VizError> validate_config_json(std::string_view config_json);

// tech.expect_layers and every identifier of the solids' expressions that is neither DIE nor a
// solid's name, sorted by bytes, without repeats.
zor_core::expected<std::vector<std::string>, VizError> required_layers(std::string_view config_json);

// required_layers resolved against the technology; names it does not know are dropped.
zor_core::expected<std::vector<zor_core::library::LayerId>, VizError> required_layer_ids(
    std::string_view config_json, const zor_core::project::technology::Technology& tech);

// 64-bit FNV-1a of the exact bytes of the configuration text.
uint64_t config_hash(std::string_view config_json) noexcept;

}  // namespace zor_viz
