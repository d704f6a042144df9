/*
 * Formats a load_tech_file call text, so that 1000 gives "load_tech_file(path, dbu_per_um=1000)".
 */
#include "zor_core/library/unit.hpp"

#include "zor_core/text.hpp"

namespace zor_core::library {

std::string load_tech_file_call(uint32_t dbu_per_um) {
    return text::format("load_tech_file(path, dbu_per_um={})", dbu_per_um);
}

}  // namespace zor_core::library
