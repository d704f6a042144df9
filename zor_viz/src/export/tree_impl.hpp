#pragma once
// The parsed document behind export_::Tree: the SVG renderer's handle. Internal to export/.

#include <librsvg/rsvg.h>

#include <cstdint>
#include <string_view>

#include "export/screen.hpp"
#include "zor_viz/export.hpp"

namespace zor_viz::export_ {

struct Tree::Impl {
    RsvgHandle* handle = nullptr;
    double width = 100.0;
    double height = 100.0;
    // What the renderer holds of the document, and what drawing it takes at once beyond the
    // pixels drawn into (export/room.hpp).
    uint64_t held = 0;
    uint64_t drawing = 0;
    double pixels_per_unit = 1.0;  // of the root's units, at scale 1 (at most, through its viewBox)
    ~Impl() {
        if (handle) g_object_unref(handle);
    }
};

// The document parsed once the screen let it through, having counted `tally` of it.
zor_core::expected<Tree, VizError> screened_tree(std::string_view svg, const SvgTally& tally);

}  // namespace zor_viz::export_
