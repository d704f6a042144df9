#pragma once
// The text of the built-in demonstration technology (Technology::default_ parses it).

#include <string_view>

namespace zor_core::io::demo_tech {

std::string_view text();

}  // namespace zor_core::io::demo_tech
