// The Python class Cell: a layout cell owned by a Python object, optionally bound to its own
// technology.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "drc_note.hpp"
#include "frame.hpp"
#include "gap.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "shapes.hpp"
#include "tech_types.hpp"
#include "zor_core/drc/checks/driver.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/relative.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/library/technology_unit.hpp"
#include "zor_core/numeric.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

LayerId PyCell::resolve_layer(const LayerArg& arg) const {
    if (!arg.is_name()) return std::get<LayerId>(arg.value);
    const std::string& name = std::get<std::string>(arg.value);
    if (!tech) {
        raise_value_error("cannot resolve layer name " + zor_core::text::quoted_debug(name) +
                          ": attach a Technology first via cell.attach_tech(tech) or "
                          "Cell(name, tech=tech)");
    }
    auto id = tech->layer_id(name);
    if (!id) {
        raise_value_error("layer " + zor_core::text::quoted_debug(name) +
                          " not found in the attached Technology");
    }
    return *id;
}

namespace {

using zor_core::drc::violation::Violation;

std::string layer_text(LayerId id) {
    return std::to_string(id.layer) + ":" + std::to_string(id.datatype);
}

// The measured value as the shortest text that reads back to the same double, never with an
// exponent.
std::string measured_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string warning_text(const Violation& v) {
    const auto& loc = v.location;
    std::string other;
    if (loc.other_layer_id)
        other = " \u2194 L" + layer_text(*loc.other_layer_id);
    return "DRC [" + v.rule.name + "] L" + layer_text(loc.layer_id) + other +
           "  actual=" + measured_text(v.actual) + "  required=" + std::to_string(v.required) +
           "  \u2014 " + v.message;
}

}  // namespace

// Identifies a violation across two runs of one add; never shown.
std::string violation_fingerprint(const Violation& v) {
    const auto& loc = v.location;
    char value[400];
    std::snprintf(value, sizeof value, "%.3f", v.actual);
    return v.rule.name + "|" + layer_text(loc.layer_id) + "|" +
           (loc.other_layer_id ? layer_text(*loc.other_layer_id) : std::string("-")) + "|" +
           v.message + "|" + value;
}

void PyCell::add_shape_inner(LayerId layer, zor_core::geo::Shape shape, std::optional<bool> check) {
    // The add itself never fails; a checked add tells the script what the new shape broke.
    const bool run = check.value_or(auto_check) && tech.has_value();
    // The runs below are the add's own business: a cell with instances gets no word on them here.
    const DrcNoteCatcher quiet(run ? zor_core::drc::checks::shared::unchecked_instances_note(cell) : std::string());
    std::unordered_set<std::string> before;
    if (run) {
        // A run too large to hold refuses the add before anything changes.
        auto found = zor_core::drc::checks::try_run_drc(cell, *tech);
        if (!found) raise_error(found.error());
        for (const auto& v : found->violations) before.insert(violation_fingerprint(v));
    }
    cell.add_shape_unchecked(layer, std::move(shape));
    if (check == true && !tech && !told_no_tech) {
        // A check asked for and not run must not read as a check passed; once per cell is enough.
        told_no_tech = true;
        warn_user("cell '" + cell.name +
                      "': add_shape(check=True) checked nothing: no technology is attached to the "
                      "cell, so no design rule was checked; attach one with cell.attach_tech(tech) "
                      "or Cell(name, tech=tech)",
                  1);
    }
    if (!run) return;
    cell.compact_boundaries();
    auto after = zor_core::drc::checks::try_run_drc(cell, *tech);
    if (!after) {
        // The shape is in; what it broke cannot be told, and the script is told so.
        const std::string text = "the added shape could not be checked: " + after.error().message();
        warn_user(text, 3);
        return;
    }
    for (const auto& v : after->violations) {
        if (before.count(violation_fingerprint(v))) continue;
        const std::string text = warning_text(v);
        warn_user(text, 3);
    }
}

// The value given to the auto_check setter; a conversion failure names the argument `on`.
struct OnFlag {
    bool value;
};
template <>
struct FromPy<OnFlag> {
    static OnFlag convert(nb::handle h) {
        return {with_argument_name("on", [&] { return to_bool(h); })};
    }
};

