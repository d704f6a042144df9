#pragma once
// The error of design-rule checking and of the rule model: rules built for the wrong scope,
// rule-set edits naming a duplicate or unknown rule, shapes refused by the checked add, and
// broken invariants of the engine (the last never returned, only rendered by panic_with).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zor_core/drc/rules.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::drc::error {

using library::LayerId;
using rules::RuleKind;
using rules::RuleScope;

struct ScopeMismatch {
    RuleKind kind;
    RuleScope scope;
};
struct MissingField {
    std::string name;
    std::string_view field;
};
struct LayerNotFound {
    std::string cell;
    LayerId layer;
};
struct DuplicateRuleName {
    std::string name;
};
struct UnknownRule {
    std::string name;
};
struct InternalInvariant {
    std::string_view context;
};
struct ShapeRejected {
    std::string cell;
    LayerId layer;
};
// An edge-pair check whose threshold reaches across so much of a layer that more than `most`
// facing edge pairs, and `per_edge` more for each edge swept, would each have to become a finding
// before they are united.
struct TooManyPairs {
    std::string cell;
    LayerId layer;
    std::string rule;
    uint32_t threshold;
    size_t most;
    size_t per_edge = 0;
};

// A polygon-by-polygon check whose threshold makes the outlines of many-vertex regions turn back
// across themselves at thousands of corners, each reaching across the region: untangling them
// would take the union's scan line more than `most` steps (edges visited between successive
// vertex heights), minutes rather than seconds.
struct TooManyCrossings {
    std::string cell;
    LayerId layer;
    std::string rule;
    uint32_t threshold;
    uint64_t most;
};

// An edge-pair check whose threshold reaches so far that the ribbons it finds overlap one another
// by the hundred thousand: uniting them would take the union engine more than `most` tests of
// pairs of edges and of edges against crossings, and `per_edge` more for each edge the rule
// checks, minutes rather than seconds.
struct TooMuchOverlap {
    std::string cell;
    LayerId layer;
    std::string rule;
    uint32_t threshold;
    uint64_t most;
    uint64_t per_edge = 0;
};

// A distance check whose threshold reaches so far along many-vertex outlines that run beside one
// another that finding the closest points of each pair of shapes would take more than `most`
// steps (pairs of shapes, of runs of edges and of edges looked at), minutes rather than seconds.
struct TooManyDistances {
    std::string cell;
    LayerId layer;
    std::string rule;
    uint32_t threshold;
    uint64_t most;
};

// A spacing or enclosure rule whose threshold makes the outlines the interaction cache grows or
// shrinks by it (a finely drawn disc grown by its own radius) fold back across themselves so far
// that drawing them would take more than `most` steps, minutes rather than seconds.
struct TooLargeForCache {
    std::string cell;
    LayerId layer;
    std::string rule;
    uint32_t threshold;
    uint64_t most;
};

struct DrcError {
    using Variant = std::variant<ScopeMismatch, MissingField, LayerNotFound, DuplicateRuleName,
                                 UnknownRule, InternalInvariant, ShapeRejected, TooManyPairs,
                                 TooManyCrossings, TooMuchOverlap, TooManyDistances, TooLargeForCache>;
    Variant v;

    DrcError(ScopeMismatch e) : v(std::move(e)) {}
    DrcError(MissingField e) : v(std::move(e)) {}
    DrcError(LayerNotFound e) : v(std::move(e)) {}
    DrcError(DuplicateRuleName e) : v(std::move(e)) {}
    DrcError(UnknownRule e) : v(std::move(e)) {}
    DrcError(InternalInvariant e) : v(std::move(e)) {}
    DrcError(ShapeRejected e) : v(std::move(e)) {}
    DrcError(TooManyPairs e) : v(std::move(e)) {}
    DrcError(TooManyCrossings e) : v(std::move(e)) {}
    DrcError(TooMuchOverlap e) : v(std::move(e)) {}
    DrcError(TooManyDistances e) : v(std::move(e)) {}
    DrcError(TooLargeForCache e) : v(std::move(e)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

}  // namespace zor_core::drc::error
