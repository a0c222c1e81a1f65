#!/usr/bin/env python3
"""Writes the font layer's run-time data into a build folder.

From python3-reportlab's encoding tables (read as data, never imported):
the glyph lists, the glyph-name hash tables and the Symbol table; from
Windows-1252 through Python's codecs and unicodedata: the word finder's
class table; from poppler-data: the named CMap programs of the resource
file; from fonts-urw-base35's AFM files and the Private dictionaries of its
Type 1 programs: the standard fonts' metric records (numbers only:
advances, boxes, heights, stems). Each table goes out twice: as resource
scripts and data files for the Windows build and as C++ arrays for the
native one.

usage: make-font-data.py <reportlab pdfbase dir> <poppler cMap dir> <urw-base35 dir> <out dir>
"""
import ast
import codecs
import os
import re
import struct
import sys
import unicodedata

ENCODING_FILES = ("pdfdoc", "macroman", "macexpert", "winansi", "standard", "symbol")

# The CMaps the library names, in the order of their atoms; the names the
# CMap files carry themselves.
CMAP_NAMES = (
    "GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "B5pc-H", "B5pc-V", "ETen-B5-H", "ETen-B5-V",
    "CNS-EUC-H", "CNS-EUC-V", "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90pv-RKSJ-H",
    "90msp-RKSJ-H", "90msp-RKSJ-V", "Add-RKSJ-H", "Add-RKSJ-V", "Ext-RKSJ-H", "Ext-RKSJ-V",
    "RKSJ-H", "RKSJ-V", "Hojo-EUC-H", "Hojo-EUC-V", "KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H",
    "KSCms-UHC-V", "KSCpc-EUC-H", "KSCpc-EUC-V", "KSC-Johab-H", "KSC-Johab-V", "Identity-H",
    "Identity-V")

HASH_BUCKETS = 263


def read_encoding(folder, short):
    """The 256-entry tuple of one encoding file, as data."""
    path = os.path.join(folder, "_fontdata_enc_%s.py" % short)
    with open(path, encoding="latin-1") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign):
            table = ast.literal_eval(node.value)
            if len(table) != 256:
                sys.exit("%s: %d entries, not 256" % (path, len(table)))
            return list(table)
    sys.exit("%s: no table" % path)


def glyph_list_text(table):
    """Glyph list text: a number where the code jumps, names in between."""
    items, expected = [], None
    for code, name in enumerate(table):
        if not name:
            continue
        if code != expected:
            items.append(str(code))
        items.append(name)
        expected = code + 1
    return ("/".join(items) + "\n").encode("ascii")


def name_hash(name):
    h = 0
    for b in name:
        h = (h * 32 + b) % HASH_BUCKETS
    return h


def name_check(name):
    return (name[-1] + len(name) * 16 + name[0]) % 256


def glyph_name_table(table, what):
    """The glyph-name hash table of a list: a name keeps its first code."""
    buckets = [[] for _ in range(HASH_BUCKETS)]
    seen = {}
    for code, name in enumerate(table):
        if not name or name in seen:
            continue
        seen[name] = code
        raw = name.encode("ascii")
        bucket, check = name_hash(raw), name_check(raw)
        for other, other_check, other_code in buckets[bucket]:
            # Lookups compare no names: a shared bucket and check byte
            # must not answer two codes.
            if other_check == check and other_code != code:
                sys.exit("%s: %s and %s share bucket %d and check byte %d" % (what, other, name, bucket, check))
        buckets[bucket].append((name, check, code))
    out = bytearray(HASH_BUCKETS * 2)
    for bucket, entries in enumerate(buckets):
        if not entries:
            continue
        out[bucket * 2:bucket * 2 + 2] = len(out).to_bytes(2, "little")
        for _, check, code in entries:
            out += bytes((check, code))
        out += b"\xff\xff"
    if len(out) > 0xFFFF:
        sys.exit("%s: table past 16-bit offsets" % what)
    return bytes(out)


