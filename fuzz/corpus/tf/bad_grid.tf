controls( techParams( ( mfgGrid 0.0015 ) ) )
