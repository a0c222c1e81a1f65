#!/bin/bash
# Writes the seeds of the page-content fuzz targets: resource objects as
# text (a kind byte, the object, a line "%%", stream data) and text-element
# programs (see ContentResourcesFuzz.cpp and ContentTextFuzz.cpp).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
res="$here/corpus/content_resources"
text="$here/corpus/content_text"
mkdir -p "$res" "$text"
seed() { printf '%b' "$3" >"$1/$2"; }
# Kind 0: fonts (the data are the string measured).
seed "$res" font-widths '\x00<< /Subtype /Type1 /BaseFont /A /FirstChar 32 /LastChar 34 /Widths [250 500 750] /FontDescriptor << /FontName /A /Flags 32 /FontBBox [0 -200 1000 800] >> >>\n%%\n !"'
seed "$res" font-standard '\x00<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [32 /space /A 40 /parenleft] >> >>\n%%\n AB('
seed "$res" font-type3 '\x00<< /Subtype /Type3 /Name /T /FontBBox [0 0 10 10] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 /LastChar 66 /Widths [10 20] >>\n%%\nAB'
seed "$res" font-type0 '\x00<< /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /C /DW 500 /W [1 [600 700] 10 20 300 0 65535 5] /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor << /FontName /C /FontFile2 << >> >> >>] >>\n%%\n\x00\x01\x00\x02\x00\x0f'
seed "$res" font-vertical '\x00<< /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType0 /DW2 [880 -1000] /W2 [1 [-500 500 880] 3 9 -700 500 880] >>] >>\n%%\n\x00\x01\x00\x04'
seed "$res" font-subset '\x00<< /Subtype /TrueType /BaseFont /ABCDEF+Serif /FirstChar 65 /LastChar 65 /Widths [600] /FontDescriptor << /FontName /ABCDEF+Serif /FontFile2 << >> >> >>\n%%\nA'
# Kind 1: image XObjects (the data are the samples).
seed "$res" image-rgb '\x01<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>\n%%\nabcdefghijkl'
seed "$res" image-mask '\x01<< /Subtype /Image /Width 9 /Height 2 /ImageMask true /Decode [1 0] >>\n%%\n\xff\x80\x00\x00'
seed "$res" image-indexed '\x01<< /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceGray 2 <00ff80>] /Decode [0 15] >>\n%%\n\x01\x20'
seed "$res" image-short '\x01<< /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>\n%%\nxyz'
# Kind 2: colour spaces.
seed "$res" space-indexed '\x02[/Indexed /DeviceRGB 1 <ff000000ff00>]'
seed "$res" space-pattern '\x02[/Pattern [/CalRGB << /WhitePoint [1 1 1] >>]]'
seed "$res" space-name '\x02/DeviceCMYK'
seed "$res" space-hival '\x02[/Indexed /DeviceGray -1 <00>]'
seed "$res" space-devicen '\x02[/DeviceN [/Cyan /Spot] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]'
seed "$res" image-devicen '\x01<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/DeviceN [/A /B] /DeviceGray << >>] >>\n%%\nabcd'
# Text programs: op byte, then its operands.
seed "$text" adds '\x00\x00\x03\x01\x02\x03\x01\x01\x02\x00\x01\x01\x00\x04\x02\x02\x02\x02\x02\x01\x03\x03'
seed "$text" splits '\x01\x00\x05\x00\x01\x02\x03\x00\x01\x02\x02\x00\x06\x02\x00\x04\x03\x02\x21\x04\x05\x29\x03\x01'
seed "$text" copies '\x20\x00\x04\x00\x01\x02\x03\x04\x0c\x41\x01\x02\x03\x03\x04\x01\x07'
