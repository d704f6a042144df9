// The built-in demonstration technology: a technology file of our own, parsed afresh every time
// it is asked for, so that it always goes through exactly the reader users' files go through.

#include "zor_core/io/demo_tech.hpp"

#include "zor_core/errors/convention.hpp"
#include "zor_core/io/tech_file_reader.hpp"

namespace zor_core::io::demo_tech {

namespace {

// Technology text in the reader's own parenthesized syntax, with semicolons starting comments. It
// holds a manufacturing grid, a purpose table, ten layers with their purpose priorities, layer
// functions and metal mask numbers, three via stacks, stream numbers, and single- and two-layer
// width, spacing, notch, area and enclosure values. It also holds sheet and contact resistances.
// The TF delimiter lets the text hold quotes and parentheses freely, and the literal begins with a
// newline right after the opening delimiter.
constexpr std::string_view kText = R"TF(
;; Fake technology file which is ment to showcase the techfile funcitonality
;; A generic CMOS-style stack with invented, round-number rules.
;; This is NOT a real foundry PDK
;; DONT USE THIS FOR ANYTHING SERIOUS

controls(
  techParams(
    ;( parameter   value )
    ( mfgGrid      0.005 )
  ) ;techParams
) ;controls

layerDefinitions(
  techPurposes(
    ;( name      number  abbrev )
    ( drawing    252     drw )
  ) ;techPurposes

  techLayers(
    ;( name      number  abbrev )
    ( NWELL      1       NW )
    ( DIFF       2       OD )
    ( POLY       3       PO )
    ( PIMP       4       PP )
    ( NIMP       5       NP )
    ( CONT       6       CO )
    ( METAL1     7       M1 )
    ( VIA1       8       V1 )
    ( METAL2     9       M2 )
    ( RPO        10      RPO )
  ) ;techLayers

  techLayerPurposePriorities(
    ;( layer     purpose )
    ( NWELL      drawing )
    ( DIFF       drawing )
    ( POLY       drawing )
    ( PIMP       drawing )
    ( NIMP       drawing )
    ( CONT       drawing )
    ( METAL1     drawing )
    ( VIA1       drawing )
    ( METAL2     drawing )
    ( RPO        drawing )
  ) ;techLayerPurposePriorities
) ;layerDefinitions

layerRules(
  layerFunctions(
    ;( layer     function     mask )
    ( NWELL      "nwell" )
    ( DIFF       "diff" )
    ( POLY       "poly" )
    ( PIMP       "pimplant" )
    ( NIMP       "nimplant" )
    ( CONT       "cut" )
    ( METAL1     "metal"      1 )
    ( VIA1       "cut" )
    ( METAL2     "metal"      2 )
    ( RPO        "other" )
  ) ;layerFunctions

  viaLayers(
    ;( bottom    cut    top )
    ( DIFF       CONT   METAL1 )
    ( POLY       CONT   METAL1 )
    ( METAL1     VIA1   METAL2 )
  ) ;viaLayers

  streamLayers(
    ;( ( layer     purpose )     stream  datatype  translate )
    ( ( "NWELL"    "drawing" )   1       0         t )
    ( ( "DIFF"     "drawing" )   2       0         t )
    ( ( "POLY"     "drawing" )   3       0         t )
    ( ( "PIMP"     "drawing" )   4       0         t )
    ( ( "NIMP"     "drawing" )   5       0         t )
    ( ( "CONT"     "drawing" )   6       0         t )
    ( ( "METAL1"   "drawing" )   7       0         t )
    ( ( "VIA1"     "drawing" )   8       0         t )
    ( ( "METAL2"   "drawing" )   9       0         t )
    ( ( "RPO"      "drawing" )   10      0         t )
  ) ;streamLayers
) ;layerRules

physicalRules(
  mfgGridResolution(
    ( 0.005 )
  ) ;mfgGridResolution

  spacingRules(
    ;( rule        layer      value )  ; name
    ( minWidth     "NWELL"    0.80 )   ; NW.W.1
    ( minSpacing   "NWELL"    0.80 )   ; NW.S.1
    ( minWidth     "DIFF"     0.30 )   ; OD.W.1
    ( minSpacing   "DIFF"     0.30 )   ; OD.S.1
    ( minNotch     "DIFF"     0.30 )   ; OD.N.1
    ( minWidth     "POLY"     0.20 )   ; PO.W.1
    ( minSpacing   "POLY"     0.25 )   ; PO.S.1
    ( minSpacing   "POLY"     "DIFF"   0.10 )   ; PO.C.1
    ( minWidth     "PIMP"     0.40 )   ; PP.W.1
    ( minSpacing   "PIMP"     0.40 )   ; PP.S.1
    ( minWidth     "NIMP"     0.40 )   ; NP.W.1
    ( minSpacing   "NIMP"     0.40 )   ; NP.S.1
    ( minWidth     "CONT"     0.20 )   ; CO.W.1
    ( minSpacing   "CONT"     0.25 )   ; CO.S.1
    ( minWidth     "METAL1"   0.25 )   ; M1.W.1
    ( minSpacing   "METAL1"   0.25 )   ; M1.S.1
    ( minNotch     "METAL1"   0.25 )   ; M1.N.1
    ( minArea      "METAL1"   0.10 )   ; M1.A.1
    ( minWidth     "VIA1"     0.25 )   ; V1.W.1
    ( minSpacing   "VIA1"     0.30 )   ; V1.S.1
    ( minWidth     "METAL2"   0.30 )   ; M2.W.1
    ( minSpacing   "METAL2"   0.30 )   ; M2.S.1
    ( minWidth     "RPO"      0.40 )   ; RPO.W.1
    ( minSpacing   "RPO"      0.40 )   ; RPO.S.1
  ) ;spacingRules

  orderedSpacingRules(
    ;( rule          outer      inner    value )  ; name
    ( minEnclosure   "PIMP"     "DIFF"   0.20 )   ; PP.E.1
    ( minEnclosure   "NIMP"     "DIFF"   0.20 )   ; NP.E.1
    ( minEnclosure   "NWELL"    "DIFF"   0.30 )   ; NW.E.1
    ( minEnclosure   "DIFF"     "CONT"   0.05 )   ; OD.E.1
    ( minEnclosure   "POLY"     "CONT"   0.05 )   ; PO.E.1
    ( minEnclosure   "METAL1"   "CONT"   0.05 )   ; M1.E.1
    ( minEnclosure   "METAL1"   "VIA1"   0.05 )   ; M1.E.2
    ( minEnclosure   "METAL2"   "VIA1"   0.05 )   ; M2.E.1
  ) ;orderedSpacingRules
) ;physicalRules

electricalRules(
  characterizationRules(
    ;( kind        layer      value )
    ( sheetRes     "POLY"     8.0 )    ; poly sheet resistance (ohm/sq)
    ( contactRes   "CONT"     9.0 )    ; contact resistance (ohm)
    ( sheetRes     "METAL1"   0.08 )   ; metal1 sheet resistance (ohm/sq)
    ( contactRes   "VIA1"     4.0 )    ; via1 resistance (ohm)
    ( sheetRes     "METAL2"   0.06 )   ; metal2 sheet resistance (ohm/sq)
  ) ;characterizationRules
) ;electricalRules
)TF";

}  // namespace

// substr(1) drops the newline that follows the raw-string opener, so the reader's first line is
// the first comment line of the text.
std::string_view text() { return kText.substr(1); }

}  // namespace zor_core::io::demo_tech

namespace zor_core::project::technology {

// Parses the demo text on every call and caches nothing, so each caller receives its own
// Technology value built from the same text.
Technology Technology::default_() {
    // Uses the same parse_str entry point as any other technology text, so a change to the reader
    // also changes how this text is read.
    auto parsed = io::tech_file_reader::TechFileReader::parse_str(io::demo_tech::text());
    // A failure to parse the built-in text panics with the reader's error, since there is no
    // expected return to carry it to the caller.
    if (!parsed) errors::panic_with(parsed.error());
    // Moves the parsed value out of the expected result, which is known to hold a value after the
    // check above.
    Technology tech = std::move(*parsed);
    // The name is set after parsing and replaces whatever name the reader assigned.
    tech.name = "default";
    return tech;
}

}  // namespace zor_core::project::technology
