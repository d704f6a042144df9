#pragma once
// The per-layer interaction cache of design-rule checking: for one layer and one source layer,
// the forbidden region a new shape must not overlap and the required region it must cover.
//
// The rebuild turns the technology's enabled inter-layer spacing and enclosure rules into these
// regions for every stale layer; the incremental update folds one added shape in without a
// rebuild. Only the placement queries read them.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zor_core/drc/error.hpp"
#include "zor_core/drc/region.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/polygon.hpp"

namespace zor_core::project::technology {
class Technology;
}
// Declared only: the layer record includes this header for InteractionBoundary.
namespace zor_core::library {
struct Cell;
struct LayerId;
}

namespace zor_core::drc::interaction {

using region::Region;

// The band an enclosed shape may not reach, kept as what bounds it: every point of `clip` that
// no hole covers, the holes being the outer layer's material shrunk by the enclosure. An outer
// shape added later brings its own shrunk material as holes instead of cutting the band apart.
struct Band {
    geo::AABB clip = geo::AABB::empty();
    Region holes;
    // What the band was drawn from: the first `outer_shapes` shapes of the outer layer, under the
    // rules of this version of the technology of this identity (0: of none). An add to the outer
    // layer folds its shape into a band drawn from every shape before it, whatever became of the
    // inner layer's other entries meanwhile (a rebuild, a cell read from a file); any other band
    // is drawn again.
    size_t outer_shapes = 0;
    uint64_t rules_version = 0;
    uint64_t rules_identity = 0;

    friend bool operator==(const Band&, const Band&) = default;
};

struct InteractionBoundary {
    // Forbidden: the pieces, and the points of each band.
    Region forbidden;
    std::vector<Band> bands;
    Region required;

    // The box of everything forbidden.
    geo::AABB forbidden_box() const;
    // Whether nothing is forbidden: no piece, and no band with a point outside its holes.
    // Draws every band out whole: for checks, not for the queries.
    bool forbids_nothing() const;
    // The forbidden region as shapes: the pieces, then each band's pieces within its box (every
    // band drawn out whole, as forbids_nothing does).
    geo::boundary::Boundary forbidden_shapes() const;
};

// The band's points within `window`, as pieces (rectangles where the holes near it are
// rectangles), handed to `emit` one shape at a time.
void band_pieces(const Band& band, const geo::AABB& window, const std::function<void(geo::Shape)>& emit);

// Whether a layer's map has followed every add of its cell through update_cache_for_new_shape
// since that layer's own last update (no rebuild, no unchecked add in between): its entries then
// equal what the own-layer recomputation of the update would give, so an add can fold the new
// shape in instead of recomputing the layer's map from the whole outlines.
struct IncrementalMark {
    std::optional<uint64_t> cell_version;
    uint64_t rules_version = 0;
    uint64_t rules_identity = 0;  // of the technology those adds came under
    // The material of the layer's first `material_shapes` shapes (which only ever grow at the end)
    // as pieces, merged as merge_local merges: an enclosure band is folded forward from the
    // material near a new shape, and a spot that many shapes cover (copies, a stack, shapes over
    // a large ring) is read as the few bounded pieces they cover together, not shape by shape.
    mutable Region material;
    mutable size_t material_shapes = 0;
};

// The regions of a ring's material under the non-zero rule, as the booleans, the checks and the
// offsets take it, when the ring does not hold that material as drawn: it crosses itself, its lobes
// turn opposite ways (and may cancel in the signed area) or a slit bridges two lobes across empty
// space (geo::ring_split::holds_material_as_drawn). None for any other ring, which is its material
// as it stands. The cache's regions and bands and the placed footprint of a query take a ring
// through this, so that it is the same material however it was drawn.
std::optional<std::vector<geo::Polygon>> regions_if_tangled(const geo::Polygon& ring);

// Adds the shapes of `piece` to `r`: each goes in as it is (a piece may overlap others), except
// that a rectangle inside a rectangle piece adds nothing, rectangle pieces inside a new rectangle
// leave, and where many pieces crowd a new shape's box they and the shape become their union,
// counted as material whatever the orientation of its rings, cut into pieces of a bounded number
// of vertices. Paths and rings without area go in as they are and never join a union. The shapes
// hold their material as drawn (as expand_alone and expand_pieces give them).
void merge_local(Region& r, const geo::boundary::Boundary& piece);

// The shape alone grown by `distance`, exactly as Boundary::expand grows a boundary holding it;
// at distance 0 the shape as its material (a ring that does not hold it as drawn taken apart into
// its regions, regions_if_tangled), where expand gives an exact copy.
geo::boundary::Boundary expand_alone(const geo::Shape& s, int32_t distance);

// Every shape of `b` grown by `distance` as expand_alone grows it, the results not united: the
// region expand gives, for the cost of the growth alone.
geo::boundary::Boundary expand_pieces(const geo::boundary::Boundary& b, int32_t distance);
// Adds the shapes of `pieces` to `into` (appended as they are into an empty region, large rings
// cut into bounded pieces; merged into one that holds pieces already).
void add_pieces(Region& into, const geo::boundary::Boundary& pieces);

// Brings the cell's entries up to date for one shape just appended to `layer` (the cell
// version already raised); leaves `layer` stale for the next rebuild.
void update_cache_for_new_shape(library::Cell& cell, const project::technology::Technology& tech,
                                library::LayerId layer, const geo::Shape& shape);
// The same, given the shape already grown by `grown_by` (what the library's keep-out upkeep
// computes anyway, `grown` being Boundary::expand of the shape alone): where an entry wants the
// shape, or the outline of a layer holding only this shape, grown by that distance, it takes
// `grown` instead of growing it again.
void update_cache_for_new_shape(library::Cell& cell, const project::technology::Technology& tech,
                                library::LayerId layer, const geo::Shape& shape,
                                const geo::boundary::Boundary* grown, int32_t grown_by);

// The band of an outer outline under an enclosure of `distance`, as the cache keeps it: the clip
// rectangle and the shrunk material; none when the outline has no box.
std::optional<Band> enclosure_band(const geo::boundary::Boundary& outer, int32_t distance);

// Rebuilds the entries of every stale layer and stamps it with the current versions.
void rebuild_interaction_cache(library::Cell& cell, const project::technology::Technology& tech);
// The same, refused (TooLargeForCache, the cell left as it was) when the outlines a rule grows or
// shrinks would take more steps to draw or unite than a checked DRC run allows.
expected<void, error::DrcError> try_rebuild_interaction_cache(library::Cell& cell,
                                                              const project::technology::Technology& tech);

// The box to clip an enclosure complement to: `preferred` unless it is empty, else `fallback`,
// grown by `distance` on every side with saturation; none when both are empty.
std::optional<geo::Polygon> enclosure_clip_rect(const geo::AABB& preferred, const geo::AABB& fallback,
                                                int32_t distance);

}  // namespace zor_core::drc::interaction
