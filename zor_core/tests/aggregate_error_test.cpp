/*
 * Checks that each subsystem error (geometry, DRC, library, IO, legalize), once converted into the
 * aggregate `Error` or into its own subsystem wrapper, gives back that error's message, code, help
 * and debug text unchanged. Each test builds one concrete variant, wraps it and compares the
 * strings exactly, or by substring where only part of a help text is pinned. The library test runs
 * a table of every variant through one loop. A second table then pins the full help text of each
 * variant that carries one.
 */
#include <gtest/gtest.h>

#include "zor_core/errors/aggregate.hpp"

using zor_core::errors::Error;
namespace lib = zor_core::library;
namespace le = zor_core::legalize::error;

// Each block wraps a variant from a different subsystem, so a broken forwarding path shows up as a
// mismatch in that subsystem's block.
TEST(AggregateError, ForwardsMessageCodeAndHelp) {
    // A field-less `PathError` carries a fixed text, and its code keeps the `geo::path::` prefix
    // after wrapping.
    Error geo = zor_core::geo::GeoError(zor_core::geo::PathError{});
    EXPECT_EQ(geo.message(), "round path end style (GDSII pathtype 1) is not supported yet");
    EXPECT_EQ(geo.code(), "geo::path::round_endstyle_unsupported");

    // `UnknownRule` has no help, so the wrapper must report an empty optional rather than make one
    // up.
    Error unknown = zor_core::drc::error::DrcError(zor_core::drc::error::UnknownRule{"x"});
    EXPECT_EQ(unknown.code(), "drc::unknown_rule");
    EXPECT_FALSE(unknown.help().has_value());

    // `CellId::of(3)` prints as `Id(3)` inside the message.
    Error missing = lib::errors::LibraryError(lib::errors::LibraryError::CellNotFound{lib::CellId::of(3)});
    EXPECT_EQ(missing.message(), "cell not found: Id(3)");
    EXPECT_EQ(missing.code(), "library::cell_not_found");
    EXPECT_TRUE(missing.help().has_value());

    // The IO error is compared with a fresh, unwrapped copy rather than fixed text, so only the
    // forwarding is pinned, not the IO wording.
    Error io = zor_core::io::errors::IoError::conversion_failed("boom");
    EXPECT_EQ(io.code(), zor_core::io::errors::IoError::conversion_failed("boom").code());
    EXPECT_EQ(io.message(), zor_core::io::errors::IoError::conversion_failed("boom").message());
}

