#!/bin/bash
# ifconvert's RGB to CMYK change of a 4096 x 4096 image inside the host: the
# host's time in the events the module played (lumorahost automate --times:
# the change, and the getd before it), beside ImageMagick's
#   convert in.ppm -colorspace CMYK cmyk:out  less  convert in.ppm rgb:out
# (its read and write alone) on one thread and on eight. Best of ROUNDS
# (default 3) for each.
# Usage: run-ifconvert-bench.sh [LUMORAHOST.exe]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HOST="${1:-${LUMORA_BUILD:-$ROOT/build}/bin/lumorahost.exe}"
source "$ROOT/automation/bench/bench-common.sh"

/usr/bin/python3 -c "
import os
from PIL import Image
# Noise over gradients: every ink level occurs.
noise = Image.frombytes('RGB', (4096, 4096), os.urandom(4096 * 4096 * 3))
ramp = Image.merge('RGB', [Image.linear_gradient('L').resize((4096, 4096)).rotate(a) for a in (0, 90, 180)])
image = Image.blend(noise, ramp, 0.5)
image.save('$WORK/in.png', compress_level=1)
image.save('$WORK/in.ppm')
"
events=""
for _ in $(seq "$ROUNDS"); do
    # Through a file: a wineserver the run starts would hold a pipe open.
    wine "$HOST" automate ifconvert --times --in "Z:$WORK/in.png" SrcM=URGB DstM=CMYM Fltt=true \
        >/dev/null 2>"$WORK/times.log"
    t=$(sed -n 's/^times: call [0-9.]* s, events \([0-9.]*\) s.*/\1/p' "$WORK/times.log")
    if [ -z "$events" ] || [ "$(echo "$t < $events" | bc)" = 1 ]; then events=$t; fi
done
echo "ifconvert RGB to CMYK, 4096 x 4096:"
printf '  host, the events of the run      %.3f s\n' "$events"
for threads in 1 8; do
    cmyk=$(best convert -limit thread "$threads" "$WORK/in.ppm" -colorspace CMYK "cmyk:$WORK/out.cmyk")
    rgb=$(best convert -limit thread "$threads" "$WORK/in.ppm" "rgb:$WORK/out.rgb")
    printf '  convert, %d thread(s): %.3f s less %.3f s read and write = %.3f s\n' "$threads" "$cmyk" "$rgb" \
        "$(echo "$cmyk - $rgb" | bc)"
done
