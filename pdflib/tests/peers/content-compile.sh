#!/bin/bash
# pdfcontent-dump --display-list on every page of classic copies of the
# Debian manuals, with each form and Type 3 CharProcs stream: no part may
# report or fail, and each equals the model of compare-display-list.py
# over the streams mutool show -b decodes (its inline images' bytes after
# "ID " included); each cut into three streams at token boundaries (the
# tool's --cut) compiles to the same list. LUMORA_PEER_SHARD=K/N runs
# part K of N (peer_share).
# Usage: content-compile.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY FIRST LAST: one file's pages FIRST to LAST ("-" all).
check() {
    local name="$1" pdf="$2"
    if ! "$DUMP" --display-list --cut "$pdf" $(peer_range "$4" "$5") >"$WORK/dump" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    if python3 "$HERE/compare-display-list.py" "$WORK/dump" "$pdf" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$WORK/dump"
}

peer_share_files check all
peer_finish "display lists agree with the streams mutool decodes"
