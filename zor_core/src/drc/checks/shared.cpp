/*
 * Gathers a cell's shapes on one layer number, across every datatype in datatype order, into the
 * forms the checks measure: borrowed vertex lists, shapes with counter-clockwise polygons, float
 * polygons tagged with the shape they came from, and merged regions. LayerSelection caches the
 * float polygons, regions and drawn edges per layer number, so checks on one layer share that
 * work. It also warns once per layer when paths with round ends are left out. Before any merge,
 * self-crossing polygons are split into their simple lobes. Free helpers build violations, unite
 * polygons with a fallback, count drawn edges and word notes about unchecked instances and
 * left-out paths.
 */
#include "zor_core/drc/checks/shared.hpp"

#include <algorithm>

#include "drc/checks/box_index.hpp"
#include "drc/checks/drawn_edges.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/geo/segment.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::shared {

using geo::Polygon;
using geo::PolygonF64;
using geo::Shape;
using geo::Vertex;

// A vector exactly as long as corners_ is copied into that fixed array, and store_ records which
// storage is live. Any other length, empty included, is moved into owned_ on the heap.
VertexList VertexList::owned(std::vector<Vertex> v, bool closed) {
    VertexList l;
    l.closed_ = closed;
    if (v.size() == l.corners_.size()) {
        std::copy(v.begin(), v.end(), l.corners_.begin());
        l.store_ = Store::Corners;
    } else {
        l.owned_ = std::move(v);
        l.store_ = Store::Heap;
    }
    return l;
}

namespace {

// After normalizing, the corners run lower-left, lower-right, upper-right, upper-left.
std::array<Vertex, 4> rectangle_corners(const geo::Rectangle& raw) {
    const geo::Rectangle r = geo::shape::normalized(raw);
    return {r.lower_left, {r.upper_right.x, r.lower_left.y}, r.upper_right, {r.lower_left.x, r.upper_right.y}};
}

// Whether two edges of the ring that are not neighbours cross properly (each strictly on both
// sides of the other): a bow-tie. Touching edges, as keyhole slits are, do not count.
bool crosses_itself(std::span<const Vertex> ring) {
    const size_t n = ring.size();
    // In a triangle every edge neighbours both others, so fewer than four vertices cannot form a
    // bow-tie.
    if (n < 4) return false;
    std::vector<geo::EdgeBox> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = ring[i], b = ring[(i + 1) % n];
        boxes[i] = {double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), double(std::max(a.x, b.x)),
                    double(std::max(a.y, b.y))};
    }
    const BoxIndex index(boxes, 1.0);
    std::vector<uint32_t> cands;
    for (size_t k = 0; k < n; ++k) {
        index.query(boxes[k], cands, int64_t(k));
        const Vertex a0 = ring[k], a1 = ring[(k + 1) % n];
        for (uint32_t j : cands) {
            // Pairs that share a vertex are skipped: the edge after k, and for edge 0 also the
            // last edge, which closes onto vertex 0. For example, with n = 5 and k = 0, edges 1
            // and 4 are skipped.
            if (j == k + 1 || (k == 0 && j == n - 1)) continue;
            if (geo::segment::segments_cross(a0, a1, ring[j], ring[(j + 1) % n])) return true;
        }
    }
    return false;
}

// A ring that crosses itself (a bow-tie), resolved alone into the simple regions it encloses:
// merged with its neighbours as drawn, its clockwise lobe would cancel the material it overlaps.
// Empty when the ring does not cross itself or the engine refuses it.
std::vector<Polygon> resolved_alone(const Polygon& p) {
    // Convex rings skip the crossing test entirely. A union the engine refuses also yields empty,
    // so the caller keeps that ring as drawn.
    if (!p.is_concave() || !crosses_itself(p.vertices())) return {};
    auto pieces = geo::boolean::union_({p});
    if (!pieces) return {};
    return std::move(pieces->polygons);
}

bool is_round_path(const Shape& s) {
    const geo::Path* p = s.as_path();
    return p && p->end_style() == geo::EndStyle::Round;
}

}  // namespace

// A clockwise ring (negative doubled area) is reversed in place. A zero-area ring comes back as
// given.
std::vector<Vertex> ccw_ring(std::vector<Vertex> ring) {
    if (geo::doubled_signed_area(ring) < 0) std::reverse(ring.begin(), ring.end());
    return ring;
}

