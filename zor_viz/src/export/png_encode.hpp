#pragma once
// The PNG encoder of the rasteriser. cairo's own writer needs the whole image as one surface,
// which ends at 32767 pixels a side; this one reads the pixel buffer directly, row by row, so an
// image drawn in tiles is encoded whole. Internal to export/.

#include <cstddef>
#include <cstdint>
#include <string>

#include "zor_core/expected.hpp"

namespace zor_viz::export_ {

// A PNG of 8-bit RGBA samples (straight alpha) from `height` rows of `width` premultiplied
// native-endian ARGB32 pixels (cairo's format), `stride` bytes apart. Rows are filtered
// adaptively and compressed at zlib level 6. An error is the compressor's text.
zor_core::expected<std::string, std::string> encode_png(const unsigned char* pixels, uint32_t width,
                                                        uint32_t height, size_t stride);

}  // namespace zor_viz::export_