TEST(AggregateError, LegalizeErrorsTexts) {
    // Fields in order are param, value, grid_size, snapped and three examples, as the debug string
    // below names them. Value 3 is not 1·2^n, 4 is the nearest power, and 2, 4, 8 fill the help
    // list.
    le::LegalizeConfigError pow2 = le::NotPow2Grid{"step_size", 3, 1, 4, 2, 4, 8};
    // Two conversions, config error to `LegalizeError` to `Error`, which the debug text shows as
    // nested `Legalize(Config(...))`.
    Error e = le::LegalizeError(pow2);
    EXPECT_EQ(e.message(),
              "step_size must be grid_size * 2^n (grid_size=1), got 3 — nearest valid value is 4");
    EXPECT_EQ(e.code(), "legalize::not_pow2_grid");
    EXPECT_EQ(e.help(), "Valid sizes for grid_size=1: 1, 2, 4, 8, …");
    // Debug output names every field, with string fields quoted and escaped.
    EXPECT_EQ(e.debug(),
              "Legalize(Config(NotPow2Grid { param: \"step_size\", value: 3, grid_size: 1, "
              "snapped: 4, ex1: 2, ex2: 4, ex3: 8 }))");

    // The code carries no `config` level even though the debug form nests under `Config`.
    Error zero = le::LegalizeError(le::LegalizeConfigError(le::MinWidthZero{}));
    EXPECT_EQ(zero.message(), "min_width must be greater than zero");
    EXPECT_EQ(zero.code(), "legalize::min_width_zero");

    // The edge runs from (0,0) to (3,1): dx 3 and dy 1 are both non-zero and unequal, so it is
    // neither axis-parallel nor diagonal. Its code sits one level deeper, under `octi_union`.
    le::LegalizeError edge = le::NonOctilinearEdge{0, 0, 3, 1};
    EXPECT_EQ(edge.message(), "non-octilinear edge in legalize block: (0, 0) -> (3, 1)");
    EXPECT_EQ(edge.code(), "legalize::octi_union::non_octilinear_edge");
    // Only a fragment of the help is checked, so the rest of its wording can change freely.
    EXPECT_NE(edge.help()->find("45° diagonal"), std::string::npos);

    // The refusals of work past a budget: estimates past 32 bits print whole.
    Error cells = le::LegalizeError(le::TooManyCells{17179869196, 4194304, "step_size", 1});
    // The message puts the limit first, then param=value, then the estimate.
    EXPECT_EQ(cells.message(),
              "legalization needs more than 4194304 quadtree cells at step_size=1 (about 17179869196 for this shape)");
    EXPECT_EQ(cells.code(), "legalize::too_many_cells");
    EXPECT_NE(cells.help()->find("Pass a larger step_size (grid_size * 2^n)"), std::string::npos);
    EXPECT_EQ(cells.debug(),
              "Legalize(TooManyCells { estimate: 17179869196, limit: 4194304, param: \"step_size\", value: 1 })");
    // This variant holds no estimate: its fields are the limit, the param name and its value.
    Error pairs = le::LegalizeError(le::TooManyEdgePairs{16777216, "min_notch", 1000000});
    EXPECT_EQ(pairs.message(), "legalization needs more than 16777216 edge pairs in one notch check at min_notch=1000000");
    EXPECT_EQ(pairs.code(), "legalize::too_many_edge_pairs");
    EXPECT_NE(pairs.help()->find("Pass a min_notch closer to the feature sizes"), std::string::npos);
    // Fields are total spent, limit, stage, param and value, and the stage name is written into
    // the message. The total of 5000000000 is also past 32 bits.
    Error work = le::LegalizeError(le::TooMuchWork{5000000000, 201326592, "width repair", "min_width", 184});
    EXPECT_EQ(work.message(),
              "legalization needs more than 201326592 units of work for one region in all its width and notch checks "
              "and repairs together (5000000000 spent when a width repair at min_width=184 went past it)");
    EXPECT_EQ(work.code(), "legalize::too_much_work");
    EXPECT_NE(work.help()->find("Pass a min_width closer to the feature sizes, a larger step_size or a larger "
                                "min_explode_size"),
              std::string::npos);
    EXPECT_EQ(work.debug(),
              "Legalize(TooMuchWork { total: 5000000000, limit: 201326592, stage: \"width repair\", param: "
              "\"min_width\", value: 184 })");
}

