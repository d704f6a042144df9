#include "library/namesake.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include "zor_core/errors/warning.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/text.hpp"

namespace zor_core::library {

namespace {

using geo::Vertex;

bool vertex_less(const Vertex& a, const Vertex& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }

bool points_less(const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), vertex_less);
}

bool rect_less(const RectCorners& a, const RectCorners& b) {
    return std::tie(a.x0, a.y0, a.x1, a.y1) < std::tie(b.x0, b.y0, b.x1, b.y1);
}

// Any total order will do: it only brings equal shapes side by side.
bool shape_less(const geo::Shape& a, const geo::Shape& b) {
    if (a.variant().index() != b.variant().index()) return a.variant().index() < b.variant().index();
    if (const geo::Rectangle* r = a.as_rectangle()) {
        return rect_less(RectCorners::of(*r), RectCorners::of(*b.as_rectangle()));
    }
    if (const geo::Polygon* p = a.as_polygon()) return points_less(p->vertices(), b.as_polygon()->vertices());
    const geo::Path& p = *a.as_path();
    const geo::Path& q = *b.as_path();
    if (p.width() != q.width()) return p.width() < q.width();
    if (p.end_style() != q.end_style()) return p.end_style() < q.end_style();
    return points_less(p.vertices(), q.vertices());
}

// The same elements as a multiset: in one pass when the orders agree, else by sorting pointers.
template <class T, class Less>
bool same_elements(std::span<const T> a, std::span<const T> b, Less less) {
    if (a.size() != b.size()) return false;
    if (std::equal(a.begin(), a.end(), b.begin())) return true;
    std::vector<const T*> pa, pb;
    pa.reserve(a.size());
    pb.reserve(b.size());
    for (const T& x : a) pa.push_back(&x);
    for (const T& x : b) pb.push_back(&x);
    auto by = [&](const T* x, const T* y) { return less(*x, *y); };
    std::sort(pa.begin(), pa.end(), by);
    std::sort(pb.begin(), pb.end(), by);
    for (size_t i = 0; i < pa.size(); ++i) {
        if (!(*pa[i] == *pb[i])) return false;
    }
    return true;
}

bool same_shapes(const ShapeStore& a, const ShapeStore& b) {
    // How rectangles and other shapes interleave is an order too, and does not count.
    return a.size() == b.size() && same_elements(a.rectangles(), b.rectangles(), rect_less) &&
           same_elements(a.others(), b.others(), shape_less);
}

bool same_layers(const Cell& a, const Cell& b) {
    // A layer without shapes holds no material: it counts as absent.
    auto filled = [](const Cell& c) {
        return size_t(std::count_if(c.layers.begin(), c.layers.end(),
                                    [](const auto& l) { return !l.second.shapes.empty(); }));
    };
    if (filled(a) != filled(b)) return false;
    for (const auto& [id, layer] : a.layers) {
        if (layer.shapes.empty()) continue;
        const Layer* other = b.get_layer(id);
        if (!other || !same_shapes(layer.shapes, other->shapes)) return false;
    }
    return true;
}

// An instance as compared: its master's name (none for a master the library lacks), the master
// itself (to pair masters up afterwards) and the placement.
struct Placed {
    const std::string* master_name;
    CellId master;
    Vertex offset;
    Orientation orientation;
};

bool operator==(const Placed& a, const Placed& b) {
    const bool names = a.master_name && b.master_name ? *a.master_name == *b.master_name
                                                      : a.master_name == b.master_name;
    return names && a.offset == b.offset && a.orientation == b.orientation;
}

bool placed_less(const Placed& a, const Placed& b) {
    if (!a.master_name || !b.master_name) {
        if (a.master_name != b.master_name) return !a.master_name;
    } else if (*a.master_name != *b.master_name) {
        return *a.master_name < *b.master_name;
    }
    if (!(a.offset == b.offset)) return vertex_less(a.offset, b.offset);
    return a.orientation < b.orientation;
}

std::vector<Placed> placements(const Library& lib, const Cell& c) {
    std::vector<Placed> out;
    out.reserve(c.instances.size());
    for (const Instance& inst : c.instances) {
        const Cell* m = lib.get_cell(inst.master);
        out.push_back({m ? &m->name : nullptr, inst.master, inst.transform.offset, inst.transform.orientation});
    }
    return out;
}

// Whether the placements agree; when they do and `masters` is given, the pairs of masters they
// place, (a's, b's), in an order that puts equal placements side by side.
bool same_placements(const Library& la, const Cell& a, const Library& lb, const Cell& b,
                     std::vector<std::pair<CellId, CellId>>* masters) {
    if (a.instances.size() != b.instances.size()) return false;
    std::vector<Placed> pa = placements(la, a), pb = placements(lb, b);
    if (!std::equal(pa.begin(), pa.end(), pb.begin())) {
        std::sort(pa.begin(), pa.end(), placed_less);
        std::sort(pb.begin(), pb.end(), placed_less);
        if (!std::equal(pa.begin(), pa.end(), pb.begin())) return false;
    }
    if (masters) {
        for (size_t i = 0; i < pa.size(); ++i) {
            if (pa[i].master_name) masters->emplace_back(pa[i].master, pb[i].master);
        }
    }
    return true;
}

}  // namespace

void NamesakeCheck::check(CellId src_id, CellId dst_id) {
    const Cell* root = src_.get_cell(src_id);
    if (!root) return;
    const std::string root_name = root->name;
    std::vector<std::pair<CellId, CellId>> work{{src_id, dst_id}};
    while (!work.empty()) {
        const auto [s_id, d_id] = work.back();
        work.pop_back();
        if (!seen_.insert({s_id, d_id}).second) continue;
        const Cell* s = src_.get_cell(s_id);
        const Cell* d = dst_.get_cell(d_id);
        if (!s || !d) continue;
        std::vector<std::pair<CellId, CellId>> masters;
        const bool shapes = !same_layers(*s, *d);
        const bool instances = !same_placements(src_, *s, dst_, *d, shapes ? nullptr : &masters);
        if (!shapes && !instances) {
            // The cell agrees in itself: the layout below it may still be another.
            work.insert(work.end(), masters.rbegin(), masters.rend());
            continue;
        }
        const std::string under = s_id == src_id ? std::string() : text::format(" (under '{}')", root_name);
        const char* what = shapes && instances ? "shapes and instances" : shapes ? "shapes" : "instances";
        zor_core::errors::warn(
            "library", text::escape_controls(text::format(
                           "copy_cell_from: cell '{}' of library '{}'{} is answered by the cell of that name already "
                           "in library '{}', whose {} differ: nothing of it is copied",
                           s->name, src_.name, under, dst_.name, what)));
    }
}

}  // namespace zor_core::library
