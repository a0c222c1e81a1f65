# Sourced by the peer checks: a work folder WORK removed on exit, a count of
# failures, and the Debian manuals the checks read.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# peer_finish MESSAGE: exits 1 after the count when anything failed, else
# prints MESSAGE.
peer_finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures"
        exit 1
    fi
    echo "$1"
}

# peer_check_strips IMAGE METHOD ROWS IN DECODE...: IN rewritten by tiffcp
# as METHOD strips of ROWS rows; DECODE CODED OUT must end cleanly and
# write the bytes of $WORK/ref.raw.
peer_check_strips() {
    local image="$1" method="$2" rows="$3" in="$4"
    shift 4
    tiffcp -c "$method" -r "$rows" "$in" "$WORK/coded.tif" 2>/dev/null
    if ! "$@" "$WORK/coded.tif" "$WORK/ours.raw"; then
        fail "$image: $method strips of $rows rows end damaged"
    elif ! cmp -s "$WORK/ref.raw" "$WORK/ours.raw"; then
        fail "$image: $method strips of $rows rows decode to other bytes"
    fi
}

# peer_manuals: every PDF file of the manual packages, each once (by its
# real path), as lines "NAME PATH" (NAME is PACKAGE-N, N counting from 1).
peer_manuals() {
    local packages="r-doc-pdf valgrind docbook-xsl-doc-pdf siscone-doc-pdf gri-pdf-doc why3-doc-pdf libtasn1-doc
nettle-dev zlib1g-dev fontconfig bzip2"
    local package path real n=0
    for package in $packages; do
        for path in $(dpkg -L "$package" 2>/dev/null | grep -E '\.pdf(\.gz)?$' || true); do
            [ -f "$path" ] || continue
            real="$(readlink -f "$path")"
            grep -qxF "$real" "$WORK/seen" 2>/dev/null && continue
            echo "$real" >>"$WORK/seen"
            n=$((n + 1))
            echo "$package-$n $real"
        done
    done
}

# peer_unpack PATH OUT: a manual written to OUT, unpacked when gzipped.
peer_unpack() {
    case "$1" in
    *.gz) gzip -dc "$1" >"$2" ;;
    *) cp "$1" "$2" ;;
    esac
}

# peer_classic_copy PATH OUT: a manual unpacked and written to OUT without
# object streams (the classic copy the content checks read).
peer_classic_copy() {
    peer_unpack "$1" "$WORK/original.pdf"
    qpdf --object-streams=disable "$WORK/original.pdf" "$2" 2>/dev/null || true
    rm -f "$WORK/original.pdf"
}

# peer_content_files CHECK: CHECK NAME PDF EVERY on the classic copy of
# each manual (R's reference manuals every 10th page), then on
# generated pages with what the manuals lack: Type0 and Type 3 fonts, a
# pattern, inline images, a form under a matrix, clips by text
# (make-content-pages.py).
peer_content_files() {
    local check="$1" name real every
    peer_manuals >"$WORK/manuals"
    while read -r name real <&3; do
        peer_classic_copy "$real" "$WORK/$name.pdf"
        every=1
        case "$(basename "$real")" in fullrefman.pdf | refman.pdf) every=10 ;; esac
        "$check" "$name" "$WORK/$name.pdf" "$every"
    done 3<"$WORK/manuals"
    python3 "$(dirname "${BASH_SOURCE[0]}")/make-content-pages.py" "$WORK/generated.pdf"
    "$check" generated "$WORK/generated.pdf" 1
}

# peer_classic FILE: whether the newest cross-reference section is a table
# (the tail's startxref points at "xref").
peer_classic() {
    local file="$1" offset
    offset="$(tail -c 1024 "$file" | tr '\r' '\n' | grep -a -A1 '^startxref' | tail -n 1 | tr -dc 0-9)"
    [ -n "$offset" ] && [ "$(dd if="$file" bs=1 skip="$offset" count=4 2>/dev/null)" = "xref" ]
}