PolygonF64 ccw_f64(PolygonF64 ring) {
    // Rebuilt from its counter-clockwise vertices with the same convexity.
    if (ring.signed_area() < 0.0) return PolygonF64(ring.to_ccw(), ring.convexity());
    return ring;
}

LayerSelection::LayerSelection(const Cell& cell) : cell_(cell) {}

LayerSelection::~LayerSelection() = default;

// Sorting by datatype fixes the order in which every gatherer below meets the shapes. The returned
// pointers point into cell_.layers.
std::vector<const library::Layer*> LayerSelection::layers(uint16_t number) const {
    std::vector<const library::Layer*> out;
    for (const auto& [id, layer] : cell_.layers)
        if (id.layer == number) out.push_back(&layer);
    std::sort(out.begin(), out.end(),
              [](const library::Layer* a, const library::Layer* b) { return a->id.datatype < b->id.datatype; });
    return out;
}

uint64_t LayerSelection::edge_count(uint16_t number) const {
    uint64_t n = 0;
    for (const library::Layer* layer : layers(number)) n += drawn_edge_count(*layer);
    return n;
}

// Polygons and paths are borrowed, not copied, so the lists are only usable while the cell's
// shapes stay as they are. Rectangles have no stored ring and get their four corners inline.
// Polygons under three vertices and any other shape kind are dropped. Paths stay open.
std::vector<VertexList> LayerSelection::vertex_lists(uint16_t number) const {
    std::vector<VertexList> out;
    for (const library::Layer* layer : layers(number)) {
        for (const Shape& s : layer->shapes) {
            if (const geo::Polygon* p = s.as_polygon()) {
                if (p->size() < 3) continue;
                out.push_back(VertexList::borrowed(p->vertices(), true));
            } else if (const geo::Path* p = s.as_path()) {
                out.push_back(VertexList::borrowed(p->vertices(), false));
            } else if (const geo::Rectangle* r = s.as_rectangle()) {
                out.push_back(VertexList::corners(rectangle_corners(*r)));
            }
        }
    }
    return out;
}

// Unlike the gatherers below, this one is not cached: each call rebuilds the vector and counts
// round paths again.
std::vector<Shape> LayerSelection::shapes(uint16_t number) {
    std::vector<Shape> out;
    size_t round = 0;
    for (const library::Layer* layer : layers(number)) {
        for (const Shape& s : layer->shapes) {
            if (const geo::Polygon* p = s.as_polygon()) {
                if (p->size() < 3) continue;
                // A bow-tie is resolved into its simple regions here: merged with its neighbours
                // as drawn, it can leave the engine unable to nest the holes.
                if (std::vector<Polygon> pieces = resolved_alone(*p); !pieces.empty()) {
                    for (Polygon& q : pieces) out.emplace_back(std::move(q));
                    continue;
                }
                // Only clockwise polygons are rebuilt. Counter-clockwise ones are copied as they
                // stand.
                if (geo::doubled_signed_area(p->vertices()) < 0)
                    out.emplace_back(Polygon(ccw_ring(p->vertices())));
                else
                    out.push_back(s);
            } else if (const geo::Rectangle* r = s.as_rectangle()) {
                out.emplace_back(geo::shape::normalized(*r));
            } else if (is_round_path(s)) {
                ++round;
            } else {
                // Paths without round ends and any other kind pass through unchanged.
                out.push_back(s);
            }
        }
    }
    // Only the first report for a layer number warns, whichever gatherer makes it.
    warn_round_paths(number, round);
    return out;
}

