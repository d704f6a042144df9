#pragma once
// The one visitor helper of the core: a set of lambdas, one per variant record, handed to
// std::visit. Mapping errors to codes and messages this way makes a variant added without its
// own case a compile error instead of a silent fall-through to another variant's text.

namespace zor_core {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace zor_core
