#include "sort/topo.hpp"

#include <functional>
#include <queue>
#include <utility>

#include "zor_core/profile.hpp"

namespace zor_viz::sort {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The constraints as successor lists.
struct Graph {
    std::vector<size_t> off;
    std::vector<uint32_t> succ;
};

Graph successors(size_t n, const Edges& edges) {
    Graph g;
    g.off.assign(n + 1, 0);
    for (const auto& e : edges) ++g.off[e[0] + 1];
    for (size_t i = 0; i < n; ++i) g.off[i + 1] += g.off[i];
    g.succ.resize(edges.size());
    std::vector<size_t> at(g.off.begin(), g.off.end() - 1);
    for (const auto& e : edges) g.succ[at[e[0]]++] = e[1];
    return g;
}

// Strongly connected components by Tarjan's walk, without recursion. Room for every face, kept
// between walks: a walk visits only the faces it is given and leaves `index` as it found it.
struct Components {
    const Graph& g;
    std::vector<size_t> index, low;
    std::vector<uint8_t> on_stack;
    std::vector<size_t> stack;
    std::vector<std::pair<size_t, size_t>> calls;  // face, next successor position

    explicit Components(const Graph& graph, size_t n)
        : g(graph), index(n, kNone), low(n, 0), on_stack(n, 0) {}

    // Numbers the components of the faces in `nodes` whose `inside` holds (edges to other faces
    // are ignored) into `comp`, from 0 on, sinks first: an edge between two components runs from
    // the higher number to the lower. Returns how many there are.
    template <class Inside>
    size_t walk(const std::vector<size_t>& nodes, Inside inside, std::vector<size_t>& comp) {
        size_t counter = 0, next = 0;
        for (size_t root : nodes) {
            if (index[root] != kNone) continue;
            calls.push_back({root, g.off[root]});
            index[root] = low[root] = counter++;
            stack.push_back(root);
            on_stack[root] = 1;
            while (!calls.empty()) {
                auto& [v, pos] = calls.back();
                if (pos < g.off[v + 1]) {
                    const size_t w = g.succ[pos++];
                    if (!inside(w)) continue;
                    if (index[w] == kNone) {
                        index[w] = low[w] = counter++;
                        stack.push_back(w);
                        on_stack[w] = 1;
                        calls.push_back({w, g.off[w]});
                    } else if (on_stack[w]) {
                        low[v] = std::min(low[v], index[w]);
                    }
                    continue;
                }
                const size_t done = v;
                calls.pop_back();
                if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
                if (low[done] != index[done]) continue;
                for (size_t w = kNone; w != done;) {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = 0;
                    comp[w] = next;
                }
                ++next;
            }
        }
        for (size_t v : nodes) index[v] = kNone;
        return next;
    }
};

}  // namespace

