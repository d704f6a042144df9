#include "panels.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "zor_core/library/library.hpp"
#include "zor_gui/debug.hpp"

namespace zor_gui::viewer {

namespace {

constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus;

ImVec4 rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r / 255.f, g / 255.f, b / 255.f, a / 255.f}; }

void swatch(float side, const zor_core::project::style::LayerStyle* s, ImVec4 fallback) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy({side, side});
    const ImVec4 c = s ? rgba(s->r, s->g, s->b, s->alpha) : fallback;
    ImGui::GetWindowDrawList()->AddRectFilled(p, {p.x + side, p.y + side}, ImGui::ColorConvertFloat4ToU32(c), 2.0f);
}

void hierarchy_node(LayoutViewer& v, CellId id, const std::string* label, std::optional<CellId>& pending,
                    std::vector<CellId>& path) {
    const Cell* cell = v.design.lib.get_cell(id);
    // A cell already open above this node would repeat forever in a cyclic tree.
    if (!cell || std::find(path.begin(), path.end(), id) != path.end()) return;
    const std::string text = label ? *label : cell->name;
    const bool selected = v.selected_cell == id;
    if (cell->instances.empty()) {
        if (ImGui::Selectable(text.c_str(), selected)) pending = id;
        return;
    }
    const std::string hid = "hier_" + id.debug() + "_" + text;
    ImGui::PushID(hid.c_str());
    const bool open = ImGui::CollapsingHeader(text.c_str());
    if (ImGui::IsItemClicked()) pending = id;
    if (selected)
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), IM_COL32(173, 216, 230, 255), 0, 0, 1.0f);
    if (open) {
        ImGui::Indent();
        path.push_back(id);
        for (const auto& inst : cell->instances) {
            const Cell* m = v.design.lib.get_cell(inst.master);
            const std::string l = inst.name + " (" + (m ? m->name : std::string("Unknown")) + ")";
            hierarchy_node(v, inst.master, &l, pending, path);
        }
        path.pop_back();
        ImGui::Unindent();
    }
    ImGui::PopID();
}

