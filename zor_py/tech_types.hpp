#pragma once
// The binding types of the technology classes: Technology, its layer style and layer description
// snapshots, design rules and rule lists. Each holds its core value by value; other binding files
// take them as arguments (a Cell bound to a Technology, a Design's technology).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "borrow.hpp"
#include "zor_core/drc/rules.hpp"
#include "zor_core/tech/style.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_py {

struct PyTechnology : Borrowable {
    static constexpr const char* py_name = "Technology";
    zor_core::project::technology::Technology tech;
    PyTechnology() = default;
    explicit PyTechnology(zor_core::project::technology::Technology t) : tech(std::move(t)) {}
};

struct PyFillStyle : Borrowable {
    static constexpr const char* py_name = "FillStyle";
    zor_core::project::style::FillStyle value = zor_core::project::style::FillStyle::Solid;
    PyFillStyle() = default;
    explicit PyFillStyle(zor_core::project::style::FillStyle v) : value(v) {}
};

struct PyLayerStyle : Borrowable {
    static constexpr const char* py_name = "LayerStyle";
    zor_core::project::style::LayerStyle style;
};

struct PyLayerDef : Borrowable {
    static constexpr const char* py_name = "LayerDef";
    std::string name;
    std::string abbrev;
    std::string fill;
    uint16_t layer = 0;
    uint16_t datatype = 0;
    bool visible = true;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

struct PyViaLayer : Borrowable {
    static constexpr const char* py_name = "ViaLayer";
    uint16_t bottom = 0;
    uint16_t cut = 0;
    uint16_t top = 0;
};

struct PyElectricalParameter : Borrowable {
    static constexpr const char* py_name = "ElectricalParameter";
    std::string kind;
    uint16_t layer = 0;
    double value = 0.0;
};

struct PyDrcRule : Borrowable {
    static constexpr const char* py_name = "DrcRule";
    zor_core::drc::rules::DRCRule rule;
    PyDrcRule() = default;
    explicit PyDrcRule(zor_core::drc::rules::DRCRule r) : rule(std::move(r)) {}
};

struct PyRuleList : Borrowable {
    static constexpr const char* py_name = "RuleList";
    std::vector<zor_core::drc::rules::DRCRule> rules;
    std::unordered_map<uint16_t, std::string> layer_names;  // only for printing
};

// The iterator of a RuleList: not registered in the module, its type is built on first use.
struct PyRuleListIter : Borrowable {
    static constexpr const char* py_name = "PyRuleListIter";
    std::vector<zor_core::drc::rules::DRCRule> rules;
    size_t pos = 0;
};

}  // namespace zor_py
