#pragma once
// The walk of gds_stream::scan with the cut into stretches chosen by the caller, so that tests
// and the fuzz target can join many small stretches on files far below the size that large
// files are cut at.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "zor_core/expected.hpp"
#include "zor_core/io/gds_stream.hpp"

namespace zor_core::io::gds_stream {

// At most `pieces` stretches (fewer when no element start is found near a cut), walked on up to
// `threads` threads; the result is always that of one walk.
expected<Outline, std::string> scan_in_stretches(std::span<const uint8_t> bytes, uint32_t chunk_elements,
                                                 size_t pieces, unsigned threads);

}  // namespace zor_core::io::gds_stream