std::vector<size_t> paint_order(size_t n, const Edges& edges, std::vector<size_t>* cycle, size_t& breaks) {
    auto phase = zor_core::profile::scope("sort: kahn");
    const Graph g = successors(n, edges);
    std::vector<size_t> pending(n, 0);
    for (const auto& e : edges) ++pending[e[1]];

    // The groups of faces that wait on each other, found when a cycle first stops the order, among
    // the faces left: a group nothing outside it waits for any longer (`outside` counts its
    // constraints from faces of other groups not yet painted) is where a cycle may be broken.
    Components walker(g, n);
    std::vector<bool> emitted(n, false);
    std::vector<size_t> group, first, outside, left, members, lowest;
    using Keyed = std::pair<size_t, size_t>;  // a face no later than the group's earliest left; the group
    std::priority_queue<Keyed, std::vector<Keyed>, std::greater<>> free_groups;
    auto find_groups = [&] {
        std::vector<size_t> rest;
        for (size_t i = 0; i < n; ++i) {
            if (!emitted[i]) rest.push_back(i);
        }
        group.assign(n, kNone);
        const size_t groups = walker.walk(rest, [&](size_t w) { return !emitted[w]; }, group);
        first.assign(groups + 1, 0);
        outside.assign(groups, 0);
        left.assign(groups, 0);
        for (size_t i : rest) ++first[group[i] + 1];
        for (size_t c = 0; c < groups; ++c) {
            left[c] = first[c + 1];
            first[c + 1] += first[c];
        }
        members.resize(rest.size());
        std::vector<size_t> at(first.begin(), first.end() - 1);
        for (size_t i : rest) members[at[group[i]]++] = i;  // ascending within a group
        for (const auto& e : edges) {
            if (!emitted[e[0]] && group[e[0]] != group[e[1]]) ++outside[group[e[1]]];
        }
        lowest.assign(first.begin(), first.end() - 1);
        for (size_t c = 0; c < groups; ++c) {
            if (left[c] > 1 && outside[c] == 0) free_groups.push({members[first[c]], c});
        }
    };
    auto lowest_left = [&](size_t c) {
        while (emitted[members[lowest[c]]]) ++lowest[c];
        return members[lowest[c]];
    };
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> heap;
    for (size_t i = 0; i < n; ++i) {
        if (pending[i] == 0) heap.push(i);
    }

    // The earliest face of a free group that waits only on faces in a cycle with it: any face of
    // a group not yet broken; after a break, the earliest face of a part of what is left that no
    // other part waits for.
    std::vector<size_t> part(n, kNone);
    std::vector<size_t> rest;
    std::vector<uint8_t> waited_on;
    auto break_at = [&](size_t c) {
        const size_t earliest = lowest_left(c);
        if (left[c] == first[c + 1] - first[c]) return earliest;
        rest.clear();
        for (size_t k = lowest[c]; k < first[c + 1]; ++k) {
            if (!emitted[members[k]]) rest.push_back(members[k]);
        }
        auto in_rest = [&](size_t w) { return group[w] == c && !emitted[w]; };
        const size_t parts = walker.walk(rest, in_rest, part);
        waited_on.assign(parts, 0);
        for (size_t a : rest) {
            for (size_t k = g.off[a]; k < g.off[a + 1]; ++k) {
                const size_t b = g.succ[k];
                if (in_rest(b) && part[b] != part[a]) waited_on[part[b]] = 1;
            }
        }
        for (size_t a : rest) {
            if (!waited_on[part[a]]) return a;
        }
        return earliest;  // unreachable: some part of a finite graph has no part before it
    };

    std::vector<size_t> order;
    order.reserve(n);
    while (order.size() < n) {
        size_t next = kNone;
        while (!heap.empty()) {
            const size_t t = heap.top();
            heap.pop();
            if (!emitted[t]) {
                next = t;
                break;
            }
        }
        if (next == kNone) {
            // Every face left waits for another: some free group holds them up.
            if (group.empty()) find_groups();
            size_t c = kNone;
            while (c == kNone && !free_groups.empty()) {
                const auto [key, k] = free_groups.top();
                free_groups.pop();
                if (left[k] == 0) continue;
                if (const size_t e = lowest_left(k); e != key) {
                    free_groups.push({e, k});
                } else {
                    c = k;
                }
            }
            if (c == kNone) {
                // Unreachable while the counts agree; the smallest face left keeps the order whole.
                size_t i = 0;
                while (emitted[i]) ++i;
                next = i;
            } else {
                next = break_at(c);
                free_groups.push({lowest_left(c), c});
            }
            if (cycle) {
                // Walk back from it through faces not yet painted until one repeats.
                std::vector<std::vector<uint32_t>> before(n);
                for (const auto& e : edges) {
                    if (!emitted[e[0]] && !emitted[e[1]]) before[e[1]].push_back(e[0]);
                }
                std::vector<size_t> seen(n, kNone);
                std::vector<size_t> path;
                size_t x = next;
                while (seen[x] == kNone && !before[x].empty()) {
                    seen[x] = path.size();
                    path.push_back(x);
                    x = before[x].front();
                }
                if (seen[x] != kNone) {
                    cycle->assign(path.begin() + static_cast<std::ptrdiff_t>(seen[x]), path.end());
                    return {};
                }
            }
            ++breaks;
        }
        emitted[next] = true;
        const bool grouped = !group.empty();
        if (grouped) --left[group[next]];
        order.push_back(next);
        for (size_t k = g.off[next]; k < g.off[next + 1]; ++k) {
            const size_t s = g.succ[k];
            if (grouped && group[s] != kNone && group[s] != group[next] && --outside[group[s]] == 0 &&
                left[group[s]] > 1) {
                free_groups.push({members[first[group[s]]], group[s]});
            }
            if (pending[s] == 0) continue;
            if (--pending[s] == 0) heap.push(s);
        }
    }
    return order;
}

}  // namespace zor_viz::sort
