#!/bin/bash
# For each -H CMap whose collection has a cidToUnicode file, 2,000 codes
# sampled over its code space are shown one a line in an unembedded
# CIDFontType0 of the CMap's Registry and Ordering; the CID the library
# gives each code, through poppler-data's cidToUnicode table, must be the
# character pdftotext -raw reads there (CIDs without Unicode, and blanks,
# which pdftotext drops, aside).
# Usage: pdftotext-cids.sh <pdflib-fonts>
set -euo pipefail
TOOL="$1"
command -v pdftotext >/dev/null || "$(dirname "$0")/../../../../../scripts/install-deps.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 - "$TOOL" "$WORK" <<'PY'
import os, random, re, subprocess, sys, unicodedata

tool, work = sys.argv[1:]
CMAPS = "/usr/share/poppler/cMap"
TABLES = "/usr/share/poppler/cidToUnicode"
# The -H CMaps of the resource file whose collection has a cidToUnicode table.
NAMES = [n for n in subprocess.run([tool, "names"], capture_output=True, text=True, check=True).stdout.split()
         if n.endswith("-H") and not n.startswith(("Hojo", "Identity"))]
LINES_PER_PAGE = 60


def find(name):
    for collection in sorted(os.listdir(CMAPS)):
        path = os.path.join(CMAPS, collection, name)
        if os.path.isfile(path):
            return path
    sys.exit("no CMap " + name)


def pdf(codes, name, registry, ordering):
    objects = []
    pages = [codes[i:i + LINES_PER_PAGE] for i in range(0, len(codes), LINES_PER_PAGE)]
    first_page = 6
    kids = " ".join("%d 0 R" % (first_page + 2 * i) for i in range(len(pages)))
    objects.append("<< /Type /Catalog /Pages 2 0 R >>")
    objects.append("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages)))
    objects.append("<< /Type /Font /Subtype /Type0 /BaseFont /Peer /Encoding /%s /DescendantFonts [4 0 R] >>" % name)
    objects.append("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Peer /CIDSystemInfo << /Registry (%s) "
                   "/Ordering (%s) /Supplement 0 >> /FontDescriptor 5 0 R /DW 1000 >>" % (registry, ordering))
    objects.append("<< /Type /FontDescriptor /FontName /Peer /Flags 4 /FontBBox [0 -200 1000 900] "
                   "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>")
    for i, page in enumerate(pages):
        content = "BT /F1 10 Tf 14 TL 20 860 Td\n" + "".join("<%s> Tj T*\n" % code for code in page) + "ET\n"
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 900] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents %d 0 R >>" % (first_page + 2 * i + 1))
        objects.append("<< /Length %d >>\nstream\n%sendstream" % (len(content), content))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
    return bytes(out)


def shown(u):
    # pdftotext writes no line for a blank; CIDs without Unicode are aside.
    return u not in (0, 0xfffd) and not chr(u).isspace() and unicodedata.category(chr(u))[0] not in "ZC"


failures = 0
if len(NAMES) != 16:
    sys.exit("%d -H CMaps, not 16" % len(NAMES))
for name in NAMES:
    text = open(find(name), encoding="latin-1").read()
    registry = re.search(r"/Registry\s*\((\w+)\)", text).group(1)
    ordering = re.search(r"/Ordering\s*\((\w+)\)", text).group(1)
    table_path = os.path.join(TABLES, "%s-%s" % (registry, ordering))
    unicode_of = [int(line, 16) for line in open(table_path)]
    spaces = []
    for block in re.findall(r"begincodespacerange(.*?)endcodespacerange", text, re.S):
        pairs = re.findall(r"<([0-9a-fA-F]+)>\s*<([0-9a-fA-F]+)>", block)
        spaces += [(bytes.fromhex(lo), bytes.fromhex(hi)) for lo, hi in pairs]
    rng = random.Random(name)
    weights = [1] * len(spaces)
    for i, (lo, hi) in enumerate(spaces):
        for a, b in zip(lo, hi):
            weights[i] *= b - a + 1
    codes = []
    for _ in range(2000):
        lo, hi = rng.choices(spaces, weights)[0]
        codes.append(bytes(rng.randint(a, b) for a, b in zip(lo, hi)).hex())
    ours = subprocess.run([tool, "cids", name], input="\n".join(codes) + "\n", capture_output=True, text=True,
                          check=True).stdout.split()
    kept = [(code, int(cid)) for code, cid in zip(codes, ours)
            if cid != "-" and 0 < int(cid) < len(unicode_of) and shown(unicode_of[int(cid)])]
    path = os.path.join(work, name + ".pdf")
    with open(path, "wb") as f:
        f.write(pdf([code for code, _ in kept], name, registry, ordering))
    read = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, "-"], capture_output=True, check=True).stdout
    lines = [line for line in read.decode("utf-8").replace("\f", "\n").split("\n") if line != ""]
    wrong = 0
    if len(lines) != len(kept):
        print("%s: pdftotext read %d lines for %d codes" % (name, len(lines), len(kept)))
        wrong += 1
    for (code, cid), line in zip(kept, lines):
        if line != chr(unicode_of[cid]):
            if wrong < 5:
                print("%s: code %s: our CID %d is U+%04X, pdftotext reads %r" % (name, code, cid, unicode_of[cid], line))
            wrong += 1
    print("%-12s %s-%s: %d codes, %d with Unicode, %d differ" % (name, registry, ordering, len(codes), len(kept), wrong))
    failures += wrong
sys.exit(1 if failures else 0)
PY
