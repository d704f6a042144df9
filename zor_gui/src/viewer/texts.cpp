// The texts the panels show: the cell list with its filter, the structure tree's rows, the DRC
// rows and the ruler read-out. Kept apart from the widgets so that they are checked without a window.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "zor_core/library/library.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

namespace {
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}
}  // namespace

std::string lower_utf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = int32_t(std::min<size_t>(s.size(), INT32_MAX));
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out.append(s, size_t(start), size_t(i - start));
            continue;
        }
        const UChar32 l = u_tolower(c);
        char buf[4];
        int32_t k = 0;
        UBool err = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buf), k, 4, l, err);
        if (err) continue;
        out.append(buf, size_t(k));
    }
    return out;
}

std::vector<CellRow> cell_rows(const LayoutViewer& v) {
    std::vector<std::pair<CellId, const Cell*>> cells;
    for (const auto& [id, cell] : v.design.lib.cells()) cells.push_back({id, &cell});
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.second->name.begin(), a.second->name.end(), b.second->name.begin(),
                                            b.second->name.end(), [](char x, char y) {
                                                return uint8_t(x) < uint8_t(y);
                                            });
    });
    const std::string filter = lower_utf8(v.cell_filter);
    std::vector<CellRow> rows;
    for (const auto& [id, cell] : cells) {
        if (!filter.empty() && lower_utf8(cell->name).find(filter) == std::string::npos) continue;
        const bool root = std::find(v.roots.begin(), v.roots.end(), id) != v.roots.end();
        rows.push_back({id, (root ? "* " : "  ") + cell->name, v.selected_cell == id});
    }
    return rows;
}

std::string technology_header(const zor_core::project::technology::Technology& t) {
    std::string nm;
    if (t.dbu_per_um == 0) {
        nm = "?";
    } else if (1000 % t.dbu_per_um == 0) {
        nm = std::to_string(1000 / t.dbu_per_um);
    } else {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, 1000.0 / t.dbu_per_um);
        nm.assign(buf, r.ptr);
    }
    return t.name.empty() ? "Technology  (1 DBU = " + nm + " nm)" : "Technology: " + t.name + "  (1 DBU = " + nm + " nm)";
}

std::string layer_number_text(LayerId id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3u:%u", unsigned(id.layer), unsigned(id.datatype));
    return buf;
}

std::string shape_row(size_t i, const Shape& s) {
    const std::string n = std::to_string(i);
    if (const auto* p = s.as_path())
        return n + ": Path (Width: " + std::to_string(p->width()) + ", " + std::to_string(p->vertices().size()) + " verts)";
    if (const auto* p = s.as_polygon())
        return n + ": Poly (" + std::to_string(p->size()) + " verts) Bounds: " + p->aabb().debug();
    const auto* r = s.as_rectangle();
    return n + ": Rect [(" + std::to_string(r->lower_left.x) + ", " + std::to_string(r->lower_left.y) + ") - (" +
           std::to_string(r->upper_right.x) + ", " + std::to_string(r->upper_right.y) + ")]";
}

namespace {
// Only the first 50 shapes are read, however many the layer holds.
template <class Shapes>
std::vector<std::string> first_rows(const Shapes& shapes) {
    std::vector<std::string> rows;
    size_t i = 0;
    for (auto it = shapes.begin(); it != shapes.end() && i < 50; ++it, ++i) rows.push_back(shape_row(i, *it));
    if (shapes.size() > 50) rows.push_back("... and " + std::to_string(shapes.size() - 50) + " more shapes");
    return rows;
}
}  // namespace

std::vector<std::string> layer_rows(const std::vector<Shape>& shapes) { return first_rows(shapes); }
std::vector<std::string> layer_rows(const zor_core::library::ShapeStore& shapes) { return first_rows(shapes); }

std::string instance_header(const LayoutViewer& v, const zor_core::library::Instance& inst) {
    const Cell* m = v.design.lib.get_cell(inst.master);
    return "Inst: " + inst.name + " -> " + (m ? m->name : std::string("Unknown"));
}

std::vector<std::string> instance_body(const LayoutViewer& v, const zor_core::library::Instance& inst) {
    std::vector<std::string> rows{"Target ID: " + inst.master.debug(), "Offset: " + inst.transform.offset.debug(),
                                  "Orient: " + std::string(zor_core::geo::orientation_name(inst.transform.orientation))};
    if (const Cell* m = v.design.lib.get_cell(inst.master))
        rows.push_back("Target Stats: " + std::to_string(m->layers.size()) + " layers, " +
                       std::to_string(m->instances.size()) + " instances");
    return rows;
}

std::string violation_row(const LayoutViewer& v, size_t i) {
    const auto& viol = v.drc_result->violations.at(i);
    const auto& tech = v.design.technology();
    std::string layers = tech.layer_label(viol.location.layer_id);
    if (viol.location.other_layer_id) layers += " ↔ " + tech.layer_label(*viol.location.other_layer_id);
    return viol.rule.name + " | " + layers + " | " + fmt("%.1f", viol.actual) + " vs " + std::to_string(viol.required) +
           " DBU | " + viol.message;
}

std::string ruler_text(Vertex s, Vertex e, uint32_t dbu_per_um) {
    const double dbu = dbu_per_um;
    const double dx = double(int64_t(e.x) - s.x), dy = double(int64_t(e.y) - s.y);
    const double d = std::hypot(dx, dy);
    return "dx=" + fmt("%.3f", dx / dbu) + " µm  dy=" + fmt("%.3f", dy / dbu) + " µm  d=" + fmt("%.3f", d / dbu) +
           " µm  (" + fmt("%.0f", d) + " DBU)";
}

}  // namespace zor_gui::viewer