const std::vector<PolygonF64>& LayerSelection::polygon_f64s(uint16_t number) {
    if (auto it = f64s_.find(number); it != f64s_.end()) return it->second;
    std::vector<PolygonF64> out;
    // The owner tags live beside the cached polygons, one per polygon, and are rebuilt only when
    // the polygons are.
    std::vector<uint32_t>& owners = f64_shapes_[number];
    owners.clear();
    // Each shape's polygons are tagged when the next shape starts (and after the last).
    uint32_t shapes = 0;
    size_t round = 0;
    for (const library::Layer* layer : layers(number)) {
        for (const Shape& s : layer->shapes) {
            // The previous shape's output is tagged on entry to the next shape. For example: shape
            // 0 yields two polygons, shape 1 (a round path) none, shape 2 one. On entering shape 1
            // the tags become [0,0]. On entering shape 2 nothing is added. After the loop they
            // become [0,0,2].
            if (shapes > 0) owners.resize(out.size(), shapes - 1);
            // The count advances before any skip, so tags are positions among all shapes of the
            // layer number, including ones that yield nothing.
            ++shapes;
            if (const geo::Polygon* p = s.as_polygon()) {
                if (p->size() < 3) continue;
                // A bow-tie goes in as its simple regions: as drawn, its clockwise lobe would
                // cancel the material of whatever it overlaps in the union.
                if (std::vector<Polygon> pieces = resolved_alone(*p); !pieces.empty()) {
                    for (const Polygon& q : pieces) out.push_back(ccw_f64(PolygonF64::from_polygon(q)));
                    continue;
                }
                out.push_back(ccw_f64(PolygonF64::from_polygon(*p)));
            } else if (const geo::Rectangle* r = s.as_rectangle()) {
                out.push_back(PolygonF64::from_rectangle(geo::shape::normalized(*r)));
            } else if (is_round_path(s)) {
                ++round;
            } else {
                // Pieces under three vertices are dropped, and each remaining piece is made
                // counter-clockwise.
                for (PolygonF64& piece : s.to_polygon_f64s())
                    if (piece.size() >= 3) out.push_back(ccw_f64(std::move(piece)));
            }
        }
    }
    // Tags the last shape's polygons. The guard keeps shapes - 1 from wrapping when there are no
    // shapes.
    if (shapes > 0) owners.resize(out.size(), shapes - 1);
    warn_round_paths(number, round);
    return f64s_.emplace(number, std::move(out)).first->second;
}

const std::vector<uint32_t>& LayerSelection::polygon_f64_shapes(uint16_t number) {
    // Called only to fill the cache, which also fills f64_shapes_[number].
    polygon_f64s(number);
    return f64_shapes_[number];
}

const std::vector<Polygon>& LayerSelection::regions(uint16_t number) {
    if (auto it = regions_.find(number); it != regions_.end()) return it->second;
    std::vector<Polygon> polys;
    size_t round = 0;
    for (const library::Layer* layer : layers(number)) {
        for (const Shape& s : layer->shapes) {
            if (const geo::Polygon* p = s.as_polygon()) {
                if (p->size() < 3) continue;
                if (std::vector<Polygon> pieces = resolved_alone(*p); !pieces.empty()) {
                    for (Polygon& q : pieces) polys.push_back(std::move(q));
                } else if (geo::doubled_signed_area(p->vertices()) < 0) {
                    polys.emplace_back(ccw_ring(p->vertices()));
                } else {
                    polys.push_back(*p);
                }
            } else if (const geo::Rectangle* r = s.as_rectangle()) {
                const auto c = rectangle_corners(*r);
                polys.emplace_back(std::vector<Vertex>(c.begin(), c.end()));
            } else if (is_round_path(s)) {
                ++round;
            } else if (auto pieces = s.to_polygons()) {
                for (Polygon& piece : *pieces) {
                    if (piece.size() < 3) continue;
                    if (geo::doubled_signed_area(piece.vertices()) < 0)
                        polys.emplace_back(ccw_ring(piece.vertices()));
                    else
                        polys.push_back(std::move(piece));
                }
            }
        }
    }
    warn_round_paths(number, round);
    // An empty layer caches an empty region list without calling the engine.
    std::vector<Polygon> merged = unite(polys);
    return regions_.emplace(number, std::move(merged)).first->second;
}

// One DrawnEdges per layer number, built on first use from every path on it, round ones included.
// Holding it through unique_ptr keeps the returned reference stable as other numbers are added.
DrawnEdges& LayerSelection::drawn(uint16_t number) {
    std::unique_ptr<DrawnEdges>& found = drawn_[number];
    if (found) return *found;
    std::vector<const geo::Path*> paths;
    for (const library::Layer* layer : layers(number))
        for (const Shape& s : layer->shapes)
            if (const geo::Path* p = s.as_path()) paths.push_back(p);
    found = std::make_unique<DrawnEdges>(paths);
    return *found;
}

const DrawnEdges& LayerSelection::drawn_edges(uint16_t number) { return drawn(number); }

const DrawnEdges& LayerSelection::region_drawn_edges(uint16_t number) {
    DrawnEdges& found = drawn(number);
    // remembered_ makes sure each layer's regions are handed over only once. This call may compute
    // and cache the regions first.
    if (remembered_.insert(number).second) found.remember(regions(number));
    return found;
}

void LayerSelection::warn_round_paths(uint16_t number, size_t count) {
    // A zero count never warns. The warning's count is the first one reported, and later reports
    // for that number are dropped.
    if (count == 0 || !round_paths_.emplace(number, count).second) return;
    warn(text::format("{} path(s) with round ends on layer {} are left out of the check (round ends have "
                      "no polygon form)",
                      count, number));
}

