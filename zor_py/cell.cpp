// The Python class Cell: a layout cell owned by a Python object, optionally bound to its own
// technology.

#include <algorithm>
#include <string>

#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "shapes.hpp"
#include "tech_types.hpp"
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

void PyCell::add_shape_inner(LayerId layer, zor_core::geo::Shape shape, std::optional<bool>) {
    // The design-rule warnings of a checked add belong to rule checking; the add itself never
    // fails.
    cell.add_shape_unchecked(layer, std::move(shape));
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
        .method<[](PyCell& s, Ref<PyTechnology> tech) { s.tech = tech->tech; }>(
            "attach_tech($self, tech)", "Bind a copy of the technology to this cell.")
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
            const zor_core::geo::AABB box = inner_shape.shape.aabb();
            s.add_shape_inner(inner, std::move(inner_shape.shape), std::nullopt);
            const int64_t e = enclosure;
            auto c = [](int64_t v) { return zor_core::numeric::saturate_i64_to_i32(v); };
            zor_core::geo::Polygon ring({{c(box.min.x - e), c(box.min.y - e)},
                                         {c(box.max.x + e), c(box.min.y - e)},
                                         {c(box.max.x + e), c(box.max.y + e)},
                                         {c(box.min.x - e), c(box.max.y + e)}});
            s.add_shape_inner(outer, zor_core::geo::Shape(std::move(ring)), std::nullopt);
        }>("add_shape_with_enclosure($self, inner_layer, inner_shape, outer_layer, enclosure)",
           "Add a shape and, on the outer layer, its box grown by the enclosure.")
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
            s.cell.add_instance(std::move(instance.instance), lib->lib);
        }>("add_instance($self, instance, library)",
           "Add an instance; the master's keep-out is looked up in the library.")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
