#!/bin/bash
# Times filters inside the host (lumorabench, no file I/O or Wine start-up in
# the figure) and peer tools as whole commands minus the same tool's plain
# read-write run, on one generated 4096 x 4096 RGB image.
#
#   bench.sh <module> [Key=Value ...] [-- <convert op...>]
#   bench.sh [--workers 1,8,15] [--reps n] [--map-size N] [--grey-map]
#            [--run "<module> [Key=Value ...]"]...      our filter, any number
#            [--magick "<convert op...>"]...            convert IN <op> OUT, the op REPEAT times
#            [--peer magick|vips|gmic "<commands>"]...  whole commands, ';' between them
#            [--canvas magick|vips|gmic "<commands>" "<bare>"]...  commands that make their
#                                                       own image, minus <bare> (the same canvas plain)
#   bench.sh --cancel [--workers ...] [--reps n] [--run ...]...
#            cancel latency on 8192 x 8192: each run cancelled half-way
#            (every filter module with its defaults when no --run is given)
#
# In --run and --peer texts {in} and {out} are the peers' image files, {map}
# the displacement map (a PNG for the peers, the layered-image file for our
# runs; with --grey-map one grey channel, a texture, the PNG in RGB) and
# {tmp} the scratch folder; a --peer text runs under bash -c, so
# ImageMagick's parentheses are written \( and \). Threads: ours with --workers (default
# 1, 8 and all), each peer with 1 and all (MAGICK_THREAD_LIMIT,
# VIPS_CONCURRENCY, OMP_NUM_THREADS). A figure is the best of three runs.
# Example, shapewrap's cylinder beside ImageMagick's (the scene as Wine sees
# the file):
#   bench.sh --workers 1 --run "shapewrap --scene @Z:\work\main\shapewrap\bench\cylinder.scene Rfid=amHi Alis=Anno"
#            --magick "-filter point -interpolate Integer -distort Plane2Cylinder 60"
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
lumora_start_display
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
for p in imagemagick libvips-tools gmic; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# ---- arguments
all=$(nproc)
workers="1,8,$all"; reps=5; map_size=512; cancel=(); grey_map=()
runs=(); magick_ops=(); peer_tools=(); peer_commands=()
canvas_tools=(); canvas_commands=(); canvas_bases=()
while [ $# -gt 0 ]; do
    case "$1" in
        --workers) workers="$2"; shift 2 ;;
        --reps) reps="$2"; shift 2 ;;
        --map-size) map_size="$2"; shift 2 ;;
        --grey-map) grey_map=(--grey-map); shift ;;
        --cancel) cancel=(--cancel --size 8192); shift ;;
        --run) runs+=("$2"); shift 2 ;;
        --magick) magick_ops+=("$2"); shift 2 ;;
        --peer)
            case "$2" in magick|vips|gmic) ;; *) echo "bench.sh: unknown peer tool $2" >&2; exit 2 ;; esac
            peer_tools+=("$2"); peer_commands+=("$3"); shift 3 ;;
        --canvas)
            case "$2" in magick|vips|gmic) ;; *) echo "bench.sh: unknown peer tool $2" >&2; exit 2 ;; esac
            canvas_tools+=("$2"); canvas_commands+=("$3"); canvas_bases+=("$4"); shift 4 ;;
        --) shift; magick_ops+=("$*"); break ;;
        -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
        *)  # the short form: one module with its parameters
            run="$1"; shift
            while [ $# -gt 0 ] && [ "$1" != "--" ]; do run+=" $1"; shift; done
            runs+=("$run") ;;
    esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ImageMagick with Debian's memory policy lifted, so it works in memory.
policy="$(ls /etc/ImageMagick-*/policy.xml | head -1)"
mkdir -p "$work/magick"
sed -e 's/name="memory" value="[^"]*"/name="memory" value="8GiB"/' \
    -e 's/name="map" value="[^"]*"/name="map" value="8GiB"/' \
    -e 's/name="area" value="[^"]*"/name="area" value="4GP"/' \
    -e 's/name="disk" value="[^"]*"/name="disk" value="8GiB"/' \
    -e 's/name="width" value="[^"]*"/name="width" value="64KP"/' \
    -e 's/name="height" value="[^"]*"/name="height" value="64KP"/' "$policy" > "$work/magick/policy.xml"
export MAGICK_CONFIGURE_PATH="$work/magick"

# Wine's server can outlive the command that started it and would keep a
# pipe from this script open: Wine's output goes through a file.
run_wine() {
    local status=0
    wine "$@" >"$work/wine.log" 2>&1 </dev/null || status=$?
    grep -v '^[0-9a-f]*:fixme:' "$work/wine.log" || true
    return "$status"
}

# ---- the inputs: our sample image for the peers, and the map both ways
bench="$BUILD/bin/lumorabench.exe"
run_wine "$bench" --save --sample "$(lumora_windows_path "$work/sample.png")" \
    --map "$(lumora_windows_path "$work/map.lud")" "$(lumora_windows_path "$work/map.png")" --map-size "$map_size" \
    ${grey_map[@]+"${grey_map[@]}"}
convert "$work/sample.png" "$work/in.ppm"
mp=16.777216

# Fills the placeholders of a command text; the map is $2 (PNG or layered file).
expand() {
    local text="${1//\{in\}/$work/in.ppm}"
    text="${text//\{out\}/$work/out.ppm}"
    text="${text//\{tmp\}/$work}"
    echo "${text//\{map\}/$2}"
}
# The best of three wall-clock times of a shell command text, in seconds;
# "failed" when the command fails.
best() {
    local b=999999 s e
    for _ in 1 2 3; do
        s=$(date +%s.%N); bash -c "$1" >/dev/null 2>&1 || { echo failed; return; }; e=$(date +%s.%N)
        b=$(awk -v b="$b" -v s="$s" -v e="$e" 'BEGIN { t = e - s; print (t < b ? t : b) }')
    done
    echo "$b"
}
# The tool's plain read-write run, its thread variable.
declare -A baseline=([magick]="convert {in} {out}" [vips]="vips copy {in} {out}" [gmic]="gmic -input {in} -output {out}")
declare -A threads_var=([magick]=MAGICK_THREAD_LIMIT [vips]=VIPS_CONCURRENCY [gmic]=OMP_NUM_THREADS)
# Times one peer: tool, label, command text, number of operations it runs,
# and the command whose time is taken off (the tool's read-write by default).
time_peer() {
    local tool="$1" label="$2" command count="$4" base full bare="${5:-${baseline[$1]}}"
    command="$(expand "$3" "$work/map.png")"
    for threads in 1 "$all"; do
        export "${threads_var[$tool]}=$threads"
        base=$(best "$(expand "$bare" "$work/map.png")")
        full=$(best "$command")
        unset "${threads_var[$tool]}"
        if [ "$base" = failed ] || [ "$full" = failed ]; then
            echo "$label threads=$threads: the command failed"
            continue
        fi
        awk -v m="$mp" -v r="$count" -v f="$full" -v b="$base" -v l="$label" -v t="$threads" 'BEGIN {
            if (f - b <= 0) printf "%s threads=%d: too fast to tell (%.3f s, read-write %.3f s)\n", l, t, f, b;
            else printf "%s threads=%d: %.1f MP/s (%.3f s minus read-write %.3f s)\n", l, t, m * r / (f - b), f, b }'
    done
}