// Each one-shot form builds a fresh selection, so no cache is shared between calls.
std::vector<VertexList> layer_vertex_lists(const Cell& cell, uint16_t number) {
    return LayerSelection(cell).vertex_lists(number);
}

std::vector<PolygonF64> layer_polygon_f64s(const Cell& cell, uint16_t number) {
    LayerSelection sel(cell);
    // Returned by copy, because the cached vector belongs to sel, which ends with this call.
    return sel.polygon_f64s(number);
}

std::vector<Polygon> layer_regions(const Cell& cell, uint16_t number) {
    LayerSelection sel(cell);
    return sel.regions(number);
}

Violation make_violation(const Cell& cell, LayerId layer, std::optional<LayerId> other, const DRCRule& rule,
                         double actual, double deficit, ViolationGeometry geometry, uint32_t required,
                         std::string message) {
    Violation v;
    v.rule = rule;
    v.location.cell_name = cell.name;
    v.location.geometry = std::move(geometry);
    v.location.layer_id = layer;
    v.location.other_layer_id = other;
    v.message = std::move(message);
    v.actual = actual;
    // The deficit is passed in as given, not derived from actual and the rule.
    v.deficit = deficit;
    v.required = required;
    return v;
}

std::vector<Polygon> unite(const std::vector<Polygon>& polys) {
    // An empty input returns empty without calling the engine.
    if (polys.empty()) return {};
    auto united = geo::boolean::union_(polys);
    if (!united) {
        // The engine can fail to nest the holes when self-intersecting rings are merged all at
        // once; each ring resolved alone into simple regions first merges cleanly.
        std::vector<Polygon> simple;
        // Each ring is resolved alone; if the engine refuses a single ring, or the second merge
        // also fails, or_panic ends the run.
        for (const Polygon& p : polys)
            for (Polygon& q : errors::or_panic(geo::boolean::union_({p})).polygons) simple.push_back(std::move(q));
        united = geo::boolean::union_(simple);
    }
    return errors::or_panic(std::move(united)).polygons;
}

uint64_t drawn_edge_count(const library::Layer& layer) {
    // Rectangles count four edges each, and a polygon one per vertex. A path counts four per
    // segment, so three vertices give 8. The max stops an empty path from wrapping to a huge
    // count.
    uint64_t n = 4 * uint64_t(layer.shapes.rectangles().size());
    for (const Shape& s : layer.shapes.others()) {
        if (const geo::Polygon* p = s.as_polygon())
            n += p->size();
        else if (const geo::Path* p = s.as_path())
            n += 4 * uint64_t(std::max<size_t>(p->vertices().size(), 1) - 1);
        else
            n += 4;
    }
    return n;
}

void warn(const std::string& text) { errors::warn("drc", text); }

std::string unchecked_instances_note(const Cell& cell) {
    // A cell with no instances gets no note.
    if (cell.instances.empty()) return {};
    return text::format("cell '{}' holds {} instance(s) whose shapes were not checked (a run checks the cell's "
                        "own shapes); to check them all, run on the flattened cell: Library.flatten(cell_id) or "
                        "Design.flattened_cell(name)",
                        cell.name, cell.instances.size());
}

std::string left_out_paths_note(const std::map<uint16_t, size_t>& round_paths) {
    std::string counts;
    // Layers appear in the map's ascending order and zero counts are skipped. For example, {1: 2,
    // 5: 0, 7: 1} gives "2 on layer 1, 1 on layer 7". If every count is zero the note is empty.
    for (const auto& [number, count] : round_paths) {
        if (count == 0) continue;
        if (!counts.empty()) counts += ", ";
        counts += text::format("{} on layer {}", count, number);
    }
    if (counts.empty()) return {};
    return "paths with round ends have no polygon form and were left out of the width, spacing, notch and "
           "enclosure checks: " + counts;
}

std::string left_out_paths_note(const Cell& cell, uint16_t number) {
    size_t count = 0;
    // Counts round paths straight from the cell across all datatypes of the number, with no
    // selection or warning.
    for (const auto& [id, layer] : cell.layers) {
        if (id.layer != number) continue;
        for (const Shape& s : layer.shapes) count += is_round_path(s) ? 1 : 0;
    }
    return left_out_paths_note({{number, count}});
}

}  // namespace zor_core::drc::checks::shared
