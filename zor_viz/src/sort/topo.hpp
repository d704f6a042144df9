#pragma once
// The painting order of faces under "painted before" constraints: Kahn's order, taking the face
// earliest in depth order among those whose constraints are met. When every face left waits for
// another, a cycle of constraints is broken inside a group of faces that wait only on each other,
// never at a face that merely waits for such a group (a cap above a few faces that close a cycle
// among themselves stays above them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor_viz::sort {

// {a, b}: face a is painted before face b.
using Edges = std::vector<std::array<uint32_t, 2>>;

// The faces 0 … n - 1 in painting order; `breaks` counts the cycles broken. When a cycle must be
// broken and `cycle` is given, it receives one cycle of the group it would have been broken in
// instead (each face preceded by the next) and no order comes back.
std::vector<size_t> paint_order(size_t n, const Edges& edges, std::vector<size_t>* cycle, size_t& breaks);

}  // namespace zor_viz::sort
