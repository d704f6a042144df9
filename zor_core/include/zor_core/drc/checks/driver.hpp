#pragma once
// The design-rule run: grid and 45-degree angle rules made up for the cell's layers, then every
// enabled rule of the technology dispatched to its check in stored order. A rule it cannot run is
// listed as skipped with the reason; the bounded run refuses an edge-pair check too large to hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zor_core/drc/checks/result.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/drc/rules.hpp"
#include "zor_core/expected.hpp"

namespace zor_core::library {
struct Cell;
class Layer;
}  // namespace zor_core::library
namespace zor_core::project::technology {
class Technology;
}  // namespace zor_core::project::technology

namespace zor_core::drc::checks {

using library::Cell;
using project::technology::Technology;

inline constexpr const char* kSkipMinEnclosureScope = "MinEnclosure requires InterLayer scope";
inline constexpr const char* kSkipMinNotchScope = "MinNotch requires IntraLayer scope";
inline constexpr const char* kSkipMinArea = "MinArea check not yet implemented";

// The most scan-line steps the outlines of one rule's polygon-by-polygon check may take in a
// bounded run (the union takes some 10 to 100 million a second, fewer the more it holds at once).
inline constexpr uint64_t kMostCrossings = uint64_t(1) << 25;

// The most work the unions of one rule's edge-pair ribbons may do in a bounded run, counted as
// the union engine counts it (a pair of edges tested is one, an edge found through a crossing 16):
// some 10 ns each. A routed block's notch rule at 25 times its pitch takes some 130 million. The
// unions of an ordinary layer take some 10 to 120 for each of its edges however large it is (a
// million 45-degree shapes under a width rule of about their size, 680 million), so a rule may
// take kUnionTestsPerEdge more for each edge of the layers it checks; regions that overlap one
// another by the hundred thousand take far more.
inline constexpr uint64_t kMostUnionTests = uint64_t(1) << 30;
inline constexpr uint64_t kUnionTestsPerEdge = 512;

// kMostUnionTests and kUnionTestsPerEdge for each of `edges`, saturating.
uint64_t union_test_bound(uint64_t edges);

// The steps the distance measurements of one polygon-mode or inter-layer spacing rule may take in
// a bounded run beyond 64 for each edge of the outlines measured (a pair of shapes, of runs of
// edges or of edges looked at is one, a finding 64; some 10 to 30 million a second). A million
// random rectangles under an ordinary rule take some 20 steps an edge, two million-vertex rings
// side by side a few million in all.
inline constexpr uint64_t kMostDistanceSteps = uint64_t(1) << 26;

// The default run: width, spacing and notch rules on the edge-pair sweep.
DrcResult run_drc(const Cell& cell, const Technology& technology);
// `use_edge_pair` false runs the polygon checks (opening and probes, distances, closing).
DrcResult run_drc_with_opts(const Cell& cell, const Technology& technology, bool use_edge_pair);
// The run a script asks for: an edge-pair check whose threshold makes more than
// edge_pair::kMostRibbons facing edge pairs beyond edge_pair::kRibbonsPerEdge for each edge is
// refused (TooManyPairs) instead of exhausting memory, and a polygon check whose outlines would
// take the union more than kMostCrossings steps to untangle is refused (TooManyCrossings) instead
// of running for minutes, as is an edge-pair check whose ribbons would take the union more than
// union_test_bound tests (TooMuchOverlap), and a spacing rule whose distances would take more than
// kMostDistanceSteps steps beyond 64 for each edge (TooManyDistances).
expected<DrcResult, error::DrcError> try_run_drc(const Cell& cell, const Technology& technology,
                                                 bool use_edge_pair = true);
// The run with the edge-pair checks refused beyond `most` ribbons each, and
// edge_pair::kRibbonsPerEdge more for each edge swept (`most` SIZE_MAX: no bound at all).
expected<DrcResult, error::DrcError> run_drc_bounded(const Cell& cell, const Technology& technology,
                                                     bool use_edge_pair, size_t most);

// An intra-layer rule of severity Error on (number, datatype); when the rule model refuses it, a
// warning line on standard error and nothing.
std::optional<rules::DRCRule> synthesized_rule(std::string name, rules::RuleKind kind, uint16_t layer,
                                               uint16_t datatype);

}  // namespace zor_core::drc::checks
