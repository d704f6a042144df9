#include "export/screen_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "export/screen_budgets.hpp"
#include "export/screen_common.hpp"
#include "export/screen_css.hpp"
#include "export/screen_document.hpp"
#include "export/screen_images.hpp"
#include "export/screen_references.hpp"

namespace zor_viz::export_::screening {

namespace {

// Past the quoted text starting at `p`.
size_t past_string(std::string_view s, size_t p) {
    const size_t close = s.find(s[p], p + 1);
    return close == std::string_view::npos ? s.size() : close + 1;
}

// The bracket closing the one opened at `open`, strings and nested brackets skipped; the end of
// `s` when there is none.
size_t closing(std::string_view s, size_t open) {
    const char o = s[open], c = o == '(' ? ')' : o == '[' ? ']' : '}';
    int depth = 0;
    for (size_t p = open; p < s.size();) {
        if (s[p] == '"' || s[p] == '\'') {
            p = past_string(s, p);
            continue;
        }
        if (s[p] == '/' && p + 1 < s.size() && s[p + 1] == '*') {
            const size_t e = s.find("*/", p + 2);
            p = e == std::string_view::npos ? s.size() : e + 2;
            continue;
        }
        if (s[p] == '\\') {
            p += 2;
            continue;
        }
        if (s[p] == o) ++depth;
        if (s[p] == c && --depth == 0) return p;
        ++p;
    }
    return s.size();
}

constexpr double kNotKnown = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinite = std::numeric_limits<double>::infinity();
// A feImage's picture resampled onto the region, each pixel at most this much.
constexpr double kFeImagePictureNs = 600.0;
// A filter in another document (a data URL's) is not read here: as costly as most filters are not.
constexpr double kOtherFilterNs = 2000.0;
constexpr uint32_t kOtherFilterPrimitives = 8;

Kind kind_of(std::string_view name) {
    if (name == "mask") return Kind::mask;
    if (name == "clipPath") return Kind::clip;
    if (name == "marker") return Kind::marker;
    if (name == "pattern") return Kind::pattern;
    if (name == "filter") return Kind::filter;
    if (name == "feImage") return Kind::fe_image;
    return Kind::other;
}

// A length in user units where an absolute one is given (percentages and what is not a length
// are not known).
double user_length(std::string_view v) {
    const auto length = css_length(v);
    return length && !length->percent ? length->value : kNotKnown;
}

// A size kept in single precision: past its range infinite (a plain conversion would be undefined).
float single(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    return static_cast<float>(v);  // sizes are not negative; not a number stays one
}

// A side of a filter's region: a length in user units, or a fraction of the element's box.
double region_side(std::string_view v, bool given, bool user) {
    if (!given) return user ? kNotKnown : 1.2;  // -10% to 110% of what the units measure
    if (user) return user_length(v);
    const std::string_view t = trim(v);
    size_t p = 0;
    const auto n = css_number(t, p);
    if (!n) return 1.2;  // what the renderer cannot read stays as it was
    return trim(t.substr(p)) == "%" ? *n / 100.0 : *n;
}

void take(FilterValue& into, FilterValue from) {
    if (from.empty()) return;
    into.ids.insert(into.ids.end(), from.ids.begin(), from.ids.end());
    into.functions += from.functions;
    into.functions_ns += from.functions_ns;
    if (into.text.empty()) into.text = std::move(from.text);
}

double function_ns(const std::string& name) {
    if (name == "blur") return 110.0;
    if (name == "drop-shadow") return 90.0;
    return 70.0;  // the colour functions, and any the renderer may read in time
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The last compound of a selector: what the element it selects must be.
Subject subject_of(std::string_view selector) {
    Subject s;
    selector = trim(selector);
    if (selector.find('\\') != std::string_view::npos) return s;
    // The compound after the last combinator outside brackets.
    size_t start = 0;
    for (size_t p = 0; p < selector.size();) {
        const char c = selector[p];
        if (c == '(' || c == '[') {
            p = closing(selector, p) + 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            p = past_string(selector, p);
            continue;
        }
        ++p;
        if (is_space(c) || c == '>' || c == '+' || c == '~') start = p;
    }
    const std::string_view compound = trim(selector.substr(start));
    auto ident_at = [&](size_t& p) {
        const size_t from = p;
        while (p < compound.size() && name_char(compound[p])) ++p;
        return compound.substr(from, p - from);
    };
    size_t p = 0;
    if (p < compound.size() && (name_char(compound[p]) || compound[p] == '*')) {
        std::string_view type = compound[p] == '*' ? compound.substr(p++, 1) : ident_at(p);
        if (p < compound.size() && compound[p] == '|') {  // a namespace prefix
            ++p;
            type = p < compound.size() && compound[p] == '*' ? compound.substr(p++, 1) : ident_at(p);
        }
        if (type != "*") s.type = std::string(type);
    }
    while (p < compound.size()) {
        const char c = compound[p];
        if (c == '.' || c == '#') {
            ++p;
            const std::string_view name = ident_at(p);
            if (c == '.') s.classes.emplace_back(name);
            else s.id = id_key(name);
        } else if (c == '[' || c == '(') {
            p = closing(compound, p) + 1;
        } else {
            ++p;  // pseudo-classes restrict nothing we read
        }
    }
    return s;
}

std::vector<Subject> subjects_of(std::string_view prelude) {
    std::vector<Subject> out;
    size_t from = 0;
    for (size_t p = 0; p <= prelude.size();) {
        if (p < prelude.size() && (prelude[p] == '(' || prelude[p] == '[')) {
            p = closing(prelude, p) + 1;
            continue;
        }
        if (p < prelude.size() && (prelude[p] == '"' || prelude[p] == '\'')) {
            p = past_string(prelude, p);
            continue;
        }
        if (p == prelude.size() || prelude[p] == ',') {
            out.push_back(subject_of(prelude.substr(from, std::min(p, prelude.size()) - from)));
            from = p + 1;
        }
        ++p;
    }
    return out;
}

void rules_of(std::string_view text, std::vector<SheetRule>& out, int depth) {
    size_t p = 0;
    while (p < text.size()) {
        // The prelude runs from the end of the last statement or block to the next block.
        size_t start = p, brace = std::string_view::npos;
        for (size_t q = p; q < text.size();) {
            const char c = text[q];
            if (c == '"' || c == '\'') {
                q = past_string(text, q);
                continue;
            }
            if (c == '/' && q + 1 < text.size() && text[q + 1] == '*') {
                const size_t e = text.find("*/", q + 2);
                q = e == std::string_view::npos ? text.size() : e + 2;
                continue;
            }
            if (c == '\\') {
                q += 2;
                continue;
            }
            if (c == '(' || c == '[') {
                q = closing(text, q) + 1;
                continue;
            }
            if (c == ';' || c == '}') start = q + 1;
            if (c == '{') {
                brace = q;
                break;
            }
            ++q;
        }
        if (brace == std::string_view::npos) return;
        const size_t close = closing(text, brace);
        const std::string_view body = text.substr(brace + 1, close - std::min(close, brace + 1));
        const std::string prelude = css_clean(text.substr(start, brace - start));
        p = close + 1;
        if (!trim(prelude).empty() && trim(prelude)[0] == '@') {
            // @media and the like hold rules; how deep is bounded by the bracket screen already.
            if (depth < 64) rules_of(body, out, depth + 1);
            continue;
        }
        SheetRule rule;
        each_declaration(css_clean(body), [&](const std::string& prop, std::string_view value) {
            if (prop == "filter") rule.filter = filter_value(value, true);
            if (prop == "mask") rule.mask = filter_value(value, false);
            if (prop == "opacity") rule.opacity = rule.opacity || translucent(value);
        });
        if (rule.filter.empty() && rule.mask.empty() && !rule.opacity) continue;
        rule.subjects = subjects_of(prelude);
        out.push_back(std::move(rule));
    }
}

}  // namespace

FilterValue filter_value(std::string_view v, bool functions) {
    FilterValue out;
    out.text = std::string(trim(v));
    for (size_t p = 0; p < v.size();) {
        const char c = v[p];
        if (c == '"' || c == '\'') {
            p = past_string(v, p);
            continue;
        }
        if (!name_char(c) || (c >= '0' && c <= '9')) {
            ++p;
            continue;
        }
        const size_t from = p;
        while (p < v.size() && name_char(v[p])) ++p;
        if (p >= v.size() || v[p] != '(') continue;
        const std::string name = lowered(v.substr(from, p - from));
        const size_t close = closing(v, p);
        const std::string_view inner = v.substr(p + 1, close - std::min(close, p + 1));
        p = close + 1;
        if (name == "url") {
            std::string_view target = trim(inner);
            if (!target.empty() && (target.front() == '"' || target.front() == '\'')) {
                const char q = target.front();
                target.remove_prefix(1);
                if (!target.empty() && target.back() == q) target.remove_suffix(1);
                target = trim(target);
            }
            // One in another document (a data URL's) is named by the part after its '#'; either
            // way it is applied.
            out.ids.push_back(!target.empty() && target.front() == '#' ? id_key(target.substr(1)) : std::string());
        } else if (functions) {
            ++out.functions;
            out.functions_ns += function_ns(name);
        }
    }
    return out;
}

bool translucent(std::string_view v) {
    v = trim(v);
    size_t p = 0;
    const auto n = css_number(v, p);
    if (!n) return !v.empty() && lowered(v) != "inherit" && lowered(v) != "initial" && lowered(v) != "unset";
    const bool negative = v[0] == '-';
    return negative || *n < (trim(v.substr(p)) == "%" ? 100.0 : 1.0);
}

double primitive_ns(std::string_view name, double octaves, uint64_t kernel) {
    if (name.substr(0, 2) != "fe" || name.substr(0, 6) == "feFunc" ||
        (name.size() >= 5 && name.substr(name.size() - 5) == "Light")) {
        return 0.0;
    }
    if (name == "feGaussianBlur") return 270.0;  // a narrow one, drawn by a kernel, costs the most
    if (name == "feTurbulence") return 100.0 + 80.0 * std::max(octaves, 0.0);
    if (name == "feConvolveMatrix") return 60.0 + 8.0 * static_cast<double>(kernel);
    if (name == "feMorphology") return 5000.0;  // the renderer's cost stops growing at about this
    if (name == "feDisplacementMap") return 1000.0;
    if (name == "feDiffuseLighting" || name == "feSpecularLighting") return 200.0;
    if (name == "feMerge" || name == "feMergeNode") return 40.0;
    if (name == "feBlend" || name == "feComposite" || name == "feColorMatrix" || name == "feComponentTransfer") {
        return 150.0;
    }
    if (name == "feFlood" || name == "feOffset" || name == "feTile" || name == "feImage") return 20.0;
    if (name == "feDropShadow") return 400.0;
    return 300.0;
}

std::vector<SheetRule> sheet_rules(std::string_view sheet) {
    std::vector<SheetRule> out;
    rules_of(sheet, out, 0);
    return out;
}

bool selects(const Subject& subject, std::string_view type, std::string_view classes, std::string_view id) {
    if (!subject.type.empty() && !equal_nocase(subject.type, type)) return false;
    if (!subject.id.empty() && !equal_nocase(subject.id, id)) return false;
    for (const std::string& wanted : subject.classes) {
        bool found = false;
        for (size_t p = 0; p < classes.size() && !found;) {
            while (p < classes.size() && is_space(classes[p])) ++p;
            size_t e = p;
            while (e < classes.size() && !is_space(classes[e])) ++e;
            found = e > p && equal_nocase(classes.substr(p, e - p), wanted);
            p = e;
        }
        if (!found) return false;
    }
    return true;
}

Refusal Document::read_costs(uint32_t index, std::string_view name, const Attributes& attrs, const Payload* href_data,
                             Drawing& node) {
    node.kind = kind_of(name);
    if (const auto it = type_index_.find(std::string(name)); it != type_index_.end()) {
        node.type = it->second;
    } else if (types_.size() < 0xFFFF) {
        node.type = static_cast<uint16_t>(types_.size());
        type_index_.emplace(std::string(name), node.type);
        types_.emplace_back(name);
    } else {
        node.type = 0xFFFF;  // not told apart: any type selector may select it
    }
    double octaves = 1.0;
    uint64_t kernel = 0;
    std::string_view href, id, units, width, height;
    bool has_width = false, has_height = false, box_w = false, box_h = false;
    double line = 0.0;
    Styled own{index, {}, {}, false};
    const bool sized = name == "rect" || name == "image", ellipse = name == "ellipse", circle = name == "circle";
    const bool line_element = name == "line", filter = name == "filter", picture_element = name == "image" || name == "feImage";
    for (const auto& [aname, value] : attrs) {
        // Told apart by length first: most attributes of most elements are none of these.
        const std::string_view local = local_name(aname);
        switch (local.size()) {
            case 1:
                if (circle && local == "r") node.box_w = node.box_h = single(2.0 * user_length(value)), box_w = box_h = true;
                break;
            case 2:
                if (local == "id") id = value;
                if (ellipse && (local == "rx" || local == "ry")) {
                    (local == "rx" ? node.box_w : node.box_h) = single(2.0 * user_length(value));
                    (local == "rx" ? box_w : box_h) = true;
                }
                // A line's box is as large as its coordinates.
                if (line_element && (local[0] == 'x' || local[0] == 'y')) line += user_length(value);
                break;
            case 4:
                if (picture_element && local == "href") href = value;
                if (local == "mask") take(own.mask, filter_value(css_clean(value), false));
                break;
            case 5:
                if (local == "class") classes_[index] = value;
                if (local == "width") {
                    width = value, has_width = true;
                    if (sized) node.box_w = single(user_length(value)), box_w = true;
                }
                if (local == "style") {
                    each_declaration(css_clean(value), [&](const std::string& prop, std::string_view v) {
                        if (prop == "filter") take(own.filter, filter_value(v, true));
                        if (prop == "mask") take(own.mask, filter_value(v, false));
                        if (prop == "opacity") own.opacity = own.opacity || translucent(v);
                    });
                }
                break;
            case 6:
                if (local == "height") {
                    height = value, has_height = true;
                    if (sized) node.box_h = single(user_length(value)), box_h = true;
                }
                if (local == "filter") take(own.filter, filter_value(css_clean(value), true));
                break;
            case 7:
                if (local == "opacity") own.opacity = own.opacity || translucent(css_clean(value));
                break;
            case 10:
                if (name == "feTurbulence" && local == "numOctaves") {
                    size_t p = 0;
                    if (const auto n = css_number(trim(value), p)) octaves = *n;
                }
                break;
            case 11:
                if (filter && local == "filterUnits") units = trim(value);
                break;
            case 12:
                if (name == "feConvolveMatrix" && local == "kernelMatrix") kernel = kernel_numbers(value);
                break;
            default:
                break;
        }
    }
    // Sizes not given are 0, but an image's, which are its picture's.
    if (name == "rect" || ellipse || circle) {
        if (!box_w) node.box_w = 0.0f;
        if (!box_h) node.box_h = 0.0f;
    }
    if (line_element) node.box_w = node.box_h = single(line), node.vertices = 2;
    node.primitive_ns = single(primitive_ns(name, octaves, kernel));
    if (!own.filter.empty() || !own.mask.empty() || own.opacity) styled_.push_back(std::move(own));
    if (filter) {
        const bool user = units == "userSpaceOnUse";
        filter_boxes_.emplace(index, FilterBox{user, region_side(width, has_width, user),
                                               region_side(height, has_height, user)});
    }
    if (!href.empty()) {
        if (auto r = picture(href, id, href_data, node.picture)) return r;
        if (node.picture > 0.0f) picture_names_.emplace(index, id.empty() ? "an image" : "the image " + quoted(id));
    }
    if (nodes_.empty() && depth_ > 0) {
        // A document in a data URL, drawn as a picture, is drawn on a surface of its own size.
        double box_w = 0.0, box_h = 0.0;
        for (const auto& [aname, value] : attrs) {
            if (local_name(aname) != "viewBox") continue;
            const std::vector<double> box = css_numbers(value);
            box_w = box.size() >= 4 ? box[2] : 0.0;
            box_h = box.size() >= 4 ? box[3] : 0.0;
        }
        own_pixels_ = document_side(width, has_width, box_w) * document_side(height, has_height, box_h);
    }
    return std::nullopt;
}

Document::FilterCosts Document::filter_costs() const {
    std::unordered_map<uint32_t, std::vector<uint32_t>> fe_targets;
    for (const auto& r : references_) {
        if (drawings_[r.from].kind != Kind::fe_image || kinds_[r.kind] != "href") continue;
        if (const auto* ts = named(r.id)) fe_targets[r.from].insert(fe_targets[r.from].end(), ts->begin(), ts->end());
    }
    FilterCosts out;
    for (uint32_t f = 0; f < nodes_.size(); ++f) {
        if (drawings_[f].kind != Kind::filter) continue;
        FilterCost& cost = out[f];
        std::vector<uint32_t> stack{f};
        while (!stack.empty()) {
            const uint32_t v = stack.back();
            stack.pop_back();
            const Drawing& d = drawings_[v];
            cost.region_ns += d.primitive_ns;
            if (nodes_[v].parent == f && d.primitive_ns > 0.0f) ++cost.primitives;
            if (d.kind == Kind::fe_image) {
                if (d.picture > 0.0f) cost.region_ns += kFeImagePictureNs;
                if (const auto it = fe_targets.find(v); it != fe_targets.end()) {
                    cost.draws.insert(cost.draws.end(), it->second.begin(), it->second.end());
                }
            }
            // A filter inside it is no primitive of it, and counts on its own.
            for (uint32_t c = nodes_[v].first_child; c != kNone; c = nodes_[c].next_sibling) {
                if (drawings_[c].kind != Kind::filter) stack.push_back(c);
            }
        }
    }
    return out;
}

Document::StyleIndex Document::style_index() const {
    StyleIndex index;
    index.ids.resize(nodes_.size());
    for (const auto& [id, owners] : ids_) {
        for (uint32_t v : owners) index.ids[v] = id;
    }
    index.own.assign(nodes_.size(), kNone);
    for (uint32_t i = 0; i < styled_.size(); ++i) index.own[styled_[i].node] = i;
    return index;
}

void Document::styles_of(uint32_t v, const StyleIndex& index, Styles& out) const {
    out.filters.clear();
    out.masks.clear();
    out.opacity = false;
    if (const uint32_t own = index.own[v]; own != kNone) {
        out.filters.push_back(&styled_[own].filter);
        out.masks.push_back(&styled_[own].mask);
        out.opacity = styled_[own].opacity;
    }
    if (rules_.empty()) return;
    const uint16_t t = drawings_[v].type;
    const std::string_view type = t < types_.size() ? std::string_view(types_[t]) : "";
    const auto cls = classes_.find(v);
    const std::string_view classes = cls == classes_.end() ? std::string_view() : std::string_view(cls->second);
    for (const SheetRule& rule : rules_) {
        const bool any = std::any_of(rule.subjects.begin(), rule.subjects.end(), [&](const Subject& s) {
            return selects(s, type.empty() ? s.type : type, classes, index.ids[v]);
        });
        if (!any) continue;
        out.filters.push_back(&rule.filter);
        out.masks.push_back(&rule.mask);
        out.opacity = out.opacity || rule.opacity;
    }
}

PixelWork Document::pixel_work(uint32_t v, const Styles& styles, const FilterCosts& filters, double stretch,
                               uint32_t& surfaces) const {
    const Drawing& node = drawings_[v];
    auto area = [&](double w, double h) {
        const double a = w * stretch * h * stretch;
        return depth_ > 0 || !(a >= 0.0) ? kInfinite : a;
    };
    PixelWork w;
    w.own_pixels = own_pixels_;
    for (const FilterValue* f : styles.filters) {
        if (f->empty()) continue;
        if (w.what.empty()) w.what = "the filter " + quoted(f->text);
        for (const std::string& id : f->ids) {
            if (id.empty()) {
                w.image_ns += kFilterImageNs;
                w.region_ns += kOtherFilterNs;
                w.region = kInfinite;
                surfaces = std::max(surfaces, kOtherFilterPrimitives + 2);
                continue;
            }
            // Of elements sharing the id, the costlier; a filter that names no filter element
            // leaves the element undrawn.
            const auto* ts = named(id);
            const FilterCost* most = nullptr;
            uint32_t at = kNone;
            for (size_t t = 0; ts && t < ts->size(); ++t) {
                const auto it = filters.find((*ts)[t]);
                if (it != filters.end() && (!most || it->second.region_ns > most->region_ns)) {
                    most = &it->second, at = (*ts)[t];
                }
            }
            if (!most) continue;
            const FilterBox& box = filter_boxes_.at(at);
            w.image_ns += kFilterImageNs;
            w.region_ns += most->region_ns;
            w.region = std::max(w.region, box.user ? area(box.w, box.h) : area(box.w * node.box_w, box.h * node.box_h));
            surfaces = std::max(surfaces, most->primitives + 2);
        }
        if (f->functions > 0) {
            // Each function a filter of its own, over the whole image.
            w.image_ns += kFilterImageNs * f->functions + f->functions_ns;
            surfaces = std::max<uint32_t>(surfaces, 3);
        }
    }
    for (const FilterValue* m : styles.masks) {
        for (const std::string& id : m->ids) {
            const auto* ts = id.empty() ? nullptr : named(id);
            const bool mask = id.empty() || (ts && std::any_of(ts->begin(), ts->end(), [&](uint32_t t) {
                                                 return drawings_[t].kind == Kind::mask;
                                             }));
            if (!mask) continue;
            if (w.what.empty()) w.what = "the mask " + quoted(m->text);
            w.image_ns += kMaskImageNs;
            surfaces = std::max<uint32_t>(surfaces, 3);
        }
    }
    if (styles.opacity) {
        w.image_ns += kOpacityImageNs;
        surfaces = std::max<uint32_t>(surfaces, 1);
        if (w.what.empty()) w.what = "group opacity";
    }
    return w;
}

}  // namespace zor_viz::export_::screening
