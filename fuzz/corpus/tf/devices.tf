layerDefinitions( techLayers( ( DIFF 2 OD ) ( CONT 6 CO ) ( M1 7 ) ) )
layerRules( streamLayers( ( ( "M1" "drawing" ) 31 2 t ) ) viaLayers( ( DIFF CONT M1 ) ) )
physicalRules(
  orderedSpacingRules( ( minEnclosure "DIFF" "CONT" 0.05 ) ; OD.E.1
  )
  spacingTables( ( minSpacing "M1" (( "width" nil nil ) 0.1 ) ( 0.0 0.1 1.0 0.2 ) ) )
)
constraintGroups( ( "foundry" nil spacings( ( minSameNetSpacing "M1" 0.3 ) ) ) )
devices( symContactDevice( ( D CONT drawing DIFF drawing M1 drawing 0.1 0.1 ( 1 1 0.2 ) 0.08 0.06 ) ) )
