# What the automation benchmarks share (sourced): the display and prefix,
# a warm wineserver for the whole run, a work folder removed at the end,
# and best, the best wall time of ROUNDS (default 3) runs of a command.
ROUNDS="${ROUNDS:-3}"
source "$ROOT/scripts/wine-env.sh"
lumora_start_display
lumora_make_prefix
WORK="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT
wineserver -p 60

best() {   # seconds
    local best="" start end t
    for _ in $(seq "$ROUNDS"); do
        start=$(date +%s.%N)
        "$@" >"$WORK/out.log" 2>&1 || { cat "$WORK/out.log" >&2; exit 1; }
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}