# ---- ours
wine_map="$(lumora_windows_path "$work/map.lud")"
if [ ${#cancel[@]} -gt 0 ] && [ ${#runs[@]} -eq 0 ]; then
    runs=(halfinvert bulge squeeze vortex radial gust "offsetmap DspF={map}" slabs blocks undulate skew edgeblur
          alternatives)
fi
for run in ${runs[@]+"${runs[@]}"}; do
    # shellcheck disable=SC2046  # a run text is the module and its Key=Value words
    run_wine "$bench" $(expand "$run" "$wine_map") --workers "$workers" --reps "$reps" ${cancel[@]+"${cancel[@]}"}
done

# ---- peers
# A convert op runs REPEAT times in one command, so that its time stands out
# against the command's own reading and writing.
REPEAT="${REPEAT:-5}"
for op in ${magick_ops[@]+"${magick_ops[@]}"}; do
    chain=""
    for _ in $(seq "$REPEAT"); do chain+=" $op"; done
    time_peer magick "imagemagick $op" "convert {in}$chain {out}" "$REPEAT"
done
for ((i = 0; i < ${#peer_tools[@]}; ++i)); do
    time_peer "${peer_tools[$i]}" "${peer_tools[$i]} ${peer_commands[$i]}" "${peer_commands[$i]}" 1
done
for ((i = 0; i < ${#canvas_tools[@]}; ++i)); do
    time_peer "${canvas_tools[$i]}" "${canvas_tools[$i]} ${canvas_commands[$i]}" "${canvas_commands[$i]}" 1 \
        "${canvas_bases[$i]}"
done
