# Sourced by the font peer checks: the manuals' classic copies through
# pdfdoc-dump --fonts, and one way of telling each comparison's outcome.
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/peers/peer-common.sh"

# peer_font_dumps DUMP CHECK: for every manual, its classic copy
# ($WORK/NAME.pdf) dumped with --fonts into $WORK/ours, then CHECK NAME PDF.
peer_font_dumps() {
    local dump="$1" check="$2" name real
    peer_manuals >"$WORK/manuals"
    while read -r name real <&3; do
        peer_unpack "$real" "$WORK/$name-original.pdf"
        qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
        if "$dump" --fonts "$WORK/$name.pdf" >"$WORK/ours" 2>"$WORK/err"; then
            "$check" "$name" "$WORK/$name.pdf"
        else
            fail "$name: pdfdoc-dump: $(head -c 300 "$WORK/err")"
        fi
        rm -f "$WORK/$name".pdf "$WORK/$name-original.pdf"
    done 3<"$WORK/manuals"
}

# peer_compare WHAT COMMAND...: COMMAND's last line after "ok" when it
# succeeds, else a failure and its first 20 lines.
peer_compare() {
    local what="$1"
    shift
    if "$@" >"$WORK/diff"; then
        echo "ok   $what: $(tail -n 1 "$WORK/diff")"
    else
        fail "$what:"
        head -n 20 "$WORK/diff"
    fi
}
