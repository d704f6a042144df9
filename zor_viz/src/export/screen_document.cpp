#include "export/screen_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "export/crossings.hpp"
#include "export/screen_budgets.hpp"
#include "export/screen_css.hpp"
#include "export/screen_references.hpp"
#include "export/screen_text.hpp"

namespace zor_viz::export_::screening {

namespace {

// A length or a density kept in single precision: past its range the largest (a plain conversion
// would be undefined).
float single(double v) { return static_cast<float>(std::min(v, double{std::numeric_limits<float>::max()})); }

// Numbers in a path's data or a point list: each run of digits and points that follows neither.
uint64_t numbers_in(std::string_view v) {
    uint64_t n = 0;
    bool in_number = false;
    for (char c : v) {
        const bool part = (c >= '0' && c <= '9') || c == '.';
        n += part && !in_number;
        in_number = part || ((c == 'e' || c == 'E') && in_number);
    }
    return n;
}

// Brackets of style text or an attribute value that may open a url(): those after "url" in any
// case, and every one where an escape may spell the function's name otherwise. A colour, a
// filter function or a transform opens none.
uint64_t url_brackets(std::string_view v) {
    const auto all = static_cast<uint64_t>(std::count(v.begin(), v.end(), '('));
    if (all == 0 || v.find('\\') != std::string_view::npos) return all;
    uint64_t n = 0;
    for (size_t p = v.find('('); p != std::string_view::npos; p = v.find('(', p + 1)) {
        n += p >= 3 && lower(v[p - 3]) == 'u' && lower(v[p - 2]) == 'r' && lower(v[p - 1]) == 'l';
    }
    return n;
}

}  // namespace

Refusal Document::start(std::string_view qname, const Attributes& attrs, bool empty) {
    const std::string_view name = local_name(qname);
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    Node node;
    Drawing drawing;
    node.parent = open_.empty() ? kNone : open_.back().node;
    node.text = name == "text" || name == "tspan" || name == "textPath" || name == "tref";
    node.marker_strokes = name == "marker";
    bool pattern_in_box = name == "pattern";  // a pattern's size is a fraction of what it paints
    if (name == "include") return std::string("XInclude is not read");
    ++tally_.elements;
    tally_.texts += node.text;
    std::string_view in_attr;
    bool has_in = false;
    std::optional<Payload> href_data;  // decoded once: a picture is read from it too
    bool has_id = false;
    // The shape's own sizes, for its outline's length.
    double shape[4] = {0.0, 0.0, 0.0, 0.0};
    const bool rect = name == "rect", circle = name == "circle", ellipse = name == "ellipse", line = name == "line";
    auto size_of = [&](std::string_view v) {
        const auto given = css_length(v);
        if (!given) return 0.0;
        return given->percent ? given->value / 100.0 * std::max(extent_, lengths_) : given->value;
    };
    if (node.parent != kNone) node.dashes = nodes_[node.parent].dashes;
    for (const auto& [aname, value] : attrs) {
        const std::string_view local = local_name(aname);
        has_id = has_id || local == "id";
        if (local == "href") {
            may_refer_ += value.find('#') != std::string::npos;
        } else {
            may_refer_ += url_brackets(value);
        }
        if (local == "d" || local == "points") {
            const uint64_t n = numbers_in(value);
            drawing.vertices = static_cast<uint32_t>(std::min<uint64_t>(local == "d" ? n : n / 2 + 1, UINT32_MAX));
            tally_.geometry_bytes += value.size();
            tally_.numbers += n;
            tally_.largest_numbers = std::max(tally_.largest_numbers, n);
            double length = 0.0;
            node.crossings = estimated_crossings(value, local == "points", length);
            node.length = single(length);
            tally_.crossings += node.crossings;
            if (tally_.crossings > kMaxCrossings) return crossing_refusal(tally_.crossings);
        }
        if (local == "font-size") node.font.take(font_value(css_clean(value)));
        if (local == "font-family" || local == "font") {
            if (auto r = family_count("font-family:" + css_clean(value))) return r;
        }
        // A style attribute cleaned once, for every reader of it below.
        const std::string style = local == "style" ? css_clean(value) : std::string();
        if (local == "style") {
            if (auto r = family_count(style)) return r;
            node.font.take(css_fonts(style, import_));
            node.stroke.take(css_strokes(style));
            node.dashes = std::max(node.dashes, single(css_dashes(style)));
        }
        if (local == "stroke-dasharray") {
            node.dashes = std::max(node.dashes, single(dash_density(css_clean(value))));
        }
        if ((rect && (local == "width" || local == "height")) || ((circle || ellipse) && (local == "r" || local == "rx" || local == "ry")) ||
            (line && (local == "x1" || local == "y1" || local == "x2" || local == "y2"))) {
            const int slot = local == "width" || local == "r" || local == "rx" || local == "x1" ? 0
                             : local == "height" || local == "ry" || local == "y1"             ? 1
                             : local == "x2"                                                   ? 2
                                                                                               : 3;
            shape[slot] = size_of(value);
        }
        if (local == "stroke-width") node.stroke.take(stroke_value(css_clean(value)));
        if (local == "transform") node.stretch *= transform_stretch(value);
        if (local == "viewBox") {
            const std::vector<double> box = css_numbers(value);
            if (box.size() == 4) node.view_box = std::min(box[2], box[3]);
            for (double v : box) lengths_ = std::max(lengths_, std::fabs(v));
        }
        if (name == "marker" && local == "markerUnits") node.marker_strokes = trim(value) != "userSpaceOnUse";
        if (name == "pattern" && local == "patternUnits") pattern_in_box = trim(value) != "userSpaceOnUse";
        if ((name == "marker") ? (local == "markerWidth" || local == "markerHeight")
                               : ((local == "width" || local == "height") &&
                                  (name == "svg" || name == "symbol" || name == "pattern" || name == "use"))) {
            if (const auto given = css_length(value)) {
                if (given->percent) {
                    node.view_percent = std::max(node.view_percent, given->value);
                } else {
                    node.view_size = std::max(node.view_size, given->value);
                    lengths_ = std::max(lengths_, given->value);
                }
            }
        }
        if (nodes_.empty() && (local == "width" || local == "height" || local == "viewBox")) {
            for (double n : css_numbers(value)) extent_ = std::max(extent_, n);
        }
        if (local == "id") {
            // Of elements sharing an id the renderer takes one, the first or the last: both are kept.
            auto& owners = ids_[id_key(value)];
            if (owners.size() < 2) owners.push_back(index);
            else owners.back() = index;
        }
        if (const size_t depth = local == "style" ? cleaned_bracket_depth(style) : bracket_depth(value);
            depth > kMaxBracketDepth) {
            return "the attribute " + quoted(aname) + " nests brackets " + std::to_string(depth) +
                   " deep, more than the " + std::to_string(kMaxBracketDepth) + " the style parser follows";
        }
        // An href is a plain URL; every other value is read as style text, whose URLs may name
        // elements and documents.
        const std::vector<std::string> urls = local == "href" ? std::vector<std::string>() : css_urls(value);
        attribute_references(index, name, local, value, urls);
        if (local == "href") {
            href_data = data_url(value);
            if (href_data) {
                if (auto r = data_document(*href_data)) return r;
            }
        }
        for (const std::string& url : urls) {
            if (auto r = data_document(url)) return r;
        }
        if (local == "in") {
            in_attr = trim(value);
            has_in = true;
        }
        if (auto r = filter_attribute(name, local, value, tally_)) return r;
    }
    if (rect || circle || ellipse || line) {
        const double length = rect ? 2.0 * (std::fabs(shape[0]) + std::fabs(shape[1]))
                              : line ? shape[0] + shape[1] + shape[2] + shape[3]  // signs not read: more
                                     : 2.0 * std::numbers::pi * std::max(std::fabs(shape[0]), std::fabs(shape[1]));
        node.length = single(length);
    }
    if (auto r = read_costs(index, name, attrs, href_data ? &*href_data : nullptr, drawing)) return r;
    if (!open_.empty() && open_.back().filter && name.substr(0, 2) == "fe") {
        const uint32_t position = open_.back().primitives++;
        if (name == "feTile") {
            if (auto r = tile_refusal(has_in, in_attr, position)) return r;
        }
    }
    // Sizes not given: a marker's are 3, a nested svg's fill the viewport around it, and a symbol
    // takes those of the use that draws it.
    if (name == "marker" && node.view_size == 0.0 && node.view_percent == 0.0) node.view_size = 3.0;
    if (pattern_in_box) {
        node.view_percent = std::max(node.view_percent, node.view_size * 100.0);
        node.view_size = 0.0;
    }
    if ((name == "svg" && node.view_size == 0.0) || name == "symbol") {
        node.view_percent = std::max(node.view_percent, 100.0);
    }
    with_id_ += has_id;
    run_ = 0;
    nodes_.push_back(node);
    drawings_.push_back(drawing);
    if (node.parent != kNone) {
        Node& parent = nodes_[node.parent];
        if (parent.last_child == kNone) parent.first_child = index;
        else nodes_[parent.last_child].next_sibling = index;
        parent.last_child = index;
    }
    if (name == "stop" && !open_.empty() && open_.back().gradient && ++open_.back().stops > kMaxGradientStops) {
        return "a gradient has more than " + std::to_string(kMaxGradientStops) +
               " stops, more than the renderer sorts in reasonable time";
    }
    open_.push_back(Open{index, name == "filter", name == "style", 0, name == "linearGradient" || name == "radialGradient", 0});
    if (open_.back().style) style_text_.clear();
    if (empty) end();
    return std::nullopt;
}

void Document::end() {
    run_ = 0;
    if (open_.empty()) return;
    if (open_.back().gradient) nodes_[open_.back().node].stops = static_cast<uint32_t>(open_.back().stops);
    if (open_.back().style) {
        may_refer_ += url_brackets(style_text_);
        const std::vector<std::string> urls = css_urls(style_text_);
        sheet_references(urls);
        const std::string cleaned = css_clean(style_text_);
        sheets_.take(css_fonts(cleaned, import_));
        sheet_strokes_.take(css_strokes(cleaned));
        sheet_dashes_ = std::max(sheet_dashes_, css_dashes(cleaned));
        sibling_selectors_ += sibling_selectors(cleaned);
        for (const std::string& url : urls) {
            if (!url_refusal_) url_refusal_ = data_document(url);
        }
        if (auto r = family_count(cleaned); r && !url_refusal_) url_refusal_ = r;
        for (SheetRule& rule : sheet_rules(style_text_)) rules_.push_back(std::move(rule));
        if (const size_t depth = cleaned_bracket_depth(cleaned); depth > kMaxBracketDepth && !url_refusal_) {
            url_refusal_ = "a style sheet nests brackets " + std::to_string(depth) + " deep, more than the " +
                           std::to_string(kMaxBracketDepth) + " the style parser follows";
        }
        style_text_.clear();
    }
    open_.pop_back();
}

Refusal Document::read(size_t from) {
    struct Source {
        std::string_view text;
        size_t pos;
    };
    std::vector<Source> sources{{doc_, from}};
    while (!sources.empty()) {
        Source& s = sources.back();
        if (s.pos >= s.text.size()) {
            sources.pop_back();
            continue;
        }
        const std::string_view t = s.text;
        const size_t q = t.find_first_of("<&", s.pos);
        if (auto r = character_data(t.substr(s.pos, q == std::string_view::npos ? t.npos : q - s.pos))) return r;
        if (q == std::string_view::npos) {
            s.pos = t.size();
            continue;
        }
        s.pos = q;
        if (t[q] == '&') {
            size_t end = 0;
            const std::string_view name = reference_at(t, q, end);
            if (name.empty()) {
                s.pos = q + 1;
                continue;
            }
            s.pos = end;
            if (const auto c = character(name)) {
                std::string one;
                append_char(one, *c);
                if (auto r = character_data(one)) return r;
            } else if (const auto it = entities_.find(std::string(name)); it != entities_.end()) {
                sources.push_back({it->second.text, 0});  // acyclic: measured before
            }
            continue;
        }
        if (starts_with(t, q, "<!--")) {
            const size_t e = t.find("-->", q + 4);
            s.pos = e == std::string_view::npos ? t.size() : e + 3;
        } else if (starts_with(t, q, "<![CDATA[")) {
            const size_t e = t.find("]]>", q + 9);
            const size_t stop = e == std::string_view::npos ? t.size() : e;
            if (auto r = character_data(t.substr(q + 9, stop - q - 9))) return r;
            s.pos = e == std::string_view::npos ? t.size() : e + 3;
        } else if (sources.size() == 1 && q < prolog_end_ && starts_with(t, q, "<!DOCTYPE")) {
            // The document type declaration, read before as the parser reads it (its internal
            // subset's comments, instructions and literals each whole).
            s.pos = prolog_end_;
        } else if (starts_with(t, q, "<!")) {
            // A declaration elsewhere: past its brackets and its end.
            size_t p = q + 2;
            int brackets = 0;
            while (p < t.size() && !(t[p] == '>' && brackets == 0)) {
                if (t[p] == '"' || t[p] == '\'') {
                    const size_t e = t.find(t[p], p + 1);
                    p = e == std::string_view::npos ? t.size() : e + 1;
                    continue;
                }
                if (t[p] == '[') ++brackets;
                if (t[p] == ']' && brackets > 0) --brackets;
                ++p;
            }
            s.pos = std::min(p + 1, t.size());
        } else if (starts_with(t, q, "<?")) {
            if (auto r = instruction_refusal(instruction_target(t, q))) return r;
            const size_t e = t.find("?>", q + 2);
            s.pos = e == std::string_view::npos ? t.size() : e + 2;
        } else if (starts_with(t, q, "</")) {
            const size_t e = t.find('>', q + 2);
            s.pos = e == std::string_view::npos ? t.size() : e + 1;
            end();
            if (url_refusal_) return url_refusal_;
        } else {
            // A start tag: its name, then attributes up to ">" or "/>".
            size_t p = q + 1;
            while (p < t.size() && !is_space(t[p]) && t[p] != '>' && t[p] != '/') ++p;
            const std::string_view name = t.substr(q + 1, p - q - 1);
            if (name.empty()) {
                s.pos = q + 1;
                continue;
            }
            std::vector<std::pair<std::string_view, std::string>> attrs;
            bool empty = false;
            while (p < t.size()) {
                while (p < t.size() && is_space(t[p])) ++p;
                if (p >= t.size()) break;
                if (t[p] == '>') {
                    ++p;
                    break;
                }
                if (t[p] == '/') {
                    empty = starts_with(t, p, "/>");
                    p += empty ? 2 : 1;
                    if (empty) break;
                    continue;
                }
                if (attrs.size() >= kMaxAttributes) {
                    return "an element " + quoted(local_name(name)) + " has more than " + std::to_string(kMaxAttributes) +
                           " attributes, more than the XML parser reads in reasonable time";
                }
                const size_t a0 = p;
                while (p < t.size() && !is_space(t[p]) && t[p] != '=' && t[p] != '>' && t[p] != '/') ++p;
                const std::string_view aname = t.substr(a0, p - a0);
                while (p < t.size() && is_space(t[p])) ++p;
                if (p >= t.size() || t[p] != '=') {
                    if (p == a0) ++p;
                    continue;
                }
                ++p;
                while (p < t.size() && is_space(t[p])) ++p;
                if (p < t.size() && (t[p] == '"' || t[p] == '\'')) {
                    const size_t close = t.find(t[p], p + 1);
                    const size_t stop = close == std::string_view::npos ? t.size() : close;
                    attrs.emplace_back(aname, resolve(t.substr(p + 1, stop - p - 1), entities_));
                    p = std::min(stop + 1, t.size());
                }
            }
            s.pos = p;
            if (auto r = start(name, attrs, empty)) return r;
        }
    }
    if (import_) return std::string("style sheets named by @import are not read");
    if (url_refusal_) return url_refusal_;
    link_uses();
    return std::nullopt;
}

}  // namespace zor_viz::export_::screening
