#pragma once
// The design-rule model: what a rule tests (kind and threshold), where (scope) and how badly a
// violation counts (severity). Rules are plain values: the technology stores them and every
// violation carries a copy, so nothing here refers back to a technology.

#include <cstdint>
#include <string>
#include <string_view>

#include "zor_core/expected.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::drc::error {
struct DrcError;
}

namespace zor_core::drc::rules {

using library::LayerId;

enum class Severity : uint8_t { Warning = 0, Error = 1 };

// "warning" / "error".
std::string_view severity_text(Severity s);

// A kind with its threshold. Every kind but MinArea holds an unsigned 32-bit value (DBU, or
// degrees for Angle); MinArea holds DBU² in 64 bits. The constructors keep `value` in range.
struct RuleKind {
    enum class Tag : uint8_t {
        MinWidth = 0,
        MinSpacing = 1,
        MinEnclosure = 2,
        GridAlignment = 3,
        Angle = 4,
        MinNotch = 5,
        MinArea = 6,
    };
    Tag tag = Tag::MinWidth;
    uint64_t value = 0;

    static RuleKind min_width(uint32_t dbu) { return {Tag::MinWidth, dbu}; }
    static RuleKind min_spacing(uint32_t dbu) { return {Tag::MinSpacing, dbu}; }
    static RuleKind min_enclosure(uint32_t dbu) { return {Tag::MinEnclosure, dbu}; }
    static RuleKind grid_alignment(uint32_t grid_dbu) { return {Tag::GridAlignment, grid_dbu}; }
    static RuleKind angle(uint32_t multiple) { return {Tag::Angle, multiple}; }
    static RuleKind min_notch(uint32_t dbu) { return {Tag::MinNotch, dbu}; }
    static RuleKind min_area(uint64_t dbu2) { return {Tag::MinArea, dbu2}; }

    bool is_area() const { return tag == Tag::MinArea; }
    // The 32-bit threshold of every kind but MinArea (0 for MinArea).
    uint32_t threshold() const { return is_area() ? 0 : static_cast<uint32_t>(value); }
    uint64_t area() const { return is_area() ? value : 0; }

    // "MinWidth" ... "MinArea", as the variants are called.
    std::string_view name() const;
    // "minimum width (100 DBU)", "angle (45° multiples)", "minimum area (2500 DBU²)".
    std::string display() const;
    // "MinWidth(100)", "GridAlignment { grid_dbu: 5 }", "Angle { multiple: 45 }".
    std::string debug() const;

    friend bool operator==(const RuleKind&, const RuleKind&) = default;
};

// IntraLayer on `layer`, or InterLayer on `layer` and `other` (for MinEnclosure `layer` is the
// outer layer). `other` is meaningless for IntraLayer and kept equal to `layer`.
struct RuleScope {
    enum class Tag : uint8_t { IntraLayer = 0, InterLayer = 1 };
    Tag tag = Tag::IntraLayer;
    LayerId layer;
    LayerId other;

    static RuleScope intra(LayerId l) { return {Tag::IntraLayer, l, l}; }
    static RuleScope inter(LayerId l, LayerId o) { return {Tag::InterLayer, l, o}; }

    bool is_inter() const { return tag == Tag::InterLayer; }
    // True when the scope names `l`: intra on it, or inter with it on either side.
    bool mentions(LayerId l) const { return layer == l || (is_inter() && other == l); }

    // "IntraLayer(LayerId { layer: 1, datatype: 0 })",
    // "InterLayer { layer: LayerId { ... }, other: LayerId { ... } }".
    std::string debug() const;

    friend bool operator==(const RuleScope& a, const RuleScope& b) {
        return a.tag == b.tag && a.layer == b.layer && (!a.is_inter() || a.other == b.other);
    }
};

struct DRCRule {
    std::string name;
    RuleKind kind;
    RuleScope scope;
    Severity severity = Severity::Error;

    // The one way rules are made: a MinEnclosure needs two layers, so an intra-layer one is
    // refused with ScopeMismatch; every other combination builds.
    static expected<DRCRule, error::DrcError> create(std::string name, RuleKind kind,
                                                     RuleScope scope, Severity severity);

    friend bool operator==(const DRCRule&, const DRCRule&) = default;
};

}  // namespace zor_core::drc::rules