// Covers every `LibraryError` variant, including each `Rot45Error` nested inside it.
TEST(LibraryErrors, TextsOfEveryVariant) {
    using LE = lib::errors::LibraryError;
    using RE = lib::errors::Rot45Error;
    // One row per variant, and the loop below checks every row the same way.
    struct Case {
        // The unit rows derive their figures from metres per unit: 1e-10 m gives 1e-6/1e-10 =
        // 10000 per µm, and 3e-10 gives 3333.333333, which is not whole. A library unit of 0.0
        // falls back to the technology's dbu_per_um.
        LE error;
        // Worked ratios: 10000/1000 = 10; 3333.33/4000 = 0.833333; cell 4000 against library 1000
        // = 4; for the technology case, 1000/4000 = 0.25. A dbu_per_um of 0 gives no ratio, only
        // "another size". The control byte in the cell name is printed escaped.
        const char* message;
        // All four unit variants share `library::unit_mismatch`. The nested `Path` error keeps its
        // geometry code with no library prefix.
        const char* code;
        // nullptr skips the debug comparison for that row.
        const char* debug;
    } cases[] = {
        {LE::CellNotFound{lib::CellId::detached()}, "cell not found: Detached",
         "library::cell_not_found", "CellNotFound(Detached)"},
        {LE::DanglingReference{lib::CellId::of(3)},
         "instance contains a dangling reference to Id(3)", "library::dangling_reference",
         "DanglingReference(Id(3))"},
        {LE::Rot45{RE::CoordinateOverflow{2147483646, 2147483648}},
         "transformed coordinate (2147483646, 2147483648) overflows i32",
         "library::rot45::coordinate_overflow",
         "Rot45(CoordinateOverflow { x: 2147483646, y: 2147483648 })"},
        {LE::Rot45{RE::NonRectCut{{5, 0}}},
         "cut-layer shape on layer LayerId { layer: 5, datatype: 0 } is not a rectangle",
         "library::rot45::non_rect_cut", "Rot45(NonRectCut { layer: LayerId { layer: 5, datatype: 0 } })"},
        {LE::Rot45{RE::OffGridCutCenter{{5, 1}}},
         "cut on layer LayerId { layer: 5, datatype: 1 } has a non-integral center",
         "library::rot45::off_grid_cut_center",
         "Rot45(OffGridCutCenter { layer: LayerId { layer: 5, datatype: 1 } })"},
        {LE::Rot45{RE::CellNotFound{lib::CellId::of(3)}}, "cell not found: Id(3)",
         "library::rot45::cell_not_found", "Rot45(CellNotFound(Id(3)))"},
        {LE::Rot45{RE::Path{zor_core::geo::PathError{}}},
         "round path end style (GDSII pathtype 1) is not supported yet",
         "geo::path::round_endstyle_unsupported", nullptr},
        {LE::CyclicInstance{lib::CellId::of(1), lib::CellId::of(0)},
         "placing Id(0) into Id(1) would make the cell hierarchy cyclic",
         "library::cyclic_instance", "CyclicInstance { parent: Id(1), child: Id(0) }"},
        {LE::UnitMismatch{1e-10, 1000},
         "the library counts in 10000 database units per µm (1e-10 m each, the unit of the GDS file its cells "
         "were read from), but the technology has dbu_per_um 1000: at that unit every coordinate would come out "
         "10 times its size; load the technology at the file's unit: load_tech_file(path, dbu_per_um=10000)",
         "library::unit_mismatch", "UnitMismatch { file_meter_unit: 1e-10, dbu_per_um: 1000 }"},
        // A unit that no whole dbu_per_um gives.
        {LE::UnitMismatch{3e-10, 4000},
         "the library counts in 3333.333333 database units per µm (3e-10 m each, the unit of the GDS file its "
         "cells were read from), but the technology has dbu_per_um 4000: at that unit every coordinate would "
         "come out 0.833333 times its size; no whole dbu_per_um keeps the file's unit",
         "library::unit_mismatch", nullptr},
        // A cell moved into a library of another unit: its technology's, or its file's.
        {LE::CellUnitMismatch{"TOP", 2.5e-10, "D", 0.0, 1000},
         "cell 'TOP' counts in 4000 database units per µm (2.5e-10 m each, the unit of the GDS file it was read "
         "from), but library 'D' counts in 1000 database units per µm (its technology's dbu_per_um): stored "
         "there, every coordinate would come out 4 times its size; a technology loaded with "
         "load_tech_file(path, dbu_per_um=4000) counts in the cell's unit",
         "library::unit_mismatch",
         "CellUnitMismatch { cell: \"TOP\", cell_meter_unit: 2.5e-10, library: \"D\", library_meter_unit: 0.0, "
         "technology_dbu_per_um: Some(1000) }"},
        {LE::CellUnitMismatch{"T\x1b", 3e-10, "LIB", 1e-9, std::nullopt},
         "cell 'T\\u{1b}' counts in 3333.333333 database units per µm (3e-10 m each, the unit of the GDS file it "
         "was read from), but library 'LIB' counts in 1000 database units per µm (1e-9 m each, the unit of the "
         "GDS file its cells were read from): stored there, every coordinate would come out 3.33333 times its "
         "size; no whole dbu_per_um counts in the cell's unit",
         "library::unit_mismatch", nullptr},
        // A cell read from a file given a technology of another unit.
        {LE::CellTechnologyMismatch{"TOP", 2.5e-10, 1000},
         "cell 'TOP' counts in 4000 database units per µm (2.5e-10 m each, the unit of the GDS file it was read "
         "from), but the technology has dbu_per_um 1000: measured in the cell's units, every threshold, step and "
         "keep-out would stand for 0.25 times its size; load the technology at the cell's unit: "
         "load_tech_file(path, dbu_per_um=4000)",
         "library::unit_mismatch",
         "CellTechnologyMismatch { cell: \"TOP\", cell_meter_unit: 2.5e-10, dbu_per_um: 1000 }"},
        {LE::CellTechnologyMismatch{"T", 3e-10, 0},
         "cell 'T' counts in 3333.333333 database units per µm (3e-10 m each, the unit of the GDS file it was "
         "read from), but the technology has dbu_per_um 0: measured in the cell's units, every threshold, step "
         "and keep-out would stand for another size; no whole dbu_per_um counts in the cell's unit",
         "library::unit_mismatch", nullptr},
    };
    // Every field of every row is checked, so a new variant added to the table needs all four
    // texts.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.code(), c.code);
        // Rows without debug text test only message, code and help.
        if (c.debug) {
            EXPECT_EQ(c.error.debug(), c.debug);
        }
        // Every library variant must carry help. Streaming the code names the failing row.
        EXPECT_TRUE(c.error.help().has_value()) << c.code;
    }
    // The full help texts are pinned here. The nested Rot45 `CellNotFound` must read word for word
    // like the top-level one.
    const std::pair<LE, const char*> helps[] = {
        {LE::CellNotFound{lib::CellId::of(1)},
         "The CellId does not refer to a cell in this library. Use the id returned by "
         "`Library::add_cell` / `Library::get_id_by_name`, and make sure the cell was not created "
         "in a different `Library`."},
        {LE::DanglingReference{lib::CellId::of(1)},
         "The instance's master CellId is not present in this library. Add the master cell before "
         "instancing it — a child must be fully built before it is placed into a parent."},
        {LE::Rot45{RE::CellNotFound{lib::CellId::of(1)}},
         "The CellId does not refer to a cell in this library. Use the id returned by "
         "`Library::add_cell` / `Library::get_id_by_name`, and make sure the cell was not created "
         "in a different `Library`."},
        {LE::Rot45{RE::NonRectCut{{5, 0}}},
         "Cuts do not rotate in the fab: rot45 re-stamps them axis-aligned at the transformed "
         "center, which is only defined for Rectangle shapes. Replace the offending shape with one "
         "or more rectangles."},
        {LE::Rot45{RE::OffGridCutCenter{{5, 0}}},
         "Re-stamping a cut at the transformed center (cx−cy, cx+cy) requires an exact integer "
         "center: both x0+x1 and y0+y1 must be even. Use even cut widths/heights so the center is "
         "integral."},
        {LE::Rot45{RE::CoordinateOverflow{0, 0}},
         "(x, y) → (x−y, x+y) scales the design by √2; keep input extents within roughly "
         "i32::MAX / 2 so the result stays representable."},
    };
    // Compares the optional help with a string, so an absent help also fails.
    for (const auto& [error, help] : helps) EXPECT_EQ(error.help(), std::string(help)) << error.code();
}
