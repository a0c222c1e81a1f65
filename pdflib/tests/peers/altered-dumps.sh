#!/bin/bash
# The peer comparisons must catch what they are there to catch: on files of
# other producers (producers.sh --write), each script passes on our true
# output and fails on a copy altered in one place: one value, an integer
# made a real, one trailer key dropped or changed, one stream left out or
# given other bytes, a stream reported unreadable, and our decoding of a
# JPEG or fax stream changed in one sample (through a tool that changes it).
# Usage: altered-dumps.sh PDFCORE_DUMP PDFLIB_FILTER
set -euo pipefail
DUMP="$1"
TOOL="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

bash "$HERE/producers.sh" --write "$WORK/files" >/dev/null

# expect OUTCOME WHAT SCRIPT ARGS...: the script passes (0) or fails (1).
expect() {
    local outcome="$1" what="$2"
    shift 2
    set +e
    python3 "$@" >"$WORK/out" 2>&1
    local status=$?
    set -e
    if [ "$status" -ne "$outcome" ]; then
        fail "$what: status $status, not $outcome: $(tail -n 3 "$WORK/out")"
    else
        echo "ok   $what"
    fi
}

# alter IN OUT PROGRAM: OUT is IN changed by a Python expression over its
# lines (a list of bytes called lines), which must change something.
alter() {
    python3 - "$1" "$2" "$3" <<'PY'
import re, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
before = list(lines)
exec(sys.argv[3])
if lines == before:
    sys.exit("the alteration changed nothing")
open(sys.argv[2], "wb").write(b"\n".join(lines))
PY
}

# --- compare-dump.py on a file with an Info dictionary, an ID and streams.
file="$WORK/files/gs-default.pdf"
qpdf --json=2 --json-stream-data=inline --decode-level=none "$file" "$WORK/objects.json" 2>/dev/null || [ $? -eq 3 ]
"$DUMP" --trailer "$file" >"$WORK/ours.dump"
expect 0 "compare-dump: our true dump agrees" "$HERE/compare-dump.py" "$WORK/ours.dump" "$WORK/objects.json"
declare -A dump_changes=(
    ["one value"]='i = next(i for i, l in enumerate(lines) if re.search(rb"/Count \d+", l)); lines[i] = re.sub(rb"/Count (\d+)", lambda m: b"/Count %d" % (int(m.group(1)) + 1), lines[i], 1)'
    ["an integer made a real"]='i = next(i for i, l in enumerate(lines) if re.search(rb"/Count \d+", l)); lines[i] = re.sub(rb"/Count (\d+)", rb"/Count \1.00000", lines[i], 1)'
    ["a string's last byte"]='i = next(i for i, l in enumerate(lines) if re.search(rb"<[0-9a-f]{4,}>", l)); lines[i] = re.sub(rb"([0-9a-f])>", lambda m: (b"0" if m.group(1) != b"0" else b"1") + b">", lines[i], 1)'
    ["the trailer's Info dropped"]='i = next(i for i, l in enumerate(lines) if l.startswith(b"trailer")); lines[i] = re.sub(rb" /Info \d+ \d+ R", b"", lines[i])'
    ["the trailer's Size changed"]='i = next(i for i, l in enumerate(lines) if l.startswith(b"trailer")); lines[i] = re.sub(rb"/Size (\d+)", lambda m: b"/Size %d" % (int(m.group(1)) + 1), lines[i])'
    ["the trailer's ID changed"]='i = next(i for i, l in enumerate(lines) if l.startswith(b"trailer")); lines[i] = re.sub(rb"/ID \[ <(.)", lambda m: b"/ID [ <" + (b"0" if m.group(1) != b"0" else b"1"), lines[i])'
    ["no trailer line"]='lines = [l for l in lines if not l.startswith(b"trailer")]'
    ["a stream left out"]='i = next(i for i, l in enumerate(lines) if b" stream " in l); del lines[i]'
    ["a stream's bytes"]='i = next(i for i, l in enumerate(lines) if b" stream " in l); lines[i] = re.sub(rb" stream ([0-9a-f])", lambda m: b" stream " + (b"0" if m.group(1) != b"0" else b"1"), lines[i])'
)
for what in "${!dump_changes[@]}"; do
    alter "$WORK/ours.dump" "$WORK/altered.dump" "${dump_changes[$what]}"
    expect 1 "compare-dump: $what" "$HERE/compare-dump.py" "$WORK/altered.dump" "$WORK/objects.json"
done

# --- compare-streams.py on JPEG and fax files.
decoding_changed="$WORK/changed-decoding"
cat >"$decoding_changed" <<EOF
#!/bin/bash
# pdflib-filter whose "stream" output has its first byte changed.
"$TOOL" "\$@" || exit \$?
if [ "\$1" = stream ]; then
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0] ^= 0x40; open(sys.argv[1], "wb").write(d)' "\$4"
fi
EOF
chmod +x "$decoding_changed"
for name in gm-colour-JPEG gm-bilevel-Fax tiff2pdf-g4; do
    file="$WORK/files/$name.pdf"
    qpdf --json=2 --json-stream-data=inline --decode-level=generalized "$file" "$WORK/streams.json" 2>/dev/null || [ $? -eq 3 ]
    "$TOOL" streams "$file" >"$WORK/ours.streams"
    expect 0 "compare-streams $name: our true output agrees" \
        "$HERE/compare-streams.py" "$WORK/ours.streams" "$WORK/streams.json" "$file" "$TOOL"
    expect 1 "compare-streams $name: a decoding changed in one byte" \
        "$HERE/compare-streams.py" "$WORK/ours.streams" "$WORK/streams.json" "$file" "$decoding_changed"
    # Each on the first stream's line.
    first='i = next(i for i, l in enumerate(lines) if len(l.split()) >= 8); f = lines[i].split(b" ")'
    other='lambda x: (b"0" if x[:1] != b"0" else b"1") + x[1:]'
    declare -A stream_changes=(
        ["a stream left out"]="$first; del lines[i]"
        ["a stream's bytes"]="$first; o = $other; f[3] = o(f[3]); f[5] = o(f[5]); lines[i] = b' '.join(f)"
        ["a stream reported unreadable"]="$first; lines[i] = b' '.join(f[:2]) + b' unreadable error 2002000d'"
    )
    for what in "${!stream_changes[@]}"; do
        alter "$WORK/ours.streams" "$WORK/altered.streams" "${stream_changes[$what]}"
        expect 1 "compare-streams $name: $what" \
            "$HERE/compare-streams.py" "$WORK/altered.streams" "$WORK/streams.json" "$file" "$TOOL"
    done
done
peer_finish "every alteration was caught"
