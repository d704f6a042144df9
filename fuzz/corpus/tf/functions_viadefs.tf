layerDefinitions( techLayers( ( NWELL 1 ) ( METAL1 7 ) ( VIA1 8 ) ( METAL2 9 ) ) )
layerRules(
  functions( ( NWELL "nwell" ) ( METAL1 "metal" 1 ) )
)
physicalRules( spacingRules(
  ( minNotchSpacing "METAL1" 0.1 )
  ( minEnclosure "METAL1" 0.05 )
) spacingTables( ( minSpacing "METAL1" (( "width" nil nil ) ) ( 0.0 0.1 ) ) ) )
viaDefs( standardViaDefs( ( VIA12 METAL1 METAL2 ( "VIA1" 0.1 0.1 ) ( 1 1 ( 0 0 ) ) ) ) )
