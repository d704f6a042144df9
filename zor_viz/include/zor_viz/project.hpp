#pragma once
// The scene on the page: axonometric projection of the 3-D faces, or a vertical section through
// the solids. Page units are micrometres times view.scale, y down.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "zor_viz/config.hpp"
#include "zor_viz/extrude.hpp"
#include "zor_viz/solid.hpp"

namespace zor_viz::project {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

enum class ShadeKind : uint8_t { Top, Bottom, SideA, SideB, Cut };

struct Face2 {
    std::vector<std::vector<Point2>> rings;
    // Every point of the 3-D face, heights exaggerated; empty for section faces.
    std::vector<Point3> points;
    size_t solid = 0;
    Point3 normal{0.0, 0.0, 1.0};
    // > 0 when the face turns towards the viewer.
    double facing = 1.0;
    // Larger is nearer the viewer.
    double depth = 0.0;
    double height = 0.0;
    ShadeKind shade = ShadeKind::Top;
    // Edges inside the material where the face was cut so that it could be painted in depth
    // order: per ring, one flag per edge (edge i runs from point i to point i + 1). The writers
    // fill across them and do not outline them. Empty for a face that was not cut.
    std::vector<std::vector<uint8_t>> seams;
};

// A face's outline as the writers stroke it: a ring without seams whole and closed, a ring with
// seams as its runs of edges between them, open.
struct OutlineRun {
    std::vector<Point2> points;
    bool closed = false;
};
std::vector<OutlineRun> outline_runs(const Face2& face);

// Whether the page point lies in the rings' material: inside the outer ring and outside its holes
// (even-odd over all rings, the holes lying in the outer ring).
bool in_material(const std::vector<std::vector<Point2>>& rings, const Point2& p);

std::vector<Face2> axonometric(const std::vector<extrude::Face>& faces, const config::ViewCfg& view);
std::vector<Face2> section(const std::vector<solid::Solid>& solids, const config::ViewCfg& view);

// Where the line (axis y: y = offset; axis x: x = offset) runs through the polygons' material,
// as (a, b) pairs with a < b along the line.
std::vector<std::pair<double, double>> intervals(const std::vector<solid::PolygonF64>& polygons, config::Axis axis,
                                                 double offset);

}  // namespace zor_viz::project
