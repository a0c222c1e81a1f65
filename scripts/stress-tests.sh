#!/bin/bash
# The suite under load: stress-ng keeps every core busy while the full test
# run (scripts/run-tests.sh, no retries) goes round after round; it stops
# at the first failing round and prints a summary. Then, beside the same
# load, 2,000 host runs, 5 at a time, must each end with 0
# (scripts/host-exit-loop.sh; LUMORA_EXIT_RUNS sets how many, 0 none).
# Each round's output is kept in $LUMORA_BUILD/stress-logs.
# Usage: stress-tests.sh [rounds (10)] [CTest arguments...]
set -uo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-10}"
shift || true
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
logs="$BUILD/stress-logs"

mkdir -p "$logs"
rm -f "$logs"/round-*.log
"$LUMORA_ROOT/scripts/build.sh" >"$logs/build.log" 2>&1 || { tail -20 "$logs/build.log"; exit 1; }

stress-ng --cpu 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT

passed=0
failedRound=""
times=()
for round in $(seq "$rounds"); do
    log="$logs/round-$round.log"
    start=$(date +%s)
    "$LUMORA_ROOT/scripts/run-tests.sh" "$@" >"$log" 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    times+=("$seconds")
    if [ "$status" -ne 0 ]; then
        failedRound="$round"
        echo "round $round: FAILED after $seconds s ($log)"
        sed -n '/The following tests FAILED/,$p' "$log"
        grep -E '^\[  FAILED  \]|Failure$' "$log" | sort -u | head -40
        break
    fi
    passed=$((passed + 1))
    echo "round $round: passed in $seconds s"
done

exitStatus=0
if [ -z "$failedRound" ] && [ "${LUMORA_EXIT_RUNS:-2000}" -gt 0 ]; then
    LUMORA_STRESS_RUNNING=1 "$LUMORA_ROOT/scripts/host-exit-loop.sh" "${LUMORA_EXIT_RUNS:-2000}" 5 \
        >"$logs/host-exit-loop.log" 2>&1 || exitStatus=$?
    grep -v setlocale "$logs/host-exit-loop.log" | head -40
fi

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "---- $passed of $rounds rounds passed under stress-ng --cpu 0 ($(nproc) cores);" \
    "round times $(echo "$sorted" | head -1)-$(echo "$sorted" | tail -1) s"
[ -z "$failedRound" ] && [ "$exitStatus" -eq 0 ]
