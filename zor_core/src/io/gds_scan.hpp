#pragma once
// The walk of gds_stream::scan with the cut into stretches chosen by the caller, so that tests
// and the fuzz target can join many small stretches on files far below the size that large
// files are cut at.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "zor_core/expected.hpp"
#include "zor_core/io/gds_stream.hpp"

namespace zor_core::io::gds_stream {

// Blocks until bytes [0, end) are in place, or until they never will be (a read that failed):
// the scan then goes on over whatever is there, and its caller reports the failure instead.
using Arrival = std::function<void(size_t end)>;

// At most `pieces` stretches (fewer when no element start is found near a cut), walked on up to
// `threads` threads; the result is always that of one walk. With `arrived`, the bytes are still
// being filled in file order while they are walked: each stretch waits only for its own bytes.
expected<Outline, errors::IoError> scan_in_stretches(std::span<const uint8_t> bytes, uint32_t chunk_elements,
                                                     size_t pieces, unsigned threads,
                                                     const Arrival* arrived = nullptr);

// `scan` of bytes that are still arriving (see Arrival): a file is walked as it is read.
expected<Outline, errors::IoError> scan_arriving(std::span<const uint8_t> bytes, const Arrival& arrived,
                                                 uint32_t chunk_elements = kChunkElements);

}  // namespace zor_core::io::gds_stream
