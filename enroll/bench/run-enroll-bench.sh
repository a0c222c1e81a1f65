#!/bin/bash
# The registration exchange on loopback: enroll_bench (RegSendInternet,
# median of 20 under Wine) beside curl posting the same request body to the
# same server (median of 20 whole commands, and curl's own time_total).
#   run-enroll-bench.sh [build folder]
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$LUMORA_ROOT/build}"
exec "$LUMORA_ROOT/enroll/tests/regserver.py" bash -c '
    set -euo pipefail
    "$0/scripts/wine-test.sh" "$1/bin/enroll/enroll_bench.exe"
    url="http://$LUMORA_REGSERVER/netreg/conduit.cgi"
    whole=() total=()
    for i in $(seq 20); do
        start=$(date +%s%N)
        t=$(curl -s -o /dev/null -w "%{time_total}" -X POST --data-binary @"$LUMORA_REGSERVER_DIR/request.bin" \
            -H "Content-Type: application/translib;foo" "$url")
        end=$(date +%s%N)
        whole+=($(( (end - start) / 1000 )))
        total+=("$t")
    done
    median() { printf "%s\n" "$@" | sort -g | sed -n "10,11p" | awk "{s+=\$1} END {printf \"%.3f\", s/2}"; }
    echo "curl whole command median of 20: $(median "${whole[@]}" | awk "{printf \"%.2f\", \$1/1000}") ms"
    echo "curl time_total median of 20: $(median "${total[@]}" | awk "{printf \"%.2f\", \$1*1000}") ms"
' "$LUMORA_ROOT" "$BUILD"
