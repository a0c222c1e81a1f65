#!/bin/bash
# The automation modules as whole lumorahost automate commands under Wine
# (a warm wineserver, so the figure holds the host's start but not Wine's)
# beside their peers:
#   proofsheet over 31 generated JPEGs of 1200 to 2200 pixels a side on a
#   10 x 12 inch page at 72 ppi, 5 x 6 cells, beside montage -tile 5x6
#   -geometry 126x126+9+9 -background none;
#   clampsize of a 4096 x 3072 PNG into 256 x 256 beside vips thumbnail and
#   convert -resize 256x256 (and convert's plain read and write of the PNG).
# The best of ROUNDS (default 3) wall times, and the module's own share of
# its call (the call less the host's time in the events it played).
# Usage: run-automation-bench.sh [LUMORAHOST.exe]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HOST="${1:-${LUMORA_BUILD:-$ROOT/build}/bin/lumorahost.exe}"
source "$ROOT/automation/bench/bench-common.sh"
seconds() { printf '%.3f s' "$(seconds "$@")"; }

/usr/bin/python3 -c "
import sys; sys.path.insert(0, '$ROOT/automation/tests/peers')
from common import flat_jpegs
from PIL import Image
flat_jpegs('$WORK/images', 31, 1200, 2200)
Image.radial_gradient('L').resize((4096, 3072)).convert('RGB').save('$WORK/big.png')
"
files=$(ls "$WORK"/images/*.jpg)
mkdir -p "$WORK/sheets"
echo "proofsheet, 31 JPEGs:"
echo "  lumorahost automate  $(seconds wine "$HOST" automate proofsheet --out-folder "Z:$WORK/sheets" "InpD=Z:$WORK/images/" \
    'Wdth=720#Rlt' 'Hght=864#Rlt' 'Rslt=72#Rsl' Md=RGBM RowO=true Cols=5 Rows=6)"
wine "$HOST" automate proofsheet --times --out-folder "Z:$WORK/sheets" "InpD=Z:$WORK/images/" \
    'Wdth=720#Rlt' 'Hght=864#Rlt' 'Rslt=72#Rsl' Md=RGBM RowO=true Cols=5 Rows=6 2>&1 >/dev/null | sed -n 's/^times: /  /p'
# shellcheck disable=SC2086  # generated names without blanks
echo "  montage              $(seconds montage -tile 5x6 -geometry 126x126+9+9 -background none $files "$WORK/montage-%d.png")"
echo "clampsize, 4096 x 3072 PNG into 256 x 256:"
echo "  lumorahost automate  $(seconds wine "$HOST" automate clampsize --in "Z:$WORK/big.png" --out "Z:$WORK/small.png" \
    'Wdth=256#Pxl' 'Hght=256#Pxl')"
wine "$HOST" automate clampsize --times --in "Z:$WORK/big.png" --out "Z:$WORK/small.png" 'Wdth=256#Pxl' \
    'Hght=256#Pxl' 2>&1 >/dev/null | sed -n 's/^times: /  /p'
echo "  vips thumbnail       $(seconds vips thumbnail "$WORK/big.png" "$WORK/vips.png" 256 --height 256)"
echo "  convert -resize      $(seconds convert "$WORK/big.png" -resize 256x256 "$WORK/convert.png")"
echo "  convert read+write   $(seconds convert "$WORK/big.png" "$WORK/copy.png")"
