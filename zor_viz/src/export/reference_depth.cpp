#include "export/reference_depth.hpp"

#include <algorithm>
#include <map>

namespace zor_viz::export_ {

namespace {

constexpr uint32_t kNone = ReferenceGraph::kNone;
constexpr uint32_t kChild = UINT32_MAX;  // the edge from an element to one it holds

struct Edges {
    std::vector<uint32_t> start;  // per node, into `to` and `kind`; one past the last node too
    std::vector<uint32_t> to;
    std::vector<uint32_t> kind;
};

// Children and references of every element, then the style sheet's node (when there is one):
// every element may take the sheet's references, so each leads to it and it to their targets.
Edges edges_of(const ReferenceGraph& g, uint32_t sheet_kind) {
    const uint32_t n = static_cast<uint32_t>(g.parent.size());
    const bool sheet = !g.sheet_targets.empty();
    const uint32_t nodes = n + (sheet ? 1u : 0u);
    Edges e;
    e.start.assign(nodes + 1, 0);
    for (uint32_t v = 0; v < n; ++v) {
        if (g.parent[v] != kNone) ++e.start[g.parent[v] + 1];
        if (sheet) ++e.start[v + 1];
    }
    for (const auto& r : g.references) ++e.start[r.from + 1];
    if (sheet) e.start[n + 1] += static_cast<uint32_t>(g.sheet_targets.size());
    for (uint32_t v = 0; v < nodes; ++v) e.start[v + 1] += e.start[v];
    e.to.resize(e.start[nodes]);
    e.kind.resize(e.start[nodes]);
    std::vector<uint32_t> fill(e.start.begin(), e.start.end() - 1);
    auto add = [&](uint32_t from, uint32_t to, uint32_t kind) {
        e.to[fill[from]] = to;
        e.kind[fill[from]++] = kind;
    };
    for (uint32_t v = 0; v < n; ++v) {
        if (g.parent[v] != kNone) add(g.parent[v], v, kChild);
        if (sheet) add(v, n, sheet_kind);
    }
    for (const auto& r : g.references) add(r.from, r.to, r.kind);
    for (uint32_t t : g.sheet_targets) add(n, t, sheet_kind);
    return e;
}

}  // namespace

ChainDepth deepest_chain(const ReferenceGraph& g) {
    const uint32_t n = static_cast<uint32_t>(g.parent.size());
    const uint32_t sheet_kind = static_cast<uint32_t>(g.kinds.size());
    const Edges e = edges_of(g, sheet_kind);
    const uint32_t nodes = static_cast<uint32_t>(e.start.size() - 1);

    // Strongly connected components (Tarjan, without recursion); they come out sinks first.
    std::vector<uint32_t> index(nodes, kNone), low(nodes, 0), comp(nodes, kNone);
    std::vector<uint32_t> stack, members, comp_start;
    std::vector<bool> on_stack(nodes, false);
    struct Frame {
        uint32_t v;
        uint32_t next;
    };
    std::vector<Frame> calls;
    uint32_t counter = 0;
    for (uint32_t root = 0; root < nodes; ++root) {
        if (index[root] != kNone) continue;
        calls.push_back({root, e.start[root]});
        index[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!calls.empty()) {
            Frame& f = calls.back();
            if (f.next < e.start[f.v + 1]) {
                const uint32_t w = e.to[f.next++];
                if (index[w] == kNone) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    calls.push_back({w, e.start[w]});
                } else if (on_stack[w]) {
                    low[f.v] = std::min(low[f.v], index[w]);
                }
                continue;
            }
            const uint32_t v = f.v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
            if (low[v] != index[v]) continue;
            const uint32_t c = static_cast<uint32_t>(comp_start.size());
            comp_start.push_back(static_cast<uint32_t>(members.size()));
            uint32_t w = kNone;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                comp[w] = c;
                members.push_back(w);
            } while (w != v);
        }
    }
    const uint32_t comps = static_cast<uint32_t>(comp_start.size());
    comp_start.push_back(static_cast<uint32_t>(members.size()));

    // Inside a component a chain enters each referred element at most once, and between two
    // references descends through elements the component holds: (targets + 1) * (height + 1).
    std::vector<uint32_t> height(n, 1);
    for (uint32_t v = n; v-- > 0;) {
        const uint32_t p = g.parent[v];
        if (p != kNone && comp[p] == comp[v]) height[p] = std::max(height[p], height[v] + 1);
    }
    std::vector<bool> target(nodes, false);
    for (uint32_t v = 0; v < nodes; ++v) {
        for (uint32_t k = e.start[v]; k < e.start[v + 1]; ++k) {
            if (e.kind[k] != kChild && comp[e.to[k]] == comp[v]) target[e.to[k]] = true;
        }
    }
    std::vector<uint64_t> best(comps, 0);
    std::vector<uint32_t> next(comps, kNone), via(comps, kChild);
    for (uint32_t c = 0; c < comps; ++c) {
        const uint32_t size = comp_start[c + 1] - comp_start[c];
        uint64_t weight = 0;
        if (size == 1) {
            weight = members[comp_start[c]] < n ? 1 : 0;  // the style sheet is no element
        } else {
            uint64_t targets = 0, tallest = 0;
            for (uint32_t i = comp_start[c]; i < comp_start[c + 1]; ++i) {
                const uint32_t v = members[i];
                targets += target[v];
                if (v < n) tallest = std::max<uint64_t>(tallest, height[v]);
            }
            weight = std::min<uint64_t>(size, (targets + 1) * (tallest + 1));
        }
        uint64_t below = 0;
        for (uint32_t i = comp_start[c]; i < comp_start[c + 1]; ++i) {
            const uint32_t v = members[i];
            for (uint32_t k = e.start[v]; k < e.start[v + 1]; ++k) {
                const uint32_t d = comp[e.to[k]];
                if (d != c && best[d] > below) {  // sinks first: `d` is done
                    below = best[d];
                    next[c] = d;
                    via[c] = e.kind[k];
                }
            }
        }
        best[c] = weight + below;
    }

    ChainDepth out;
    uint32_t top = kNone;
    for (uint32_t c = 0; c < comps; ++c) {
        if (top == kNone || best[c] > best[top]) top = c;
    }
    if (top == kNone) return out;
    out.depth = best[top];
    // Name the reference the chain passes most often (inside a cycle, every one it may pass).
    std::map<uint32_t, uint64_t> counts;
    for (uint32_t c = top; c != kNone; c = next[c]) {
        if (comp_start[c + 1] - comp_start[c] > 1) {
            for (uint32_t i = comp_start[c]; i < comp_start[c + 1]; ++i) {
                const uint32_t v = members[i];
                for (uint32_t k = e.start[v]; k < e.start[v + 1]; ++k) {
                    if (e.kind[k] != kChild && comp[e.to[k]] == c) ++counts[e.kind[k]];
                }
            }
        }
        if (next[c] != kNone && via[c] != kChild) ++counts[via[c]];
    }
    uint64_t most = 0;
    for (const auto& [kind, count] : counts) {
        if (count > most) {
            most = count;
            out.kind = kind == sheet_kind ? std::string("style sheet") : g.kinds[kind];
        }
    }
    return out;
}

}  // namespace zor_viz::export_
