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
    : >"$WORK/seen"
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

# peer_shard: this run's share of the manuals, "K N" from
# LUMORA_PEER_SHARD=K/N (default 1/1), so that one check runs as N tests
# side by side.
peer_shard() {
    local shard="${LUMORA_PEER_SHARD:-1/1}" k n
    k="${shard%%/*}"
    n="${shard#*/}"
    if ! [[ "$k" =~ ^[1-9][0-9]*$ && "$n" =~ ^[1-9][0-9]*$ ]] || [ "$k" -gt "$n" ]; then
        echo "LUMORA_PEER_SHARD=$shard: not K/N with 1 <= K <= N" >&2
        exit 2
    fi
    echo "$k $n"
}

# peer_pages PATH: a manual's page count, empty when qpdf cannot tell.
peer_pages() {
    case "$1" in
    *.gz)
        gzip -dc "$1" >"$WORK/count.pdf"
        qpdf --show-npages "$WORK/count.pdf" 2>/dev/null || true
        rm -f "$WORK/count.pdf"
        ;;
    *) qpdf --show-npages "$1" 2>/dev/null || true ;;
    esac
}

# peer_share [MODE]: this shard's part of the manuals (peer_shard), lines
# "NAME PATH FIRST LAST PAGES EVERY" in the manuals' order: pages FIRST to
# LAST (0-based, inclusive) of PAGES, every EVERY-th page of the file
# compared. MODE "tenth" (the default): R's reference manuals every 10th
# page, the rest every page; "all": every page of each; "whole": as
# "tenth", but no manual is split.
peer_share() {
    local mode="${1:-tenth}" shard
    shard="$(peer_shard)"
    peer_manual_pages "$mode" | peer_cut "${shard% *}" "${shard#* }" "$mode"
}

# peer_manual_pages [MODE]: each manual as a line "NAME PATH PAGES EVERY"
# (PAGES "-" where qpdf cannot count them), EVERY as peer_share tells.
peer_manual_pages() {
    local mode="${1:-tenth}" name real pages every
    peer_manuals >"$WORK/manuals"
    while read -r name real <&3; do
        pages="$(peer_pages "$real")"
        every=1
        if [ "$mode" != all ]; then
            case "$(basename "$real")" in fullrefman.pdf | refman.pdf) every=10 ;; esac
        fi
        echo "$name $real ${pages:--} $every"
    done 3<"$WORK/manuals"
}

# peer_cut K N MODE: part K of N of the manuals read as peer_manual_pages
# writes them, as peer_share's lines. The manuals, one after another, are
# cut into N runs of about equal cost in blocks of 10 pages from each
# manual's first (so every 10th page is the same page in whichever part it
# falls), or one block a manual for "whole", each block going to the part
# its middle falls in; a page not compared costs 0.4 of one compared (its
# dump only, no peer). A manual whose pages qpdf cannot count is one block
# with FIRST and LAST "-": its check then reads the file whole and reports.
peer_cut() {
    awk -v shard="$1" -v n="$2" -v mode="$3" '
        function cost(i, size) { return size * (every[i] > 1 ? 0.4 : 1) }
        {
            name[NR] = $1; path[NR] = $2; pages[NR] = $3 > 0 ? $3 : "-"; every[NR] = $4
            total += cost(NR, $3 > 0 ? $3 : 1)
        }
        function put(i, first, last, size,    s) {
            s = int(n * (done + size / 2) / total) + 1
            done += size
            if (s != shard) return
            if (i == held && first == after) { upto = last; after = last + 1; return }
            flush()
            held = i; from = first; upto = last; after = last + 1
        }
        function flush() {
            if (held) print name[held], path[held], from, upto, pages[held], every[held]
            held = 0
        }
        END {
            for (i = 1; i <= NR; i++) {
                if (pages[i] == "-") { put(i, "-", "-", cost(i, 1)); continue }
                step = mode == "whole" ? pages[i] : 10
                for (first = 0; first < pages[i]; first += step) {
                    last = first + step - 1
                    if (last >= pages[i]) last = pages[i] - 1
                    put(i, first, last, cost(i, last - first + 1))
                }
            }
            flush()
        }'
}

# peer_share_files CHECK [MODE]: CHECK NAME PDF EVERY FIRST LAST on the
# classic copy of each manual of this shard's part (peer_share MODE), made
# once per manual; NAME is the manual's, with the pages when the shard has
# only some of them. CHECK may read the manual's real path and page count
# in peer_path and peer_pages.
peer_share_files() {
    local check="$1" name first last every label
    peer_share "${2:-tenth}" >"$WORK/share"
    while read -r name peer_path first last peer_pages every <&3; do
        peer_classic_copy "$peer_path" "$WORK/$name.pdf"
        label="$name"
        if [ "$first" != - ] && { [ "$first" -ne 0 ] || [ "$last" -ne $((peer_pages - 1)) ]; }; then
            label="$name pages $first-$last"
        fi
        "$check" "$label" "$WORK/$name.pdf" "$every" "$first" "$last"
        rm -f "$WORK/$name.pdf"
    done 3<"$WORK/share"
}

# peer_last_shard: whether this is the last shard (the one that also takes
# the generated pages).
peer_last_shard() {
    local shard
    shard="$(peer_shard)"
    [ "${shard% *}" = "${shard#* }" ]
}

# peer_content_files CHECK: peer_share_files CHECK, then, in the last
# shard, CHECK generated PDF 1 - - on generated pages with what the
# manuals lack: Type0 and Type 3 fonts, a pattern, inline images, a form
# under a matrix, clips by text (make-content-pages.py).
peer_content_files() {
    local check="$1"
    peer_share_files "$check"
    if peer_last_shard; then
        python3 "$(dirname "${BASH_SOURCE[0]}")/make-content-pages.py" "$WORK/generated.pdf"
        "$check" generated "$WORK/generated.pdf" 1 - -
    fi
}

# peer_range FIRST LAST: the page range argument of pdfcontent-dump
# ("FIRST-LAST"), nothing for "-" (the whole file).
peer_range() {
    [ "$1" = - ] || echo "$1-$2"
}

# peer_classic FILE: whether the newest cross-reference section is a table
# (the tail's startxref points at "xref").
peer_classic() {
    local file="$1" offset
    offset="$(tail -c 1024 "$file" | tr '\r' '\n' | grep -a -A1 '^startxref' | tail -n 1 | tr -dc 0-9)"
    [ -n "$offset" ] && [ "$(dd if="$file" bs=1 skip="$offset" count=4 2>/dev/null)" = "xref" ]
}
