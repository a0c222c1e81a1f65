#!/bin/bash
# Fuzzes every target of the native configuration for a while and adds what
# it finds to the checked-in corpora:
#   scripts/fuzz.sh [-t seconds per target] [-j jobs] [--merge] [--seeds] [target...]
# A crash (or hang, leak, memory blow-up) is minimised and copied into the
# target's corpus as crash-<hash>, where CTest replays it until it is fixed.
# --merge also adds the inputs that reached new code; --seeds first rewrites
# the seed files from their generators. Builds into $LUMORA_NATIVE_BUILD
# (default build-native/) first. Exits nonzero when any target failed.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LUMORA_NATIVE_BUILD:-$LUMORA_ROOT/build-native}"
seconds=300
jobs=1
merge=0
seeds=0
only=()
while [ $# -gt 0 ]; do
    case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n 2,9p "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
    esac
done

"$LUMORA_ROOT/scripts/install-deps.sh" >/dev/null
CC=clang CXX=clang++ cmake -G Ninja -S "$LUMORA_ROOT" -B "$BUILD" -DLUMORA_NATIVE=ON >/dev/null
cmake --build "$BUILD" -- -j"$(nproc)"

if [ "$seeds" = 1 ]; then
    while IFS=$'\t' read -r program args; do
        [ -n "$program" ] || continue
        # shellcheck disable=SC2086  # the arguments are tab-parted paths without blanks
        "$program" ${args//$'\t'/ }
    done < "$BUILD/fuzz-seeds.txt"
fi

failed=()
while IFS=$'\t' read -r name program corpus options; do
    [ -n "$name" ] || continue
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    work="$BUILD/fuzz-work/$name"
    rm -rf "$work"
    mkdir -p "$work/new"
    echo "== $name: ${seconds}s"
    parallel=""
    [ "$jobs" -gt 1 ] && parallel="-jobs=$jobs -workers=$jobs"
    # Parallel jobs write their logs (fuzz-N.log) into the current folder.
    # shellcheck disable=SC2086  # options are single words
    if (cd "$work" && "$program" $options $parallel -max_total_time="$seconds" \
            -artifact_prefix="$work/" "$work/new" "$corpus" >"$work/log" 2>&1); then
        grep -h "^Done\|^#.*DONE" "$work/log" "$work"/fuzz-*.log 2>/dev/null | tail -1 || true
    else
        failed+=("$name")
    fi
    # Whatever broke it, minimised, into the corpus.
    for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
        [ -e "$artifact" ] || continue
        kind="$(basename "$artifact" | cut -d- -f1)"
        small="$work/minimised-$(basename "$artifact")"
        # shellcheck disable=SC2086
        "$program" $options -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$small" "$artifact" \
            >"$work/minimise.log" 2>&1 || true
        [ -s "$small" ] || small="$artifact"
        hash="$(sha1sum "$small" | cut -c1-16)"
        cp "$small" "$corpus/$kind-$hash"
        echo "$name: $kind input added as $corpus/$kind-$hash"
        grep -m1 -E "ERROR|runtime error|check failed" "$work/log" "$work"/fuzz-*.log 2>/dev/null || true
        failed+=("$name")
    done
    if [ "$merge" = 1 ]; then
        # shellcheck disable=SC2086
        "$program" $options -merge=1 "$corpus" "$work/new" >"$work/merge.log" 2>&1 || true
    fi
done < "$BUILD/fuzz-targets.txt"

if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')" >&2
    exit 1
fi
echo "every target ran ${seconds}s without a finding"
