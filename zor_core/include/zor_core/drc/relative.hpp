#pragma once
// Relative placement: a new shape or instance beside an anchor (a shape, a cell or an instance),
// on a side, aligned along it, at a gap measured from the anchor's box or, after a slide towards
// the anchor, from the design-rule keep-out. Committed only when the placement queries find it
// legal.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/boundary.hpp"
#include "zor_core/geo/gjk.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/library/cell_id.hpp"
#include "zor_core/library/instance.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::library {
struct Cell;
class Library;
}  // namespace zor_core::library

namespace zor_core::drc::placement {

using LayerGeometry = std::vector<std::pair<library::LayerId, geo::boundary::Boundary>>;

struct Anchor {
    LayerGeometry layers;
    geo::AABB aabb = geo::AABB::empty();

    static Anchor from_shape_on_layer(const geo::Shape& shape, library::LayerId layer);
    // The cell's keep-out box; when that is empty (a cell whose keep-out never grew), the box of
    // its layer geometry.
    static Anchor from_cell(const library::Cell& cell);
    // The master's keep-out box moved into place, with the same fallback as from_cell.
    static Anchor from_instance(const library::Cell& master, const geo::Translate& placement);
};

enum class Side : uint8_t { Left, Right, Top, Bottom };
enum class Align : uint8_t { Center, Start, End };

struct Gap {
    enum class Kind : uint8_t { FromAabb, FromDrc };
    Kind kind = Kind::FromAabb;
    int32_t value = 0;

    static Gap from_aabb(int32_t g) { return {Kind::FromAabb, g}; }
    static Gap from_drc(int32_t g) { return {Kind::FromDrc, g}; }
};

// An offset in 64 bits: a placement is worked out exactly and only then checked against the
// 32-bit coordinates.
struct WideOffset {
    int64_t x = 0;
    int64_t y = 0;
    friend bool operator==(const WideOffset&, const WideOffset&) = default;
};

struct Placement {
    Anchor anchor;
    Gap gap;
    Align align = Align::Center;
    Side side = Side::Right;

    // The offset that puts `box` beside the anchor's box, exact: neither saturated nor wrapped.
    WideOffset place_aabb(const geo::AABB& box) const;
};

// Why a relative placement added nothing.
enum class Refusal : uint8_t {
    // The spot is illegal; for an instance also a missing child or one with an empty keep-out box.
    NoLegalSpot,
    // The placed geometry would leave the 32-bit coordinate range.
    OutOfRange,
};

// Every layer outline of the cell that holds shapes, moved by `placement` when given.
LayerGeometry collect_layer_geometry(const library::Cell& cell,
                                     const std::optional<geo::Translate>& placement);

// The movement towards the anchor that leaves `gap` of the free travel: 0 when already touching
// or overlapping, none when nothing lies that way.
std::optional<int64_t> slide_delta(const geo::gjk::Proximity& p, Side side, int32_t gap);

// Places `shape` on `layer` of `cell`; the placed shape, or why nothing was added.
expected<geo::Shape, Refusal> place_shape(library::Cell& cell, library::LayerId layer, geo::Shape shape,
                                          const Placement& placement);

// Places an instance of `child` into `parent`; the instance, or why nothing was added. The
// child's keep-out box and its own shapes must stay within the coordinate range.
expected<library::Instance, Refusal> place_instance(library::Cell& parent, const library::Library& lib,
                                                    library::CellId child, std::string name,
                                                    const Placement& placement);

}  // namespace zor_core::drc::placement
