#pragma once
// What the SVG renderer cannot survive is refused before it sees a document. Its faults are not
// errors we could catch: a panic inside it ends the process (it cannot unwind through its C
// interface), an entity bomb or a turbulence of a hundred million octaves runs it out of memory
// or time. The screen reads the document the way the renderer's XML parser will (entities
// included) and judges what reaches the known faults. Internal to export/; the rasteriser's fuzz
// target drives it too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor_viz::export_ {

// Characters all entity references of a document may expand to together.
inline constexpr uint64_t kMaxEntityExpansion = uint64_t{1} << 20;
// The text renderer keeps font metrics in 22.10 fixed point: past about 1.8 million units a line
// height no longer fits, and it panics. Half of 2^20 leaves room for fonts of taller lines.
inline constexpr double kMaxFontSize = 524288.0;
// Round joins cost the renderer the square root of a stroke's width in points per corner, and
// past about 2^19 it no longer draws them right: 10^13 took minutes and gigabytes for a path of
// five corners. The width is that of the document's own units, through every transform.
inline constexpr double kMaxStrokeWidth = 262144.0;
// Each octave of a turbulence is one more pass over the region; past this many no pixel changes.
inline constexpr double kMaxOctaves = 24.0;
// The text renderer's cost grows with the cube of a run of characters that no element splits:
// 4096 take half a second, 8192 five.
inline constexpr size_t kMaxTextRun = 4096;
// A convolution kernel of 400 numbers or more makes the renderer panic.
inline constexpr size_t kMaxKernelNumbers = 399;
// Documents inside documents (data URLs of SVG images, of referenced elements): how deep.
inline constexpr int kMaxNestedDocuments = 8;

// What the renderer will hold of a document, counted as the screen reads it (the documents in
// its data URLs included): what the estimate of its memory is made from.
struct SvgTally {
    uint64_t bytes = 0;            // of the documents, expanded and inflated as read
    uint64_t elements = 0;
    uint64_t texts = 0;            // text, tspan, textPath and tref elements
    uint64_t characters = 0;       // of the text they hold
    uint64_t geometry_bytes = 0;   // of path data and point lists
    uint64_t numbers = 0;          // in path data and point lists
    uint64_t largest_numbers = 0;  // the most of them in one element
};

// Why the renderer must not be given `svg`, or nothing when it may; with `tally`, what it holds.
std::optional<std::string> screen_svg(std::string_view svg, SvgTally* tally = nullptr);

}  // namespace zor_viz::export_