def word_classes():
    """The host character set's class of each code, 16 bits each."""
    letter, digit, punct, hyphen, space = 0x2, 0x8, 0x10, 0x20, 0x100
    comma, period, diacritic, sentence, separator = 0x200, 0x400, 0x800, 0x2000, 0x8000
    out = bytearray()
    for code in range(256):
        value = 0
        try:
            ch = codecs.decode(bytes((code,)), "cp1252")
        except UnicodeDecodeError:
            ch = None
        if ch is not None and code >= 32:
            cat = unicodedata.category(ch)
            if ch in ("-", "\u00ad"):
                value = punct | hyphen  # the soft hyphen is a format character
            elif cat.startswith("C"):
                value = 0
            elif ch in (" ", "\u00a0"):
                value = space
            elif cat.startswith("L"):
                value = letter
                if len(unicodedata.normalize("NFD", ch)) > 1:
                    value |= diacritic
            elif cat == "Nd":
                value = digit
            elif ch in ("'", "\u2019"):
                value = punct
            else:
                value = punct | separator
                if cat == "Sk" or ch == "~":
                    value |= diacritic
                if ch == ",":
                    value |= comma | sentence
                elif ch == ".":
                    value |= period | sentence
                elif ch in "!:;?":
                    value |= sentence
        out += value.to_bytes(2, "little")
    return bytes(out)


# The standard fonts in resource order (numbers 6-19): name, urw-base35
# file, descriptor Flags. Flags: 0x20 nonsymbolic, 0x10 as the library's
# Helvetica, 0x1 fixed pitch, 0x2 serif, 0x4 symbolic, 0x40 italic.
STANDARD_FONTS = (
    ("Courier", "NimbusMonoPS-Regular", 51), ("Courier-Oblique", "NimbusMonoPS-Italic", 51 | 0x40),
    ("Courier-Bold", "NimbusMonoPS-Bold", 51), ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic", 51 | 0x40),
    ("Helvetica", "NimbusSans-Regular", 48), ("Helvetica-Oblique", "NimbusSans-Italic", 48 | 0x40),
    ("Helvetica-Bold", "NimbusSans-Bold", 48), ("Helvetica-BoldOblique", "NimbusSans-BoldItalic", 48 | 0x40),
    ("Times-Roman", "NimbusRoman-Regular", 50), ("Times-Italic", "NimbusRoman-Italic", 50 | 0x40),
    ("Times-Bold", "NimbusRoman-Bold", 50), ("Times-BoldItalic", "NimbusRoman-BoldItalic", 50 | 0x40),
    ("Symbol", "StandardSymbolsPS", 20), ("ZapfDingbats", "D050000L", 20),
)
FIRST_CODE = 32
MAX_ENTRIES = 1024


