#pragma once
// Last stage of the technology-file reader: the parsed record becomes a Technology. Lengths
// become whole DBU at the unit asked for (1000 per micrometre unless the caller gives another),
// layers get their LayerId (from the stream map when there is one) and a generated colour, rules
// get their names made unique.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "io/tech_file/dto.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/library/layer.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::io::tech_file::build {

using errors::IoError;
using library::LayerId;
using project::technology::Technology;

// The technology counts in `dbu_per_um` database units per micrometre, and every length, area and
// grid of the file is converted at that unit.
expected<Technology, IoError> into_technology(dto::TechFileDto dto, uint32_t dbu_per_um = 1000);

// The LayerId declared under exactly `name` (abbreviations are not looked up).
expected<LayerId, IoError> resolve_layer(const std::string& name,
                                         const std::unordered_map<std::string, LayerId>& names);

// Micrometres to whole DBU at `dbu_per_um` DBU per micrometre, within 0.001; clamped to the target.
expected<uint32_t, IoError> length_to_dbu(double um, uint32_t dbu_per_um = 1000);
expected<uint64_t, IoError> area_to_dbu2(double um2, uint32_t dbu_per_um = 1000);

// The display colour generated from a declared layer number (a hue walk by the golden angle).
std::array<uint8_t, 3> layer_color(uint32_t number);

}  // namespace zor_core::io::tech_file::build