void side_panel(LayoutViewer& v) {
    ImGui::TextUnformatted("Cells");
    ImGui::TextUnformatted("Filter:");
    ImGui::SameLine();
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", v.cell_filter.c_str());
    ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 30));
    if (ImGui::InputText("##filter", buf, sizeof buf)) v.cell_filter = buf;
    ImGui::SameLine();
    if (ImGui::Button("x")) v.cell_filter.clear();
    ImGui::Separator();
    std::optional<CellId> pending;
    const auto rows = cell_rows(v);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    ImGui::PushID("cell_list_scroll");
    ImGui::BeginChild("list", {0, std::clamp(line * float(rows.size()) + 8, line * 2, 300.0f)}, false);
    for (const auto& row : rows) {
        ImGui::PushID(int(row.id.id));
        if (ImGui::Selectable(row.text.c_str(), row.selected)) pending = row.id;
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopID();
    if (pending) {
        v.set_selected_cell(*pending);
        pending.reset();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Hierarchy:");
    ImGui::PushID("cell_hier_scroll");
    ImGui::BeginChild("hier", {0, std::clamp(line * float(v.roots.size() + 2) + 8, line * 3, 200.0f)}, false);
    std::vector<CellId> path;
    for (CellId r : std::vector<CellId>(v.roots)) hierarchy_node(v, r, nullptr, pending, path);
    ImGui::EndChild();
    ImGui::PopID();
    if (pending) v.set_selected_cell(*pending);
    ImGui::Separator();
    bool changed = ImGui::Checkbox("Show DRC Violations", &v.show_drc);
    ImGui::Checkbox("Show Cell AABB", &v.show_cell_aabb);
    changed |= ImGui::Checkbox("Show DRC Halos (master)", &v.show_halos);
    if (changed) {
        if (debug::debug_logging())
            std::fprintf(stderr, "[viewer] checkbox toggled: drc=%s halos=%s\n", v.show_drc ? "true" : "false",
                         v.show_halos ? "true" : "false");
        v.ensure_drc_computed();
    }
    if (ImGui::Checkbox("Show Instance Origins", &v.show_instance_origins) && v.selected_cell) {
        v.rebuild_render_cache();
        v.selected_shape.reset();
    }
    ImGui::Separator();
    ImGui::Checkbox("Ruler (drag LMB)", &v.ruler_mode);
    ImGui::SameLine();
    if (ImGui::Button("Clear")) {
        v.ruler_start.reset();
        v.ruler_end.reset();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Layers");
    ImGui::TextDisabled("Columns: shape visibility | DRC halo");
    ImGui::BeginChild("layers", {0, std::max(80.0f, ImGui::GetContentRegionAvail().y - 70)}, false);
    for (auto& [id, st] : v.layer_styles.styles) {
        bool& halo = v.halo_layers.try_emplace(id, false).first->second;
        ImGui::PushID(int((uint32_t(id.layer) << 16) | id.datatype));
        swatch(15, &st, {});
        ImGui::SameLine();
        ImGui::Checkbox(st.name.c_str(), &st.visible);
        ImGui::SameLine();
        // A layer's halos are computed when its box is ticked, in time for this frame's canvas.
        if (ImGui::Checkbox("DRC", &halo) && halo) v.ensure_drc_computed();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::TextUnformatted("Instructions:");
    ImGui::TextDisabled("- Right Click: Pan");
    ImGui::TextDisabled("- Scroll: Zoom");
}

void design_tree(LayoutViewer& v) {
    const auto& tech = v.design.technology();
    if (!ImGui::CollapsingHeader("Design", ImGuiTreeNodeFlags_DefaultOpen)) return;
    ImGui::Indent();
    if (ImGui::CollapsingHeader(technology_header(tech).c_str())) {
        ImGui::Indent();
        if (tech.drc_grid_dbu != 0)
            ImGui::Text("drcGrid: %u DBU  (%.4f µm)", tech.drc_grid_dbu,
                        tech.dbu_per_um ? double(tech.drc_grid_dbu) / tech.dbu_per_um : 0.0);
        const auto enabled = std::count_if(tech.rules().begin(), tech.rules().end(), [](const auto& e) { return e.enabled; });
        if (enabled > 0) ImGui::Text("Active DRC rules: %zu", size_t(enabled));
        const auto infos = tech.iter_layer_info();
        const size_t count = infos.empty() ? v.layer_styles.styles.size() : infos.size();
        if (ImGui::CollapsingHeader(("Layers  (" + std::to_string(count) + ")").c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
            if (!infos.empty()) {
                auto sorted = infos;
                std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return style::LayerLess{}(a.first, b.first); });
                for (const auto& [id, info] : sorted) {
                    swatch(12, v.layer_styles.find(id), rgba(160, 160, 160));
                    ImGui::SameLine();
                    ImGui::TextUnformatted(layer_number_text(id).c_str());
                    ImGui::SameLine();
                    ImGui::TextUnformatted(info->def.name.c_str());
                    const std::string* ab = tech.layer_abbrev(id);
                    if (ab && !ab->empty() && *ab != info->def.name) {
                        ImGui::SameLine();
                        ImGui::TextDisabled("(%s)", ab->c_str());
                    }
                }
            } else {
                for (const auto& [id, st] : v.layer_styles.styles) {
                    swatch(12, &st, {});
                    ImGui::SameLine();
                    ImGui::TextUnformatted(layer_number_text(id).c_str());
                    ImGui::SameLine();
                    ImGui::TextUnformatted(st.name.c_str());
                }
            }
        }
        ImGui::Unindent();
    }
    if (ImGui::CollapsingHeader(("Library: " + v.design.lib.name).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Indent();
        for (const auto& [id, cell] : v.design.lib.cells()) {
            ImGui::PushID(int(id.id));
            if (ImGui::CollapsingHeader(("Cell: " + cell.name + " (" + id.debug() + ")").c_str())) {
                ImGui::Indent();
                if (!cell.layers.empty() &&
                    ImGui::CollapsingHeader(("Layers (" + std::to_string(cell.layers.size()) + ")").c_str())) {
                    ImGui::Indent();
                    for (const auto& [lid, layer] : cell.layers) {
                        const auto* def = tech.get_layer_def(lid);
                        const std::string h = "Layer " + std::to_string(lid.layer) + ":" + std::to_string(lid.datatype) + ": " +
                                              (def ? def->name : std::string("Unknown")) + " (" +
                                              std::to_string(layer.shapes.size()) + " shapes)";
                        if (ImGui::CollapsingHeader(h.c_str())) {
                            for (const auto& row : layer_rows(layer.shapes)) ImGui::TextUnformatted(row.c_str());
                        }
                    }
                    ImGui::Unindent();
                }
                if (!cell.instances.empty() &&
                    ImGui::CollapsingHeader(("Instances (" + std::to_string(cell.instances.size()) + ")").c_str())) {
                    ImGui::Indent();
                    for (size_t i = 0; i < cell.instances.size(); ++i) {
                        ImGui::PushID(int(i));
                        if (ImGui::CollapsingHeader(instance_header(v, cell.instances[i]).c_str())) {
                            const auto rows = instance_body(v, cell.instances[i]);
                            for (size_t k = 0; k < rows.size(); ++k) {
                                if (k == 3) ImGui::TextDisabled("%s", rows[k].c_str());
                                else ImGui::TextUnformatted(rows[k].c_str());
                            }
                        }
                        ImGui::PopID();
                    }
                    ImGui::Unindent();
                }
                ImGui::TextUnformatted(("Boundary: " + cell.cell_boundary.bbox.debug()).c_str());
                ImGui::Unindent();
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    ImGui::Unindent();
}

void drc_panel(LayoutViewer& v) {
    if (!v.drc_result) {
        ImGui::TextUnformatted("No DRC results (select a cell)");
        return;
    }
    const auto& r = *v.drc_result;
    ImGui::TextUnformatted("DRC Results");
    if (r.error_count() > 0) {
        ImGui::SameLine();
        ImGui::TextColored(rgba(255, 60, 60), "%zu errors", r.error_count());
    }
    if (r.warning_count() > 0) {
        ImGui::SameLine();
        ImGui::TextColored(rgba(255, 180, 40), "%zu warnings", r.warning_count());
    }
    if (r.passed()) {
        ImGui::SameLine();
        ImGui::TextColored(rgba(0, 255, 0), "PASSED");
    }
    ImGui::Separator();
    ImGui::BeginChild("drc_rows");
    std::optional<size_t> clicked;
    ImGuiListClipper clip;
    clip.Begin(int(r.violations.size()));
    while (clip.Step()) {
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const bool err = r.violations[size_t(i)].rule.severity == zor_core::drc::rules::Severity::Error;
            ImGui::PushID(i);
            if (err) ImGui::TextColored(rgba(255, 60, 60), "X");
            else ImGui::TextColored(rgba(255, 180, 40), "!");
            ImGui::SameLine();
            if (ImGui::Selectable(violation_row(v, size_t(i)).c_str(), v.selected_violation == size_t(i))) clicked = size_t(i);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (clicked) v.zoom_to_violation(*clicked);
}

}  // namespace

void Panels::frame(LayoutViewer& v, const std::function<void()>& canvas) {
    const ImVec2 ws = ImGui::GetIO().DisplaySize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({left_w_, ws.y});
    ImGui::Begin("##left", nullptr, kPanel);
    side_panel(v);
    left_w_ = std::clamp(ImGui::GetWindowWidth(), 120.0f, std::max(120.0f, ws.x / 2));
    ImGui::End();
    ImGui::SetNextWindowPos({ws.x - right_w_, 0});
    ImGui::SetNextWindowSize({right_w_, ws.y});
    ImGui::Begin("##right", nullptr, kPanel);
    ImGui::TextUnformatted("Design Structure");
    ImGui::Separator();
    ImGui::BeginChild("tree");
    design_tree(v);
    ImGui::EndChild();
    right_w_ = std::clamp(ImGui::GetWindowWidth(), 120.0f, std::max(120.0f, ws.x / 2));
    ImGui::End();
    const float mid_w = std::max(1.0f, ws.x - left_w_ - right_w_);
    float bottom = 0;
    if (v.show_drc) {
        bottom = bottom_h_;
        ImGui::SetNextWindowPos({left_w_, ws.y - bottom});
        ImGui::SetNextWindowSize({mid_w, bottom});
        ImGui::Begin("##bottom", nullptr, kPanel);
        drc_panel(v);
        bottom_h_ = std::clamp(ImGui::GetWindowHeight(), 20.0f, std::max(20.0f, ws.y - 50));
        ImGui::End();
    }
    ImGui::SetNextWindowPos({left_w_, 0});
    ImGui::SetNextWindowSize({mid_w, std::max(1.0f, ws.y - bottom)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##canvas", nullptr, kPanel | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    canvas();
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace zor_gui::viewer
