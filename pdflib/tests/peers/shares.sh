#!/bin/bash
# The parts the peer checks split the manuals into (peer_cut): for each
# mode and 1 to 7 parts, the parts together hold every page of every
# manual exactly once, each run starting at a multiple of 10 (so that the
# checks' every 10th page is the same page), "whole" never splitting a
# manual, EVERY 10 for R's reference manuals only and never in "all"; and
# no part is empty (in "whole" up to 3 parts: past that R's reference
# manuals, each one block, leave parts without a manual).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

for mode in tenth all whole; do
    peer_manual_pages "$mode" >"$WORK/list"
    [ "$(wc -l <"$WORK/list")" -gt 10 ] || fail "$mode: only $(wc -l <"$WORK/list") manuals"
    # Every page once, as "NAME PAGE EVERY".
    awk '{for (p = 0; p < $3; p++) print $1, p, $4}' "$WORK/list" | sort >"$WORK/want"
    for parts in 1 2 3 4 5 6 7; do
        : >"$WORK/got"
        for part in $(seq "$parts"); do
            peer_cut "$part" "$parts" "$mode" <"$WORK/list" >"$WORK/part"
            [ -s "$WORK/part" ] || { [ "$mode" = whole ] && [ "$parts" -gt 3 ]; } ||
                fail "$mode: part $part of $parts is empty"
            awk -v mode="$mode" -v where="$mode $part/$parts" '
                $3 % 10 || (mode == "whole" && ($3 != 0 || $4 != $5 - 1)) || $4 >= $5 || $3 > $4 {
                    print "FAIL: " where ": " $0
                }
                {for (p = $3; p <= $4; p++) print $1, p, $6 >"/dev/stderr"}' \
                "$WORK/part" 2>>"$WORK/got" >>"$WORK/bad"
        done
        sort "$WORK/got" | cmp -s - "$WORK/want" ||
            fail "$mode in $parts parts: the pages are not each manual's pages once"
    done
    while read -r name path pages every; do
        case "$mode:$(basename "$path")" in
        all:*) want=1 ;;
        *:fullrefman.pdf | *:refman.pdf) want=10 ;;
        *) want=1 ;;
        esac
        [ "$every" = "$want" ] || fail "$mode: $name every $every"
    done <"$WORK/list"
done
if [ -s "$WORK/bad" ]; then
    cat "$WORK/bad"
    failures=$((failures + $(wc -l <"$WORK/bad")))
fi
peer_finish "the parts hold each page of each manual once"
