layerDefinitions(
 techLayers( ( "Größe" -3 µ ) ( x 65537 )
