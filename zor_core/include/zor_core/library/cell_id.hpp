#pragma once
// The cell key: Detached (not registered in a library) or Id with a number a library handed out.
// Kept apart from the cell record so that placements and geometry can name it cheaply.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zor_core::library {

struct CellId {
    enum class Kind : uint8_t { Detached = 0, Id = 1 };
    Kind kind = Kind::Detached;
    uint32_t id = 0;

    static constexpr CellId detached() { return {}; }
    static constexpr CellId of(uint32_t n) { return {Kind::Id, n}; }
    bool is_detached() const { return kind == Kind::Detached; }

    friend bool operator==(const CellId&, const CellId&) = default;

    // Detached, or Id(7)
    std::string debug() const {
        return is_detached() ? std::string("Detached") : "Id(" + std::to_string(id) + ")";
    }
};

}  // namespace zor_core::library

template <>
struct std::hash<zor_core::library::CellId> {
    size_t operator()(const zor_core::library::CellId& c) const noexcept {
        return std::hash<uint64_t>{}((uint64_t(c.kind) << 32) | c.id);
    }
};

namespace zor_core::library {

// A pair of cells as a key: a placement edge (parent, child), or a cell and the one that answers
// for it in another library.
struct CellIdPairHash {
    size_t operator()(const std::pair<CellId, CellId>& p) const noexcept {
        return std::hash<CellId>{}(p.first) * 1000003u ^ std::hash<CellId>{}(p.second);
    }
};

}  // namespace zor_core::library
