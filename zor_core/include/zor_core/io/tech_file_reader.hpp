#pragma once
// The entry points of the technology-file reader: from a file (the technology is named after
// the file stem) or from a text (the name stays empty). The technology counts in `dbu_per_um`
// database units per micrometre, the file's values converted at that unit: 1000 unless the
// layouts it checks count in another.

#include <string_view>

#include "zor_core/expected.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::io::tech_file_reader {

using errors::IoError;
using project::technology::Technology;

struct TechFileReader {
    static expected<Technology, IoError> read_file(std::string_view path, uint32_t dbu_per_um = 1000);
    static expected<Technology, IoError> parse_str(std::string_view text, uint32_t dbu_per_um = 1000);
};

}  // namespace zor_core::io::tech_file_reader