def read_afm(path):
    """Header numbers and {glyph name: (advance, box)} of an AFM file."""
    header, glyphs = {}, {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                fields = dict(part.strip().split(" ", 1) for part in line.split(";") if part.strip())
                box = tuple(int(round(float(v))) for v in fields["B"].split())
                glyphs[fields["N"]] = (int(round(float(fields["WX"]))), box)
            else:
                key, _, value = line.strip().partition(" ")
                header[key] = value
    return header, glyphs


def private_stems(path):
    """StdVW and StdHW of a Type 1 program's Private dictionary (eexec undone)."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"eexec")
    if at < 0:
        sys.exit("%s: no eexec section" % path)
    at += 5
    while data[at] in b"\r\n \t":
        at += 1
    key, plain = 55665, bytearray()
    for c in data[at:]:
        plain.append(c ^ (key >> 8))
        key = ((c + key) * 52845 + 22719) & 0xFFFF
    plain = bytes(plain[4:])
    stems = []
    for name in (b"StdVW", b"StdHW"):
        found = re.search(rb"/" + name + rb"\s*\[\s*([-\d.]+)", plain)
        if not found:
            sys.exit("%s: no %s" % (path, name.decode()))
        stems.append(int(round(float(found.group(1)))))
    return stems


def metric_hash(name):
    h = 0
    for b in name.encode("ascii"):
        h = (h * 3 + b) & 0xFFFF
    return h


def metric_record(name, afm, t1, flags, builtin, latin_names, zapf):
    """One metric record: header, then pairs or named entries."""
    header, glyphs = read_afm(afm)
    stem_v, stem_h = private_stems(t1)
    bbox = [int(round(float(v))) for v in header["FontBBox"].split()]
    if "d" in glyphs and "p" in glyphs and not zapf and name != "Symbol":
        ascent, descent = glyphs["d"][1][3], glyphs["p"][1][1]
    else:
        ascent, descent = bbox[3], bbox[1]
    cap = int(round(float(header.get("CapHeight", bbox[3]))))
    xheight = int(round(float(header.get("XHeight", 0))))
    italic = int(round(float(header.get("ItalicAngle", "0"))))
    advances = [w for w, _ in glyphs.values()]
    codes = builtin[FIRST_CODE:256]
    if flags & 0x1:
        entries = [("space", glyphs["space"][0])]
    else:
        entries = [(n, glyphs[n][0]) if n and n in glyphs else (None, 0) for n in codes]
        if not zapf:
            entries += [(n, glyphs[n][0]) for n in latin_names if n in glyphs and n not in codes]
    if len(entries) > MAX_ENTRIES:
        sys.exit("%s: %d entries" % (name, len(entries)))
    kept = [(n, w) for n, w in entries if n]
    if not zapf:
        # Pairs compare only the hash: two kept names may share one only
        # when they share the width, and no name may hash like an empty slot.
        by_hash = {}
        for n, w in kept:
            h = metric_hash(n)
            if h == 0 or (h in by_hash and by_hash[h][1] != w):
                sys.exit("%s: %s and %s share hash %d" % (name, by_hash.get(h, ("",))[0], n, h))
            by_hash.setdefault(h, (n, w))
    named = [w for n, w in kept if w > 0]
    values = (0, stem_v, stem_h, cap, xheight, ascent, descent, 0, max(advances),
              int(round(sum(named) / len(named))), italic)
    out = bytearray(name.encode("ascii").ljust(64, b"\0"))
    out += struct.pack("<I4h11hHHH", flags, bbox[0], bbox[3], bbox[2], bbox[1], *values, FIRST_CODE,
                       len(entries), 1 if zapf else 0)
    for n, w in entries:
        if zapf:
            raw = (n or "").encode("ascii")
            out += struct.pack("<HhH", metric_hash(n) if n else 0, w, len(raw)) + raw
            if len(raw) % 2:
                out += b"\0"
        else:
            out += struct.pack("<Hh", metric_hash(n) if n else 0, w)
    return bytes(out)


def metric_records(urw, enc, zapf_table):
    # Symbol's own order: the package's table, with apple at 240 as the
    # library's Symbol table has it.
    symbol = list(enc["symbol"])
    if symbol[240] is None:
        symbol[240] = "apple"
    latin = []
    for short in ("macroman", "winansi", "standard", "pdfdoc"):
        latin += [n for n in enc[short] if n and n not in latin]
    records = []
    for name, base, flags in STANDARD_FONTS:
        zapf = name == "ZapfDingbats"
        builtin = zapf_table if zapf else symbol if name == "Symbol" else enc["standard"]
        records.append(("RCDATA", name, metric_record(
            name, os.path.join(urw, base + ".afm"), os.path.join(urw, base + ".t1"), flags, builtin, latin, zapf)))
    return records


def c_array(name, data):
    lines = ["static const uint8_t %s[%d] = {" % (name, len(data) + 1)]
    for i in range(0, len(data), 24):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    lines.append("    0};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    reportlab, cmaps, urw, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    enc = {short: read_encoding(reportlab, short) for short in ENCODING_FILES}
    zapf_table = read_encoding(reportlab, "zapfdingbats")

    # The host character set is Windows-1252: WinAnsi's list. The full
    # Standard list fills Standard's empty codes from WinAnsi.
    full_standard = [s or w for s, w in zip(enc["standard"], enc["winansi"])]
    glyph_lists = [
        ("glyphPDFDocEncoding", enc["pdfdoc"]),
        ("glyphMacRomanString", enc["macroman"]),
        ("glyphMacExpertString", enc["macexpert"]),
        ("glyphEncodeString", enc["winansi"]),
        ("glyphStdEncodingString", enc["standard"]),
        ("glyphHostEncoding", enc["winansi"]),
        ("glyphFullStdEncoding", full_standard),
        ("glyphExpertEncoding", enc["macexpert"]),
    ]
    name_tables = [
        ("glyphNameStringList", enc["winansi"]),
        ("hostExpertEncoding", enc["macexpert"]),
        ("pdfDocEncoding", enc["pdfdoc"]),
    ]
    own = [("GLYPHDATA", name, glyph_list_text(table)) for name, table in glyph_lists]
    own += [("GLYPHRES", name, glyph_name_table(table, name)) for name, table in name_tables]
    own.append(("RCDATA", "WXEEncInfo", word_classes()))
    own += metric_records(urw, enc, zapf_table)

    # Symbol: the package's names, with apple at 240 in place of its Euro.
    symbol = list(enc["symbol"])
    if symbol[160] == "Euro":
        symbol[160] = None
    if symbol[240] is None:
        symbol[240] = "apple"
    symbol_pairs = [(name, code) for code, name in enumerate(symbol) if name]

    cmap_files = []
    for name in CMAP_NAMES:
        candidates = [os.path.join(cmaps, name)] + [
            os.path.join(cmaps, d, name) for d in sorted(os.listdir(cmaps))
            if os.path.isdir(os.path.join(cmaps, d))]
        path = next((p for p in candidates if os.path.isfile(p)), None)
        if not path:
            sys.exit("CMap %s not found under %s" % (name, cmaps))
        cmap_files.append((name, os.path.realpath(path)))

    rc = ["// Made by make-font-data.py: the module's glyph data."]
    for i, (kind, name, data) in enumerate(own):
        file_name = os.path.join(out, "res%02d.bin" % i)
        with open(file_name, "wb") as f:
            f.write(data)
        rc.append('"%s" %s %s' % (name, kind, os.path.basename(file_name)))
    with open(os.path.join(out, "FontResources.rc"), "w") as f:
        f.write("\n".join(rc) + "\n")

    # File names stay unquoted (windres joins a quoted file name to the
    # quoted name on the next line), so they are plain names found through
    # the resource compiler's include folder.
    rc = ["// Made by make-font-data.py: the CMap programs of the resource file."]
    for i, (name, path) in enumerate(cmap_files):
        with open(path, "rb") as f, open(os.path.join(out, "cmap%02d.bin" % i), "wb") as copy:
            copy.write(f.read())
        rc.append('"CMAP_%s" CMAPDATA cmap%02d.bin' % (name, i))
    with open(os.path.join(out, "Folires.rc"), "w") as f:
        f.write("\n".join(rc) + "\n")

    cpp = ["// Made by make-font-data.py: the module's resources and the resource",
           "// file's, as arrays for the build without Win32 resources.",
           '#include "pdflib/document/fonts/PDResSeam.h"', ""]
    for i, (_, _, data) in enumerate(own):
        cpp.append(c_array("kOwn%d" % i, data))
    for i, (_, path) in enumerate(cmap_files):
        with open(path, "rb") as f:
            cpp.append(c_array("kFile%d" % i, f.read()))
    cpp.append("const PDResArrayEntry kPDResOwnArrays[] = {")
    for i, (kind, name, data) in enumerate(own):
        cpp.append('    {"%s", "%s", kOwn%d, %d},' % (kind, name, i, len(data)))
    cpp.append("    {nullptr, nullptr, nullptr, 0}};")
    cpp.append("const PDResArrayEntry kPDResFileArrays[] = {")
    for i, (name, path) in enumerate(cmap_files):
        cpp.append('    {"CMAPDATA", "CMAP_%s", kFile%d, %d},' % (name, i, os.path.getsize(path)))
    cpp.append("    {nullptr, nullptr, nullptr, 0}};")
    with open(os.path.join(out, "FontDataArrays.cpp"), "w") as f:
        f.write("\n".join(cpp) + "\n")

    with open(os.path.join(out, "CMapNames.inc"), "w") as f:
        f.write("// Made by make-font-data.py: the named CMaps of the resource file.\n")
        for name, _ in cmap_files:
            f.write('"%s",\n' % name)

    with open(os.path.join(out, "SymbolEncoding.inc"), "w") as f:
        f.write("// Made by make-font-data.py: the Symbol font's glyph names and codes.\n")
        for name, code in symbol_pairs:
            f.write('{"%s", %d},\n' % (name, code))


if __name__ == "__main__":
    main()
