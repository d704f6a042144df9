#pragma once
// The errors of the layout database: look-ups and references that miss, edits that would make
// the instance hierarchy cyclic or run the cell-id space dry, and the 45-degree transform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zor_core/geo/error.hpp"
#include "zor_core/library/cell_id.hpp"
#include "zor_core/library/layer.hpp"

namespace zor_core::library::errors {

struct Rot45Error {
    struct CellNotFound {
        CellId cell;
    };
    struct NonRectCut {
        LayerId layer;
    };
    struct OffGridCutCenter {
        LayerId layer;
    };
    struct CoordinateOverflow {
        int64_t x = 0;
        int64_t y = 0;
    };
    struct Path {
        geo::PathError error;
    };
    std::variant<CellNotFound, NonRectCut, OffGridCutCenter, CoordinateOverflow, Path> v;

    Rot45Error(CellNotFound e) : v(e) {}
    Rot45Error(NonRectCut e) : v(e) {}
    Rot45Error(OffGridCutCenter e) : v(e) {}
    Rot45Error(CoordinateOverflow e) : v(e) {}
    Rot45Error(Path e) : v(std::move(e)) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

struct LibraryError {
    struct CellNotFound {
        CellId cell;
    };
    struct DanglingReference {
        CellId cell;
    };
    struct Rot45 {
        Rot45Error error;
    };
    // The child is the parent itself or one of its ancestors.
    struct CyclicInstance {
        CellId parent;
        CellId child;
    };
    // Every 32-bit cell id has been handed out.
    struct IdSpaceExhausted {};
    // A library read from a file of one database unit meets a technology of another: written at
    // the technology's unit, every coordinate would change size.
    struct UnitMismatch {
        double file_meter_unit = 0.0;  // the file's database unit, in metres
        uint32_t dbu_per_um = 0;       // the technology's
    };
    // A cell counting in the unit of the GDSII file it was read from, moved into a library of
    // another unit: stored there, every coordinate would stand for another size.
    struct CellUnitMismatch {
        std::string cell;
        double cell_meter_unit = 0.0;
        std::string library;
        double library_meter_unit = 0.0;  // the library's file unit; 0 when it is its technology's
        std::optional<uint32_t> technology_dbu_per_um;  // set when the library's unit is its technology's
    };
    // A cell counting in the unit of the GDSII file it was read from, given with a technology of
    // another unit: its thresholds, steps and keep-outs would be measured in units of another size.
    struct CellTechnologyMismatch {
        std::string cell;
        double cell_meter_unit = 0.0;
        uint32_t dbu_per_um = 0;  // the technology's
    };
    std::variant<CellNotFound, DanglingReference, Rot45, CyclicInstance, IdSpaceExhausted, UnitMismatch,
                 CellUnitMismatch, CellTechnologyMismatch>
        v;

    LibraryError(CellNotFound e) : v(e) {}
    LibraryError(DanglingReference e) : v(e) {}
    LibraryError(Rot45 e) : v(std::move(e)) {}
    LibraryError(CyclicInstance e) : v(e) {}
    LibraryError(IdSpaceExhausted e) : v(e) {}
    LibraryError(UnitMismatch e) : v(e) {}
    LibraryError(CellUnitMismatch e) : v(std::move(e)) {}
    LibraryError(CellTechnologyMismatch e) : v(std::move(e)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

}  // namespace zor_core::library::errors
