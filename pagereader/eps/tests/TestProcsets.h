/* Procsets for the conversion tests, as texts both the test module's
   resource script and the native resource table take: each names itself on
   its first line and defines what the generated files use. */
#define EPS_PROCSET_DL5 "% Corvane_Delinea_DL5\n/Corvane_Delinea_DL5_vars 1 dict def /Corvane_Delinea_DL5 1 dict dup begin /initialize {} def end def\n/f {fill} def /Bd {pop pop pop} def /BD {cleartomark cleartomark} def\n"
#define EPS_PROCSET_TYPOGRAPHY "% Corvane_typography_DL5\n/Corvane_typography_DL5 1 dict dup begin /initialize {pop pop} def end def\n"
#define EPS_PROCSET_COLORIMAGE "% Corvane_ColorImage_DL6\n/re {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} def\n"
#define EPS_PROCSET_BLEND "% Corvane_blend_DL5\n"
#define EPS_PROCSET_DL3 "% Corvane_Delinea_DL3\n"
#define EPS_PROCSET_88 "% Corvane_Delinea88\n/f {fill} def\n"
#define EPS_PROCSET_1_1 "% Corvane_Delinea_1.1\n/m {moveto} def /l {lineto} def\n"