namespace {

using zor_core::drc::placement::Align;
using zor_core::drc::placement::Anchor;
using zor_core::drc::placement::Gap;
using zor_core::drc::placement::Refusal;
using zor_core::drc::placement::Side;

std::string ascii_lower(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return t;
}

Side parse_side(const std::string& text) {
    const std::string t = ascii_lower(text);
    if (t == "left") return Side::Left;
    if (t == "right") return Side::Right;
    if (t == "top") return Side::Top;
    if (t == "bottom") return Side::Bottom;
    raise_value_error("invalid side '" + t + "': expected one of left, right, top, bottom");
}

Align parse_align(const std::string& text) {
    const std::string t = ascii_lower(text);
    if (t == "center" || t == "centre") return Align::Center;
    if (t == "start" || t == "begin") return Align::Start;
    if (t == "end" || t == "finish") return Align::End;
    raise_value_error("invalid align '" + t + "': expected one of center, start, end");
}

Anchor resolve_anchor(nb::handle anchor, const PyLibrary* lib, const zor_core::library::Cell& cell) {
    if (is_instance<PyShape>(anchor)) {
        Ref<PyShape> shape = ref_of<PyShape>(anchor);
        const zor_core::geo::AABB box = shape->shape.aabb();
        for (const auto& [id, layer] : cell.layers)
            for (const auto& s : layer.shapes)
                if (s.aabb() == box) return Anchor::from_shape_on_layer(shape->shape, id);
        Anchor a;
        a.aabb = box;
        return a;
    }
    // The cell being placed into is held exclusively by the call and cannot also be read.
    if (is_instance<PyCell>(anchor) && &value_ptr<PyCell>(anchor)->cell != &cell)
        return Anchor::from_cell(ref_of<PyCell>(anchor)->cell);
    if (is_instance<PyInstance>(anchor)) {
        Ref<PyInstance> inst = ref_of<PyInstance>(anchor);
        if (!lib)
            raise_value_error(
                "anchoring to an Instance requires lib= so its master cell can be resolved");
        const auto* master = lib->lib.get_cell(accept_instance(*lib, *inst).master);
        if (!master) raise_value_error("anchor Instance refers to a cell not found in the library");
        return Anchor::from_instance(*master, inst->instance.transform);
    }
    raise_type_error("anchor must be a Shape, Cell, or Instance");
}

// The (width, height) tuple of place_relative.
std::pair<int32_t, int32_t> size_pair(nb::handle h) {
    return with_argument_name("size", [&] {
        if (!PyTuple_Check(h.ptr()) || PyTuple_GET_SIZE(h.ptr()) != 2)
            raise_type_error("expected a tuple of two integers, got '" + type_name_of(h) + "'");
        return std::make_pair(FromPy<int32_t>::convert(PyTuple_GET_ITEM(h.ptr(), 0)),
                              FromPy<int32_t>::convert(PyTuple_GET_ITEM(h.ptr(), 1)));
    });
}

Gap gap_of(const GapArg& g) {
    if (const Gap* v = std::get_if<Gap>(&g.value)) return *v;
    return Gap::from_aabb(std::get<int32_t>(g.value));
}

PyShape place_relative(PyCell& s, nb::handle anchor, const LayerArg& anchor_layer,
                       const LayerArg& new_layer, nb::handle size, const std::string& side,
                       const std::string& align, const std::optional<GapArg>& gap,
                       nb::handle lib_arg) {
    const auto wh = size_pair(size);
    const LayerId a_layer = s.resolve_layer(anchor_layer);
    const LayerId n_layer = s.resolve_layer(new_layer);
    const Side sd = parse_side(side);
    const Align al = parse_align(align);
    std::optional<Ref<PyLibrary>> lib;
    if (!lib_arg.is_none()) lib = ref_or_inner<PyLibrary>(lib_arg);
    Anchor a = resolve_anchor(anchor, lib ? &**lib : nullptr, s.cell);
    Gap g;
    if (gap) {
        g = gap_of(*gap);
    } else {
        if (!s.tech)
            raise_value_error("gap=None requires a Technology attached to the cell; pass an "
                              "explicit gap or attach a tech");
        auto v = s.tech->min_spacing(a_layer, n_layer);
        if (!v)
            raise_value_error("no MinSpacing rule found for layers " + a_layer.debug() + " / " +
                              n_layer.debug() + "; pass an explicit gap");
        g = Gap::from_aabb(int32_t(*v));
    }
    if (a.aabb.is_empty())
        raise_value_error("the anchor has an empty box: it holds no shapes and no keep-out");
    zor_core::geo::Shape rect(zor_core::geo::Rectangle({0, 0}, {wh.first, wh.second}));
    auto placed = zor_core::drc::placement::place_shape(
        s.cell, n_layer, std::move(rect), {std::move(a), g, al, sd});
    if (!placed && placed.error() == Refusal::OutOfRange)
        raise_value_error(
            "the placed shape would leave the 32-bit coordinate range; nothing was added");
    if (!placed)
        raise_value_error("placement is illegal \u2014 the footprint overlaps a forbidden region; "
                          "check that the gap satisfies the DRC spacing rules for these layers");
    return PyShape(std::move(*placed));
}

// A master counts in its library's unit; the host cell and the technology its keep-outs and gaps
// are read against must count in that one too, or the instance lands scaled.
void check_master_unit(const PyCell& s, const PyLibrary& lib) {
    unwrap(lib.lib.check_cell_unit(s.cell.name, s.cell.meter_unit));
    if (s.tech) unwrap(lib.lib.check_unit(s.tech->dbu_per_um));
}

std::optional<PyInstance> place_instance_relative(PyCell& s, nb::handle anchor,
                                                  const PyCellId& child_id, std::string name,
                                                  const std::string& side, const std::string& align,
                                                  const std::optional<GapArg>& gap,
                                                  nb::handle lib_arg) {
    const Side sd = parse_side(side);
    const Align al = parse_align(align);
    if (lib_arg.is_none()) raise_value_error("place_instance_relative requires a lib= argument");
    Ref<PyLibrary> lib = ref_or_inner<PyLibrary>(lib_arg);
    const zor_core::library::CellId child = lib->accept(child_id);
    check_master_unit(s, *lib);
    Anchor a = resolve_anchor(anchor, &*lib, s.cell);
    const Gap g = gap ? gap_of(*gap) : Gap::from_drc(0);
    auto inst = zor_core::drc::placement::place_instance(s.cell, lib->lib, child, std::move(name),
                                                         {std::move(a), g, al, sd});
    if (!inst && inst.error() == Refusal::OutOfRange)
        raise_value_error(
            "the placed instance would leave the 32-bit coordinate range; nothing was added");
    if (!inst) return std::nullopt;
    return PyInstance(std::move(*inst), lib->hand_out(child).origin);
}

const Technology& require_tech(const PyCell& c, const char* what) {
    if (!c.tech) raise_value_error(std::string("cell.") + what + " requires an attached Technology");
    return *c.tech;
}

const Registrar cell_registrar("Cell", [](nb::module_& m) {
    ClassDef<PyCell>("(name, tech=None)")
        .constructor<[](std::string name, std::optional<Ref<PyTechnology>> tech) {
            PyCell c;
            c.cell = zor_core::library::Cell(std::move(name));
            if (tech) c.tech = (*tech)->tech;
            return c;
        }>()
        .property<[](const PyCell& s) { return s.cell.name; }>("name", "The cell's name.")
        .property<[](const PyCell& s) { return s.tech.has_value(); }>("has_tech")
        .property_rw<[](const PyCell& s) { return s.auto_check; },
                     [](PyCell& s, OnFlag on) { s.auto_check = on.value; }>(
            "auto_check", "Whether add_shape runs the design-rule check when `check` is not given.")
        .method<[](PyCell& s, Ref<PyTechnology> tech) {
            unwrap(zor_core::library::check_technology_unit(s.cell, tech->tech));
            s.tech = tech->tech;
        }>("attach_tech($self, tech)",
           "Bind a copy of the technology to this cell.\n\n"
           "A cell taken out of a library read from a GDSII file counts in that file's unit: a\n"
           "technology of another dbu_per_um is refused (`ValueError`, `library::unit_mismatch`).")
        .method<[](PyCell& s) { s.tech.reset(); }>("detach_tech($self)",
                                                   "Remove the bound technology, if any.")
        .method<[](PyCell& s, LayerArg layer_id, PyShape shape, std::optional<bool> check) {
            LayerId layer = s.resolve_layer(layer_id);
            s.add_shape_inner(layer, std::move(shape.shape), check);
        }>("add_shape($self, layer_id, shape, check=None)", "Add a shape to a layer of the cell.")
        .method<[](PyCell& s, LayerArg inner_layer, PyShape inner_shape, LayerArg outer_layer,
                   uint32_t enclosure) {
            LayerId inner = s.resolve_layer(inner_layer);
            LayerId outer = s.resolve_layer(outer_layer);
            // The enclosing ring is settled before anything is added, so a ring that would leave
            // the coordinate range adds nothing.
            const zor_core::geo::AABB box = inner_shape.shape.aabb();
            const int64_t e = enclosure;
            const int64_t xs[2] = {int64_t(box.min.x) - e, int64_t(box.max.x) + e};
            const int64_t ys[2] = {int64_t(box.min.y) - e, int64_t(box.max.y) + e};
            for (int64_t v : {xs[0], xs[1], ys[0], ys[1]}) {
                if ((v < INT32_MIN) || (v > INT32_MAX))
                    raise_value_error("enclosure " + std::to_string(enclosure) +
                                      " around the inner shape's box leaves the 32-bit coordinate "
                                      "range; nothing was added");
            }
            zor_core::geo::Polygon ring({{int32_t(xs[0]), int32_t(ys[0])},
                                         {int32_t(xs[1]), int32_t(ys[0])},
                                         {int32_t(xs[1]), int32_t(ys[1])},
                                         {int32_t(xs[0]), int32_t(ys[1])}});
            s.add_shape_inner(inner, std::move(inner_shape.shape), std::nullopt);
            s.add_shape_inner(outer, zor_core::geo::Shape(std::move(ring)), std::nullopt);
        }>("add_shape_with_enclosure($self, inner_layer, inner_shape, outer_layer, enclosure)",
           "Add a shape and, on the outer layer, its box grown by the enclosure.")
        .method<[](PyCell& s, nb::handle anchor, LayerArg anchor_layer, LayerArg new_layer,
                   nb::handle size, std::string side, std::string align, std::optional<GapArg> gap,
                   nb::handle lib) {
            return place_relative(s, anchor, anchor_layer, new_layer, size, side, align, gap, lib);
        }>("place_relative($self, anchor, anchor_layer, new_layer, size, side, align=\"center\", "
           "gap=None, lib=None)",
           "Place a width x height rectangle beside an anchor (Shape, Cell or Instance) on a side,\n"
           "aligned along it, at a gap; gap=None uses the largest spacing rule of the two layers.")
        .method<[](PyCell& s, nb::handle anchor, PyCellId child_id, std::string name,
                   std::string side, std::string align, std::optional<GapArg> gap, nb::handle lib) {
            return place_instance_relative(s, anchor, child_id, std::move(name), side, align, gap,
                                           lib);
        }>("place_instance_relative($self, anchor, child_id, name, side, align=\"center\", "
           "gap=None, lib=None)",
           "Place an instance of a library cell beside an anchor; None when the spot is illegal.\n"
           "gap=None slides the child onto the spacing boundary.")
        .method<[](PyCell& s, PyLayerId layer_id) { s.cell.ensure_layer(layer_id.value); }>(
            "ensure_layer($self, layer_id)", "Create an empty record for the layer when missing.")
        .method<[](const PyCell& s) {
            std::vector<PyLayerId> out;
            out.reserve(s.cell.layers.size());
            for (const auto& [id, layer] : s.cell.layers) out.emplace_back(id);
            return out;
        }>("get_layers($self)", "Every layer the cell has a record for.")
        .method<[](const PyCell& s, LayerArg layer_id) {
            std::vector<PyShape> out;
            const auto* layer = s.cell.get_layer(s.resolve_layer(layer_id));
            if (layer) {
                out.reserve(layer->shapes.size());
                for (const auto& shape : layer->shapes) out.emplace_back(shape);
            }
            return out;
        }>("get_shapes_on_layer($self, layer_id)", "Copies of the shapes of one layer, in order.")
        .method<[](const PyCell& s, PyLayerId layer) {
            return require_tech(s, "min_width").min_width(layer.value);
        }>("min_width($self, layer)", "Largest enabled minimum-width threshold of the layer.")
        .method<[](const PyCell& s, PyLayerId a, PyLayerId b) {
            return require_tech(s, "min_spacing").min_spacing(a.value, b.value);
        }>("min_spacing($self, a, b)", "Largest enabled minimum-spacing threshold of the pair.")
        .method<[](const PyCell& s, PyLayerId outer, PyLayerId inner) {
            return require_tech(s, "min_enclosure").min_enclosure(outer.value, inner.value);
        }>("min_enclosure($self, outer, inner)",
           "Largest enabled minimum-enclosure threshold of outer around inner.")
        .method<[](PyCell& s, PyInstance instance, nb::handle library) {
            Ref<PyLibrary> lib = ref_or_inner<PyLibrary>(library);
            auto accepted = accept_instance(*lib, instance);
            check_master_unit(s, *lib);
            s.cell.add_instance(std::move(accepted), lib->lib);
        }>("add_instance($self, instance, library)",
           "Add an instance; the master's keep-out is looked up in the library.")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
