#pragma once
// The operand rules shared by the integer and float booleans: which empty operand short-cuts to
// an empty result or to a plain self-union, and in which order the operands are validated. Both
// engines must agree on these, so they live in one place.

#include <optional>
#include <utility>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/boolean.hpp"

namespace zor_core::geo::boolean {

// `validate(list)` answers an optional error; `run(subject, clip, rule)` runs the engine, with an
// empty clip list for a self-union. Union passes its single operand as `subject`.
template <class Result, class P, class Validate, class Run>
Result apply_operand_rules(BooleanRule rule, const std::vector<P>& subject, const std::vector<P>& clip,
                           Validate&& validate, Run&& run) {
    using Value = typename Result::value_type;
    static const std::vector<P> none;
    if (rule == BooleanRule::Intersect && (subject.empty() || clip.empty())) return Value{};
    if (subject.empty()) {
        if (rule != BooleanRule::Xor || clip.empty()) return Value{};
        if (auto e = validate(clip)) return unexpected(std::move(*e));
        return run(clip, none, BooleanRule::SelfUnion);
    }
    if (auto e = validate(subject)) return unexpected(std::move(*e));
    if (clip.empty()) return run(subject, none, BooleanRule::SelfUnion);
    if (auto e = validate(clip)) return unexpected(std::move(*e));
    return run(subject, clip, rule);
}

}  // namespace zor_core::geo::boolean
