#!/bin/bash
# Encrypted files written by qpdf are refused as their dictionaries call
# for: 40-bit (R 2) with pdErrNeedPassword, also with an empty user
# password; 128-bit, AES and 256-bit (V 2 and more) with pdErrOldEncryption
# before any handler is looked for. The R 2 key derived from the user
# password equals the one qpdf shows. The unencrypted original opens.
# With the Wine build's pdflib-filter.exe as a second argument, that build
# must answer the same codes and key.
# Usage: qpdf-encrypted.sh PDFLIB_FILTER [WINE_PDFLIB_FILTER.exe]
set -euo pipefail
TOOL="$1"
WINE_TOOL="${2:-}"
source "$(dirname "$0")/peer-common.sh"

# Two sources: an empty document, and one with a page and a content stream.
qpdf --empty "$WORK/empty.pdf"
cat >"$WORK/page.txt" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj
4 0 obj << /Length 21 >> stream
BT /F1 12 Tf (x) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
PDF
# mutool lays the hand-written text out with a cross-reference table.
mutool clean "$WORK/page.txt" "$WORK/page.pdf" 2>/dev/null

expect_code() {  # file expected-code what
    local got
    got="$("$TOOL" security "$1" | sed -n 's/^code //p')"
    [ "$got" = "$2" ] || fail "$3: code $got, expected $2"
}

for source in empty page; do
    in="$WORK/$source.pdf"
    expect_code "$in" 00000000 "$source unencrypted"
    for passwords in "u o" " o" "secret-user owner"; do
        user="${passwords%% *}"
        owner="${passwords#* }"
        out="$WORK/$source-40.pdf"
        qpdf --allow-weak-crypto --object-streams=disable --encrypt "$user" "$owner" 40 -- "$in" "$out"
        expect_code "$out" 40030027 "$source 40-bit, user password '$user'"
        theirs="$(qpdf --show-encryption-key --show-encryption --password="$user" "$out" |
            sed -n 's/^Encryption key = //p')"
        ours="$("$TOOL" security "$out" "$user" | sed -n 's/^key //p')"
        [ -n "$theirs" ] && [ "$ours" = "$theirs" ] ||
            fail "$source 40-bit key for '$user': ours '$ours', qpdf '$theirs'"
        if [ -n "$WINE_TOOL" ]; then
            wine "$WINE_TOOL" security "$(winepath -w "$out")" "$user" 2>/dev/null | tr -d '\r' >"$WORK/wine-out"
            "$TOOL" security "$out" "$user" | cmp -s - "$WORK/wine-out" ||
                fail "$source 40-bit, '$user': the Wine build answers otherwise"
        fi
    done
    qpdf --allow-weak-crypto --object-streams=disable --encrypt u o 128 --use-aes=n -- "$in" "$WORK/rc4-128.pdf"
    expect_code "$WORK/rc4-128.pdf" 40030030 "$source 128-bit"
    qpdf --object-streams=disable --encrypt u o 128 --use-aes=y -- "$in" "$WORK/aes-128.pdf"
    expect_code "$WORK/aes-128.pdf" 40030030 "$source AES 128-bit"
    qpdf --object-streams=disable --encrypt u o 256 -- "$in" "$WORK/aes-256.pdf"
    expect_code "$WORK/aes-256.pdf" 40030030 "$source 256-bit"
done

# Object keys from qpdf's 40-bit key, hashing mode 1, against hashlib.
qpdf --allow-weak-crypto --object-streams=disable --encrypt u o 40 -- "$WORK/page.pdf" "$WORK/page-40.pdf"
key="$(qpdf --show-encryption-key --show-encryption --password=u "$WORK/page-40.pdf" | sed -n 's/^Encryption key = //p')"
pairs="1:0 2:0 12:0 255:1 256:0 65536:7 8388607:65535"
"$TOOL" object-keys 1 "$key" $pairs >"$WORK/ours-keys"
python3 - "$key" $pairs >"$WORK/model-keys" <<'PY'
import hashlib, sys
key = bytes.fromhex(sys.argv[1])
for pair in sys.argv[2:]:
    n, g = (int(x) for x in pair.split(":"))
    digest = hashlib.md5(key + n.to_bytes(3, "little") + g.to_bytes(2, "little")).hexdigest()
    print(n, g, digest[:20])
PY
diff -u "$WORK/model-keys" "$WORK/ours-keys" || fail "object keys differ from the hashlib model"
"$TOOL" object-keys 0 "$key" 5:0 | grep -qx "5 0 $key" || fail "mode 0 does not give the document key"

peer_finish "qpdf's encrypted files are refused as expected"
